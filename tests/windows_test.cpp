// The Windows layer's own parts, run in-process: the console's text, the writes that go on
// after a partial one, the system's messages, the last part of a name, what ends the wait at
// the end of a run, and a save whose write, flush or truncation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "memory_streams.hpp"
#include "platform_windows.hpp"
#include "system_message.hpp"
#include "temp_dir.hpp"

namespace {

using namespace platform::windows;

// A console whose reads give the parts in order, each at most as many units as asked for,
// and then fail, as at the end of the input.
struct ScriptedConsole {
  std::vector<std::wstring> parts;
  std::size_t next = 0;
  bool operator()(wchar_t* into, DWORD most, DWORD* got) {
    if (next == parts.size()) return false;
    const std::wstring& part = parts[next++];
    *got = static_cast<DWORD>(std::min<std::size_t>(part.size(), most));
    part.copy(into, *got);
    return true;
  }
};

// Everything that the console's text gives until its end, one string for each read.
std::vector<std::string> textOf(std::vector<std::wstring> parts) {
  ScriptedConsole console{std::move(parts)};
  ConsoleText text;
  std::vector<std::string> got;
  for (std::string part; !(part = text.next(std::ref(console))).empty();) got.push_back(part);
  return got;
}

TEST(ConsoleText, EndsAtCtrlZAndJoinsSurrogatePairsSplitBetweenReads) {
  const std::wstring linear = {wchar_t(0xD800), wchar_t(0xDC00)};  // U+10000, the first of its kind
  const std::wstring smile = {wchar_t(0xD83D), wchar_t(0xDE00)};   // U+1F600
  struct Row {
    const char* what;
    std::vector<std::wstring> reads;
    std::vector<std::string> text;
  };
  const std::vector<Row> rows = {
      {"a line", {L"12\r\n"}, {"12\r\n"}},
      {"Ctrl+Z at the start of a read ends the input", {L"\x1A\r\n", L"12\r\n"}, {}},
      {"Ctrl+Z after an answer", {L"7\r\n", L"\x1A\r\n"}, {"7\r\n"}},
      {"a pair split after its high half",
       {L"ab" + linear.substr(0, 1), linear.substr(1) + L"\r\n"},
       {"ab", "\xF0\x90\x80\x80\r\n"}},
      {"a pair split, another one", {smile.substr(0, 1), smile.substr(1)}, {"\xF0\x9F\x98\x80"}},
      {"a read of a full chunk that ends in a high half",
       {std::wstring(ConsoleText::kChunk - 1, L'a') + linear.substr(0, 1), linear.substr(1)},
       {std::string(ConsoleText::kChunk - 1, 'a'), "\xF0\x90\x80\x80"}},
  };
  for (const Row& row : rows) EXPECT_EQ(textOf(row.reads), row.text) << row.what;
}

TEST(WriteAll, GoesOnAfterAPartialWriteAndStopsAtAFailure) {
  std::string written;
  int calls = 0;
  const std::string text = "请输入 a partial write";
  writeAll(text.data(), text.size(), [&](const char* at, DWORD size, DWORD* put) {
    ++calls;
    *put = size < 3 ? size : 3;
    written.append(at, *put);
    return TRUE;
  });
  EXPECT_EQ(written, text);
  EXPECT_EQ(calls, static_cast<int>((text.size() + 2) / 3));

  calls = 0;
  writeAll(text.data(), text.size(), [&](const char*, DWORD, DWORD* put) {
    ++calls;
    *put = 0;
    return calls == 1;
  });
  EXPECT_EQ(calls, 1) << "a write of nothing is not tried again for ever";
}

TEST(SystemMessages, LoseTheirLineEndAndNameTheCodeWithoutText) {
  EXPECT_EQ(withoutLineEnd(L"Access is denied. \r\n"), L"Access is denied.");
  EXPECT_EQ(withoutLineEnd(L"Disk full.\r\n"), L"Disk full.");
  EXPECT_EQ(withoutLineEnd(L" \r\n"), L"");
  EXPECT_EQ(errorText(0x2000ABCD), "error 536914893");
  const std::string denied = errorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_last_not_of("\r\n "), denied.size() - 1) << denied;
}

