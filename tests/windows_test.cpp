// The Windows layer's own parts, run in-process: the console's text, the writes that go on
// after a partial one, the system's messages, the last part of a name, what tells one file
// from another, what ends the wait at the end of a run, and saves on each road, whose every
// step is made to fail in turn.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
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

// The identity of the file numbered `low` and `high` (its upper 64 bits, as on ReFS) on the
// volume `volume`.
FILE_ID_INFO fileId(ULONGLONG volume, ULONGLONG low, ULONGLONG high = 0) {
  FILE_ID_INFO id{};
  id.VolumeSerialNumber = volume;
  std::memcpy(id.FileId.Identifier, &low, sizeof low);
  std::memcpy(id.FileId.Identifier + sizeof low, &high, sizeof high);
  return id;
}

TEST(MaybeSameFile, TakesTheSameNumberOnAVolumeOfSerialNumberZeroForAnyVolume) {
  struct Row {
    const char* what;
    FILE_ID_INFO a, b;
    bool same;
  };
  const std::vector<Row> rows = {
      {"one file", fileId(0x5A000000, 42), fileId(0x5A000000, 42), true},
      {"another number", fileId(0x5A000000, 42), fileId(0x5A000000, 43), false},
      {"another upper half", fileId(7, 42, 1), fileId(7, 42, 2), false},
      {"another volume", fileId(0x5A000000, 42), fileId(0x5B000000, 42), false},
      {"a volume of serial number 0", fileId(0x5A000000, 42), fileId(0, 42), true},
      {"that one first", fileId(0, 42), fileId(0x5A000000, 42), true},
      {"another number there", fileId(0x5A000000, 42), fileId(0, 43), false},
  };
  for (const Row& row : rows) EXPECT_EQ(maybeSameFile(row.a, row.b), row.same) << row.what;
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

// The calls of the save's seam that a test makes fail.
enum class Call { kCreate, kWrite, kFlush, kSetEnd, kClose, kMove };

// The call that fails: the `nth` call of its kind (from 1) on a file of the save's own (the
// file made beside the name, or the copy) or on the file under the name; with `onward`, every
// later one of them too. A call of nth 0 never fails.
struct Fault {
  Call call = Call::kCreate;
  bool own = true;
  int nth = 0;
  bool onward = false;
};

// The state of the fake calls, which plain function pointers cannot carry: set by each run.
Fault fault;
std::map<std::pair<Call, bool>, int> calls;
bool taken = false;  // whether another program makes a file under the name before the move

// What each call fails with: a folder where the user may make no file, a full disk, or a
// failing device.
DWORD errorOf(Call call) {
  if (call == Call::kCreate) return ERROR_ACCESS_DENIED;
  return call == Call::kWrite ? ERROR_DISK_FULL : ERROR_IO_DEVICE;
}

// Counts the call, and tells whether it fails, with its error set.
bool fails(Call call, bool own) {
  const int nth = ++calls[{call, own}];
  if (fault.call != call || fault.own != own || fault.nth == 0 || nth < fault.nth ||
      (nth > fault.nth && !fault.onward)) {
    return false;
  }
  SetLastError(errorOf(call));
  return true;
}

// Whether `file` is a file of the save's own, by its name.
bool ownFile(HANDLE file) {
  std::wstring path(32768, L'\0');
  path.resize(GetFinalPathNameByHandleW(file, path.data(), 32768, FILE_NAME_NORMALIZED));
  return path.find(L"\\.randstr-") != std::wstring::npos;
}

HANDLE WINAPI fakeCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD how, DWORD flags, HANDLE model) {
  if (fails(Call::kCreate, std::wstring_view(name).find(L".randstr-") != std::wstring::npos)) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name, access, share, security, how, flags, model);
}
// Writes a few bytes at most, so that a save takes several writes.
BOOL WINAPI fakeWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD put, LPOVERLAPPED at) {
  *put = 0;
  if (fails(Call::kWrite, ownFile(file))) return FALSE;
  return WriteFile(file, data, size < 4 ? size : 4, put, at);
}
BOOL WINAPI fakeFlush(HANDLE file) {
  return !fails(Call::kFlush, ownFile(file)) && FlushFileBuffers(file);
}
BOOL WINAPI fakeSetEnd(HANDLE file) {
  return !fails(Call::kSetEnd, ownFile(file)) && SetEndOfFile(file);
}
// Closes the handle, as a close does also when it reports an error.
BOOL WINAPI fakeClose(HANDLE file) {
  const bool own = ownFile(file);
  return CloseHandle(file) && !fails(Call::kClose, own);
}
BOOL WINAPI fakeMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (taken) std::ofstream(std::filesystem::path(to), std::ios::binary) << "another program's";
  return !fails(Call::kMove, true) && MoveFileExW(from, to, flags);
}
// Gives the file under the name another owner than the user, which Wine never reports: the
// last part of its owner's identifier is changed.
DWORD WINAPI ownedByAnother(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION which,
                            PSID* owner, PSID* group, PACL* list, PACL* audit,
                            PSECURITY_DESCRIPTOR* security) {
  const DWORD error = GetSecurityInfo(file, type, which, owner, group, list, audit, security);
  if (error == 0 && owner != nullptr && !ownFile(file)) {
    *GetSidSubAuthority(*owner, *GetSidSubAuthorityCount(*owner) - 1u) ^= 1;
  }
  return error;
}

// The access list of a file, as text; empty when it cannot be read.
std::wstring accessList(const std::filesystem::path& path) {
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string buffer(size, '\0');
  wchar_t* text = nullptr;
  if (size == 0 ||
      !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return {};
  }
  std::wstring list = text;
  LocalFree(text);
  return list;
}

class WindowsSave : public TempDirTest {
 protected:
  // The roads of a save, by what is under s.txt.
  enum class Road { kNew, kReplaced, kTwoNames, kOtherOwner };
  static const char* nameOf(Road road) {
    static constexpr const char* kNames[] = {"a new name", "a file replaced", "a file of two names",
                                             "a file of another owner"};
    return kNames[static_cast<int>(road)];
  }

  // Empties the folder and puts there what the road saves over: s.txt holding `old`, and
  // t.txt, a second name of it.
  void prepare(Road road, const std::string& old) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove(entry.path());
    if (road != Road::kNew) std::ofstream(dir_ / "s.txt", std::ios::binary) << old;
    if (road == Road::kTwoNames) {
      ASSERT_TRUE(CreateHardLinkW((dir_ / "t.txt").c_str(), (dir_ / "s.txt").c_str(), nullptr));
    }
  }
  // Saves three strings to s.txt through the fake calls, with `failing` made to fail; returns
  // what the save printed.
  std::string save(Road road, const Fault& failing) {
    FileCalls seam;
    seam.createFileW = fakeCreate;
    seam.writeFile = fakeWrite;
    seam.flushFileBuffers = fakeFlush;
    seam.setEndOfFile = fakeSetEnd;
    seam.closeHandle = fakeClose;
    seam.moveFileExW = fakeMove;
    if (road == Road::kOtherOwner) seam.getSecurityInfo = ownedByAnother;
    fault = failing;
    calls.clear();
    config settings;
    settings.toFile = true;
    settings.filename = name();
    StringSink out;
    saveResults(settings, {"abcd", "efgh", "ijkl"}, *systemFiles(seam), out);
    return out.text;
  }
  std::string name() const { return (dir_ / "s.txt").string(); }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Each file of the folder, by name, with its bytes.
  std::map<std::string, std::string> folder() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      files[entry.path().filename().string()] = contents(entry.path());
    return files;
  }
  // The volume and index of the file under s.txt, which tell one file from another.
  std::tuple<DWORD, DWORD, DWORD> identity() const {
    const HANDLE file = CreateFileW((dir_ / "s.txt").c_str(), 0, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(file, &info));
    CloseHandle(file);
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  }
};