TEST(LastPart, TakesALeadingDriveLetterOnly) {
  const std::vector<std::pair<std::wstring, std::wstring>> rows = {
      {L"x.txt", L"x.txt"},
      {L"sub\\x.txt", L"x.txt"},
      {L"sub/x.txt", L"x.txt"},
      {L"C:x.txt", L"x.txt"},
      {L"a:x.txt", L"x.txt"},
      {L"A:x.txt", L"x.txt"},
      {L"z:x.txt", L"x.txt"},
      {L"Z:x.txt", L"x.txt"},
      {L"1:x.txt", L"1:x.txt"},
      {L"@:x.txt", L"@:x.txt"},
      {L"[:x.txt", L"[:x.txt"},
      {L"a.txt:s", L"a.txt:s"},
      {L"C:\\d\\a.txt:s", L"a.txt:s"},
      {L"C:", L""},
  };
  for (const auto& [path, last] : rows) EXPECT_EQ(lastPart(path), last);
}

INPUT_RECORD key(WORD code, BOOL down = TRUE) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wVirtualKeyCode = code;
  return record;
}

TEST(TheWait, EndsAtAKeyThatCountsAndAtCtrlCOrCtrlBreak) {
  for (const WORD code :
       {WORD{'X'}, WORD{VK_RETURN}, WORD{VK_SPACE}, WORD{VK_ESCAPE}, WORD{VK_CANCEL}, WORD{VK_F1}})
    EXPECT_TRUE(isKeyPress(key(code))) << code;
  for (const WORD code : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN, VK_APPS, VK_CAPITAL,
                          VK_NUMLOCK, VK_SCROLL})
    EXPECT_FALSE(isKeyPress(key(code))) << code;
  EXPECT_FALSE(isKeyPress(key('X', FALSE))) << "a key let go";
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  EXPECT_FALSE(isKeyPress(mouse));

  EXPECT_TRUE(endsTheWait(CTRL_C_EVENT));
  EXPECT_TRUE(endsTheWait(CTRL_BREAK_EVENT));
  for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT})
    EXPECT_FALSE(endsTheWait(event)) << event;
}

// Calls that fail as a full disk or a failing device would.
BOOL WINAPI failingWrite(HANDLE, LPCVOID, DWORD, LPDWORD put, LPOVERLAPPED) {
  *put = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL WINAPI failingFlush(HANDLE) {
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}
BOOL WINAPI failingSetEnd(HANDLE) {
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}

class WindowsSave : public TempDirTest {
 protected:
  std::string contents(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A write, a flush or the truncation of a file written in place that fails once every check
// has passed is reported with its step and the system's message, and leaves what was there:
// the old bytes, and no file where there was none.
TEST_F(WindowsSave, AFailedWriteFlushOrTruncationLeavesWhatWasThere) {
  FileCalls write, flush, setEnd;
  write.writeFile = failingWrite;
  flush.flushFileBuffers = failingFlush;
  setEnd.setEndOfFile = failingSetEnd;
  struct Row {
    const char* what;
    FileCalls calls;
    bool there;       // whether s.txt was there
    bool secondName;  // whether it has a second name, and so is written in place
    std::string report;
  };
  const std::string name = (dir_ / "s.txt").string();
  const std::string full = systemMessage(ERROR_DISK_FULL);
  const std::string device = systemMessage(ERROR_IO_DEVICE);
  const std::vector<Row> rows = {
      {"a write over a file", write, true, false, "write " + name + ": " + full},
      {"a write of a new file", write, false, false, "write " + name + ": " + full},
      {"a flush over a file", flush, true, false, "write " + name + ": " + device},
      {"a flush of a new file", flush, false, false, "write " + name + ": " + device},
      {"a write in place", write, true, true, "write " + name + ": " + full},
      {"the truncation of a file written in place", setEnd, true, true,
       "open " + name + ": " + device},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(dir_ / "s.txt");
    std::filesystem::remove(dir_ / "t.txt");
    if (row.there) std::ofstream(dir_ / "s.txt", std::ios::binary) << "old bytes";
    if (row.secondName) {
      ASSERT_TRUE(CreateHardLinkW((dir_ / "t.txt").c_str(), (dir_ / "s.txt").c_str(), nullptr));
    }
    const std::vector<std::string> before = entries();
    config settings;
    settings.toFile = true;
    settings.filename = name;
    StringSink out;
    const auto files = systemFiles(row.calls);
    saveResults(settings, {"abcd", "efgh"}, *files, out);
    EXPECT_EQ(out.text, "写入文件失败: " + row.report + "\n");
    EXPECT_EQ(entries(), before);
    if (row.there && !row.secondName) {
      EXPECT_EQ(contents(dir_ / "s.txt"), "old bytes");
    }
    if (row.secondName && row.report.rfind("open", 0) == 0) {
      EXPECT_EQ(contents(dir_ / "t.txt"), "old bytes") << "a refused save changes nothing";
    }
  }
}

}  // namespace