// Each step of each road that fails once every check has passed is reported with its
// operation and the system's message, and leaves the folder as it was, byte for byte: no file
// where there was none, the old bytes under each name of a file that was there, nothing of the
// save's own. Where the old bytes cannot even be put back into a file written in place, the
// copy that holds them is kept.
TEST_F(WindowsSave, AFailedStepOfEachRoadLeavesWhatWasThere) {
  struct Step {
    const char* what;
    Fault fault;
    std::string operation;
    bool keepsCopy = false;  // whether the restore fails too
  };
  const std::vector<Step> beside = {
      {"making the file beside the name", {Call::kCreate, true, 1}, "open"},
      {"the first write", {Call::kWrite, true, 1}, "write"},
      {"a later write", {Call::kWrite, true, 2}, "write"},
      {"the flush", {Call::kFlush, true, 1}, "write"},
      {"the close", {Call::kClose, true, 1}, "close"},
      {"the move", {Call::kMove, true, 1}, "write"},
  };
  // Written in place, after `made` files of the save's own, the copy among them.
  const auto inPlace = [](int made) {
    return std::vector<Step>{
        {"making the copy", {Call::kCreate, true, made}, "open"},
        {"the copy's write", {Call::kWrite, true, 1}, "open"},
        {"the copy's flush", {Call::kFlush, true, 1}, "open"},
        {"the first write", {Call::kWrite, false, 1}, "write"},
        {"a later write", {Call::kWrite, false, 2}, "write"},
        {"the cut", {Call::kSetEnd, false, 1}, "write"},
        {"the flush", {Call::kFlush, false, 1}, "write"},
        {"the close", {Call::kClose, false, 1}, "close"},
        {"the first write and each write of the restore",
         {Call::kWrite, false, 1, true},
         "write",
         true},
        {"the flush and the restore's", {Call::kFlush, false, 1, true}, "write", true},
    };
  };
  std::vector<Step> otherOwner = inPlace(2);
  otherOwner.insert(otherOwner.begin(), beside.front());
  const std::vector<std::pair<Road, std::vector<Step>>> roads = {
      {Road::kNew, beside},
      {Road::kReplaced, beside},
      {Road::kTwoNames, inPlace(1)},
      {Road::kOtherOwner, otherOwner},
  };
  // Shorter than the strings, so that a file written in place grows, and is cut back.
  const std::string old = "old bytes";
  for (const auto& [road, steps] : roads) {
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << nameOf(road) << ": " << step.what);
      prepare(road, old);
      const std::string report = save(road, step.fault);
      EXPECT_EQ(report, "写入文件失败: " + step.operation + " " + name() + ": " +
                            systemMessage(errorOf(step.fault.call)) + "\n");
      std::map<std::string, std::string> expected;
      if (road != Road::kNew) expected["s.txt"] = old;
      if (road == Road::kTwoNames) expected["t.txt"] = old;
      std::map<std::string, std::string> left = folder();
      if (step.keepsCopy) {
        const auto copy = std::find_if(left.begin(), left.end(), [](const auto& file) {
          return file.first.rfind(".randstr-", 0) == 0;
        });
        if (copy == left.end()) {
          ADD_FAILURE() << "the copy is kept";
        } else {
          EXPECT_EQ(copy->second, old) << "the copy holds the old bytes";
          const std::wstring list = accessList(dir_ / copy->first);
          for (const wchar_t* others : {L";;;WD)", L";;;BU)", L";;;AU)"})
            EXPECT_EQ(list.find(others), std::wstring::npos) << "the copy is the user's alone";
          left.erase(copy);
        }
      }
      EXPECT_EQ(left, expected);
    }
  }
}

// A save that succeeds on each road leaves the strings under the name, in a file that is not
// read-only, and nothing of its own; a file written in place stays the one file that it was,
// under each of its names.
TEST_F(WindowsSave, EachRoadSavesTheStrings) {
  const std::string strings = "abcd\nefgh\nijkl";
  for (const Road road : {Road::kNew, Road::kReplaced, Road::kTwoNames, Road::kOtherOwner}) {
    SCOPED_TRACE(nameOf(road));
    // Longer than the strings, so that a file written in place is cut where they end.
    prepare(road, "old bytes, more of them than the new ones");
    const auto before = road == Road::kNew ? decltype(identity()){} : identity();
    const std::string report = save(road, Fault{});
    EXPECT_EQ(report.rfind("已成功写入文件: " + name() + "\n", 0), 0u) << report;
    std::map<std::string, std::string> expected = {{"s.txt", strings}};
    if (road == Road::kTwoNames) expected["t.txt"] = strings;
    EXPECT_EQ(folder(), expected);
    EXPECT_EQ(GetFileAttributesW((dir_ / "s.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    const bool inPlace = road == Road::kTwoNames || road == Road::kOtherOwner;
    if (road != Road::kNew) {
      EXPECT_EQ(identity() == before, inPlace);
    }
  }
}

// A file that another program makes under a new name before the move is not replaced: the
// save fails, and leaves that file as the other program made it.
TEST_F(WindowsSave, AFileMadeUnderANewNameBeforeTheMoveStays) {
  taken = true;
  const std::string report = save(Road::kNew, Fault{});
  taken = false;
  EXPECT_EQ(report,
            "写入文件失败: write " + name() + ": " + systemMessage(ERROR_ALREADY_EXISTS) + "\n");
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", "another program's"}}));
}

}  // namespace
