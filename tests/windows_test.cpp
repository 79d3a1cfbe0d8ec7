// The Windows layer's own parts, run in-process: the console's text, the system's messages,
// the last part of a name, what tells one file from another, what ends the wait at the end of
// a run, and saves on each road, whose every step is made to fail in turn.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dialogue.hpp"
#include "platform_windows.hpp"
#include "system_texts.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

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

TEST(TerminalConsoleText, EndsAtCtrlZAndJoinsSurrogatePairsSplitBetweenReads) {
  const std::wstring linear = {wchar_t(0xD800), wchar_t(0xDC00)};  // U+10000, the first of its kind
  const std::wstring smile = {wchar_t(0xD83D), wchar_t(0xDE00)};   // U+1F600
  const std::wstring last = {wchar_t(0xDBFF), wchar_t(0xDFFF)};    // U+10FFFF, the last of all
  struct Row {
    const char* what;
    std::vector<std::wstring> reads;
    std::vector<std::string> text;
  };
  const std::vector<Row> rows = {
      {"a line", {L"12\r\n"}, {"12\r\n"}},
      {"Ctrl+Z at the start of a read ends the input", {L"\x1A\r\n", L"12\r\n"}, {}},
      {"Ctrl+Z after an answer", {L"7\r\n", L"\x1A\r\n"}, {"7\r\n"}},
      {"a read that gives nothing ends the input", {L"7\r\n", L"", L"12\r\n"}, {"7\r\n"}},
      {"a pair split after its high half, and a read after it",
       {L"ab" + linear.substr(0, 1), linear.substr(1) + L"\r\n", L"7\r\n"},
       {"ab", "\xF0\x90\x80\x80\r\n", "7\r\n"}},
      {"a pair split, another one", {smile.substr(0, 1), smile.substr(1)}, {"\xF0\x9F\x98\x80"}},
      {"a pair split, the last one",
       {L"x" + last.substr(0, 1), last.substr(1)},
       {"x", "\xF4\x8F\xBF\xBF"}},
      {"a low half alone at the end of a read is not held",
       {L"a" + linear.substr(1), L"b"},
       {"a\xEF\xBF\xBD", "b"}},
      {"a read of a full chunk that ends in a high half",
       {std::wstring(ConsoleText::kChunk - 1, L'a') + linear.substr(0, 1), linear.substr(1)},
       {std::string(ConsoleText::kChunk - 1, 'a'), "\xF0\x90\x80\x80"}},
      {"a read of a full chunk after a held high half",
       {L"a" + linear.substr(0, 1), linear.substr(1) + std::wstring(ConsoleText::kChunk - 1, L'b')},
       {"a", "\xF0\x90\x80\x80" + std::string(ConsoleText::kChunk - 1, 'b')}},
  };
  for (const Row& row : rows) EXPECT_EQ(textOf(row.reads), row.text) << row.what;
}

TEST(WindowsSaveMessages, LoseTheirLineEndAndNameTheCodeWithoutText) {
  EXPECT_EQ(withoutLineEnd(L"Access is denied. \r\n"), L"Access is denied.");
  EXPECT_EQ(withoutLineEnd(L"Disk full.\r\n"), L"Disk full.");
  EXPECT_EQ(withoutLineEnd(L" \r\n"), L"");
  EXPECT_EQ(errorText(0x2000ABCD), "error 536914893");
  const std::string denied = errorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_last_not_of("\r\n "), denied.size() - 1) << denied;
}

TEST(WindowsSaveLastPart, TakesALeadingDriveLetterOnly) {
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

// Two access lists are the same only byte for byte, with the same protection from the
// folder's: a list of the same size that gives other rights differs.
TEST(WindowsSaveSameAccess, TakesTheWholeListAndItsProtection) {
  struct Row {
    const char* what;
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  };
  const std::vector<Row> rows = {
      {"the same list", L"D:(A;;FA;;;WD)", L"D:(A;;FA;;;WD)", true},
      {"a list of the same size with other rights", L"D:(A;;FA;;;WD)", L"D:(A;;FR;;;WD)", false},
      {"a list of another size", L"D:(A;;FA;;;WD)", L"D:(A;;FA;;;WD)(A;;FR;;;SY)", false},
      {"the same list, protected from the folder's or not", L"D:P(A;;FA;;;WD)", L"D:(A;;FA;;;WD)",
       false},
      {"no list and a list", L"D:NO_ACCESS_CONTROL", L"D:(A;;FA;;;WD)", false},
      {"no list on either", L"D:NO_ACCESS_CONTROL", L"D:NO_ACCESS_CONTROL", true},
  };
  for (const Row& row : rows) {
    PSECURITY_DESCRIPTOR a = nullptr, b = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(row.a, SDDL_REVISION_1, &a, nullptr));
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(row.b, SDDL_REVISION_1, &b, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL listA = nullptr, listB = nullptr;
    GetSecurityDescriptorDacl(a, &present, &listA, &defaulted);
    GetSecurityDescriptorDacl(b, &present, &listB, &defaulted);
    EXPECT_EQ(platform::windows::sameAccess(a, listA, b, listB), row.same) << row.what;
    LocalFree(a);
    LocalFree(b);
  }
}

TEST(WindowsSaveSameFile, TakesTheSameNumberOnAVolumeOfSerialNumberZeroForAnyVolume) {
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

TEST(WindowsSaveFileIdentity, TakesTheIndexAndTheSizeWhole) {
  for (const auto& [high, low] : std::vector<std::pair<DWORD, DWORD>>{
           {0, 0x9ABCDEF0}, {1, 0}, {0x12345678, 0x9ABCDEF0}, {0xFFFFFFFF, 0xFFFFFFFF}}) {
    const ULONGLONG whole = ULONGLONG{high} << 32 | low;
    SCOPED_TRACE(whole);
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwVolumeSerialNumber = 0x5A000000;
    info.nFileIndexHigh = info.nFileSizeHigh = high;
    info.nFileIndexLow = info.nFileSizeLow = low;
    const FILE_ID_INFO id = fileIdentity(info), expected = fileId(0x5A000000, whole);
    EXPECT_EQ(id.VolumeSerialNumber, expected.VolumeSerialNumber);
    EXPECT_EQ(std::memcmp(&id.FileId, &expected.FileId, sizeof id.FileId), 0);
    EXPECT_EQ(static_cast<ULONGLONG>(fileSize(info)), whole);
  }
}

INPUT_RECORD key(WORD code, BOOL down = TRUE) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wVirtualKeyCode = code;
  return record;
}

TEST(TerminalWait, EndsAtAKeyThatCountsAndAtCtrlCOrCtrlBreak) {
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

// The wait reads one record at a time up to the first key that counts, and no further; or to
// the end of the input, or to a read that gives none.
TEST(TerminalWait, ReadsUpToTheFirstKeyThatCounts) {
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  struct Row {
    const char* what;
    std::vector<std::optional<INPUT_RECORD>> reads;  // nullopt: a read that gives none
    std::size_t made;                                // the reads made
  };
  const std::vector<Row> rows = {
      {"a key at once", {key('X'), key('Y')}, 1},
      {"after what does not count",
       {key(VK_SHIFT), key('X', FALSE), mouse, key(VK_CAPITAL), key('X'), key('Y')},
       5},
      {"to the end of the input", {key(VK_SHIFT), mouse}, 3},
      {"to a read that gives none", {key(VK_SHIFT), std::nullopt, key('X')}, 2},
  };
  for (const Row& row : rows) {
    std::size_t made = 0;
    waitForKey([&](INPUT_RECORD* record, DWORD* got) {
      *got = 0;
      if (made++ == row.reads.size()) return FALSE;
      if (const auto& read = row.reads[made - 1]) {
        *record = *read;
        *got = 1;
      }
      return TRUE;
    });
    EXPECT_EQ(made, row.made) << row.what;
  }
}

// A text read in two calls, as the system gives it: the size that it needs, then the text.
// The call that sizes it is given no room, as it is given no buffer.
TEST(WindowsSaveSystemText, IsEmptyWhereACallFailsOrTheTextGrowsBetweenItsCalls) {
  const std::wstring path = L"C:\\users\\s.txt";
  struct Row {
    const char* what;
    std::wstring given;  // the system's text
    int failing;         // the call that fails, from 1; 0 for none
    bool grows;          // whether the text is longer at the second call
    std::wstring text;
  };
  const std::vector<Row> rows = {
      {"a text", path, 0, false, path},
      {"a text of one character", L"x", 0, false, L"x"},
      {"the call that sizes it fails", path, 1, false, L""},
      {"the call that reads it fails", path, 2, false, L""},
      {"the text grows between the calls", path, 0, true, L""},
  };
  for (const Row& row : rows) {
    int made = 0;
    const std::wstring text = systemText([&](wchar_t* buffer, DWORD size) -> DWORD {
      EXPECT_TRUE(buffer != nullptr || size == 0) << row.what;
      if (++made == row.failing) return 0;
      const std::wstring now = made > 1 && row.grows ? row.given + L"\\x" : row.given;
      if (size <= now.size()) return static_cast<DWORD>(now.size() + 1);
      buffer[now.copy(buffer, now.size())] = L'\0';
      return static_cast<DWORD>(now.size());
    });
    EXPECT_EQ(text, row.text) << row.what;
  }
}

// The calls of the save's seam that a test makes fail, and a write that succeeds and writes
// nothing.
enum class Call {
  kCreate,
  kRead,
  kWrite,
  kWriteNothing,
  kFlush,
  kSeek,
  kSetEnd,
  kClose,
  kMove,
  kSetSecurity,
  kSetInfo,
  kGetSecurity,
  kDuplicate
};

// The call that fails: the `nth` call of its kind (from 1) on a file of the save's own (the
// file made beside the name, or the copy) or on the file under the name; with `onward`, every
// later one of them too. A call of nth 0 never fails.
struct Fault {
  Call call = Call::kCreate;
  bool own = true;
  int nth = 0;
  bool onward = false;
  DWORD error = 0;  // the error it fails with; 0 for the one of its call (errorOf)
};

// What a save meets under s.txt, and what the system's calls tell of it.
enum class Road {
  kNew,           // no file
  kReplaced,      // a file
  kTwoNames,      // a file of two names, s.txt and t.txt
  kOtherOwner,    // a file of another owner than the user
  kPrivate,       // a file that only the user and the system may open
  kProtected,     // a file whose access list is protected from the folder's
  kNotIndexed,    // a file not to be indexed
  kPlain,         // a file of no attributes
  kCompressed,    // a compressed file
  kEncrypted,     // an encrypted file
  kNoListThere,   // a file of no access list, which lets everyone do anything
  kNoListMade,    // a file, where the file made beside it has no access list at first
  kUnnamedNew,    // no file, where the system cannot tell the stored name of a file
  kUnnamedThere,  // a file, where the system cannot tell the stored name of a file
};
constexpr Road kRoads[] = {
    Road::kNew,         Road::kReplaced,   Road::kTwoNames,   Road::kOtherOwner,  Road::kPrivate,
    Road::kProtected,   Road::kNotIndexed, Road::kPlain,      Road::kCompressed,  Road::kEncrypted,
    Road::kNoListThere, Road::kNoListMade, Road::kUnnamedNew, Road::kUnnamedThere};
const char* nameOf(Road road) {
  static constexpr const char* kNames[] = {"a new name",
                                           "a file replaced",
                                           "a file of two names",
                                           "a file of another owner",
                                           "a file that only the user may open",
                                           "a file of a protected access list",
                                           "a file not to be indexed",
                                           "a file of no attributes",
                                           "a compressed file",
                                           "an encrypted file",
                                           "a file of no access list",
                                           "a file replaced by one of no access list at first",
                                           "a new name whose stored name is unknown",
                                           "a file whose stored name is unknown"};
  return kNames[static_cast<int>(road)];
}
bool isThere(Road road) { return road != Road::kNew && road != Road::kUnnamedNew; }
// Whether only a write in place keeps what the file is.
bool goesInPlace(Road road) {
  return road == Road::kTwoNames || road == Road::kOtherOwner || road == Road::kCompressed ||
         road == Road::kEncrypted || road == Road::kUnnamedThere;
}
// Whether the file made beside the name is given an access list, and whether it is protected
// from the folder's: where the two files' lists differ, and only there.
std::optional<bool> listGiven(Road road) {
  if (road == Road::kProtected) return true;
  if (road == Road::kPrivate || road == Road::kNoListThere || road == Road::kNoListMade) {
    return false;
  }
  return std::nullopt;
}
// The attributes that the system tells of the file under the name, whose own are `own`: with
// some that Wine cannot give a file, or none at all.
DWORD attributesOf(Road road, DWORD own) {
  switch (road) {
    case Road::kPlain:
      return FILE_ATTRIBUTE_NORMAL;
    case Road::kNotIndexed:
      return own | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    case Road::kCompressed:
      return own | FILE_ATTRIBUTE_COMPRESSED;
    case Road::kEncrypted:
      return own | FILE_ATTRIBUTE_ENCRYPTED;
    default:
      return own;
  }
}

// The state of the fake calls, which plain function pointers cannot carry: set by each run.
Road road = Road::kNew;
Fault fault;
std::map<std::pair<Call, bool>, int> calls;
bool taken = false;        // whether another program makes a file under the name before the move
DWORD ownReopenError = 0;  // what the open of a file of the save's own by its name fails with
bool vanishing = false;    // whether another program deletes it just before
bool refilled = false;     // whether another program makes a file under the name of the save's
                           // own as soon as the save moves or deletes it
bool peeking = false;      // whether another program opens each file made under the name
HANDLE peeker = INVALID_HANDLE_VALUE;  // the file that it opened
std::set<HLOCAL> unfreed;              // the descriptors given and not freed
BY_HANDLE_FILE_INFORMATION reported;   // what the system told of the file under the name
std::optional<FILE_BASIC_INFO> given;  // the attributes and times given to a file of the save's own
std::optional<bool> protectedGiven;    // whether the access list given to it is protected

// What each call fails with: a folder where the user may make no file, a full disk, or a
// failing device; for a write of nothing, what the save reports.
DWORD errorOf(Call call) {
  if (call == Call::kCreate) return ERROR_ACCESS_DENIED;
  if (call == Call::kWriteNothing) return ERROR_WRITE_FAULT;
  return call == Call::kWrite ? ERROR_DISK_FULL : ERROR_IO_DEVICE;
}

// Counts the call, and tells whether it fails, with its error set.
bool fails(Call call, bool own) {
  const int nth = ++calls[{call, own}];
  if (fault.call != call || fault.own != own || fault.nth == 0 || nth < fault.nth ||
      (nth > fault.nth && !fault.onward)) {
    return false;
  }
  SetLastError(fault.error != 0 ? fault.error : errorOf(call));
  return true;
}

// Whether `file` is a file of the save's own, by its name.
bool ownFile(HANDLE file) {
  std::wstring path(32768, L'\0');
  path.resize(GetFinalPathNameByHandleW(file, path.data(), 32768, FILE_NAME_NORMALIZED));
  return path.find(L"\\.randstr-") != std::wstring::npos;
}

// Makes the file of another program under `name`, where the save left none, once.
std::set<std::wstring> refills;
void refill(LPCWSTR name) {
  if (refilled && refills.insert(name).second) {
    std::ofstream(std::filesystem::path(name), std::ios::binary) << "another program's";
  }
}
HANDLE WINAPI fakeCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD how, DWORD flags, HANDLE model) {
  const bool own = std::wstring_view(name).find(L".randstr-") != std::wstring::npos;
  if (fails(Call::kCreate, own)) return INVALID_HANDLE_VALUE;
  // A file of the save's own opened again by its name, to be deleted, is refused, or gone.
  if (own && how == OPEN_EXISTING && ownReopenError != 0) {
    SetLastError(ownReopenError);
    return INVALID_HANDLE_VALUE;
  }
  if (own && how == OPEN_EXISTING && vanishing) DeleteFileW(name);
  // A file of the save's own opened again by its name, to be deleted, is another program's:
  // the save's own is moved out of the folder first, so that the system cannot give the new
  // file its number again.
  if (refilled && own && how == OPEN_EXISTING && refills.count(name) == 0) {
    MoveFileW(name, (std::filesystem::path(name).parent_path().parent_path() /
                     (std::filesystem::path(name).filename().wstring() + L".gone"))
                        .c_str());
    refill(name);
  }
  const HANDLE made = CreateFileW(name, access, share, security, how, flags, model);
  if (peeking && !own && how == CREATE_NEW && made != INVALID_HANDLE_VALUE) {
    peeker = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  }
  return made;
}
// Reads a few bytes at most, so that a copy takes several reads. A read at an offset that
// finds the end of the file says so, as Windows says it (Wine reads nothing instead).
BOOL WINAPI fakeRead(HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED at) {
  *got = 0;
  if (fails(Call::kRead, ownFile(file))) return FALSE;
  if (!ReadFile(file, data, size < 4 ? size : 4, got, at)) return FALSE;
  if (*got == 0 && at != nullptr) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  return TRUE;
}
// Writes a few bytes at most, so that a save takes several writes. A write of nothing leaves
// no error set.
BOOL WINAPI fakeWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD put, LPOVERLAPPED at) {
  *put = 0;
  const bool own = ownFile(file);
  if (fails(Call::kWrite, own)) return FALSE;
  if (fails(Call::kWriteNothing, own)) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return WriteFile(file, data, size < 4 ? size : 4, put, at);
}
BOOL WINAPI fakeFlush(HANDLE file) {
  return !fails(Call::kFlush, ownFile(file)) && FlushFileBuffers(file);
}
BOOL WINAPI fakeDuplicate(HANDLE fromProcess, HANDLE from, HANDLE toProcess, LPHANDLE to,
                          DWORD access, BOOL inherit, DWORD options) {
  return !fails(Call::kDuplicate, false) &&
         DuplicateHandle(fromProcess, from, toProcess, to, access, inherit, options);
}
BOOL WINAPI fakeSeek(HANDLE file, LARGE_INTEGER to, PLARGE_INTEGER at, DWORD from) {
  return !fails(Call::kSeek, ownFile(file)) && SetFilePointerEx(file, to, at, from);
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
  if (fails(Call::kMove, true) || !MoveFileExW(from, to, flags)) return FALSE;
  refill(from);
  return TRUE;
}
// Keeps whether the access list given to a file of the save's own is protected.
BOOL WINAPI fakeSetSecurity(HANDLE file, SECURITY_INFORMATION which, PSECURITY_DESCRIPTOR to) {
  const bool own = ownFile(file);
  if (fails(Call::kSetSecurity, own)) return FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (own && GetSecurityDescriptorControl(to, &control, &revision)) {
    protectedGiven = (control & SE_DACL_PROTECTED) != 0;
  }
  return SetKernelObjectSecurity(file, which, to);
}
// Keeps the attributes and times given to a file of the save's own.
BOOL WINAPI fakeSetInfo(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  const bool own = ownFile(file);
  if (fails(Call::kSetInfo, own)) return FALSE;
  if (own && kind == FileBasicInfo) given = *static_cast<FILE_BASIC_INFO*>(info);
  return SetFileInformationByHandle(file, kind, info, size);
}
BOOL WINAPI fakeInfo(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!GetFileInformationByHandle(file, info)) return FALSE;
  if (!ownFile(file)) {
    info->dwFileAttributes = attributesOf(road, info->dwFileAttributes);
    reported = *info;
  }
  return TRUE;
}
DWORD WINAPI fakeFinalPath(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  if (road == Road::kUnnamedNew || road == Road::kUnnamedThere) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  return GetFinalPathNameByHandleW(file, path, size, flags);
}
// Replaces the descriptor `security` with one of the same owner and no access list, which
// Wine never reports: it keeps an access list as the host's mode bits.
void withNoList(PSID* owner, PACL* list, PSECURITY_DESCRIPTOR* security) {
  SECURITY_DESCRIPTOR none;
  InitializeSecurityDescriptor(&none, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&none, *owner, FALSE);
  SetSecurityDescriptorDacl(&none, TRUE, nullptr, FALSE);
  DWORD size = 0;
  MakeSelfRelativeSD(&none, nullptr, &size);
  const PSECURITY_DESCRIPTOR made = LocalAlloc(LMEM_FIXED, size);
  ASSERT_TRUE(MakeSelfRelativeSD(&none, made, &size));
  LocalFree(*security);
  *security = made;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(made, owner, &defaulted);
  *list = nullptr;
}
// Gives the file under the name another owner than the user, or an access list protected from
// the folder's, which Wine never reports (the last part of its owner's identifier is changed,
// or the protection set); or one file no access list. Keeps the descriptor given until it is
// freed.
DWORD WINAPI fakeSecurity(HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID* owner,
                          PSID* group, PACL* list, PACL* audit, PSECURITY_DESCRIPTOR* security) {
  const bool own = ownFile(file);
  if (fails(Call::kGetSecurity, own)) return GetLastError();
  const DWORD error = GetSecurityInfo(file, type, which, owner, group, list, audit, security);
  if (error != 0) return error;
  if (road == Road::kOtherOwner && !own) {
    *GetSidSubAuthority(*owner, *GetSidSubAuthorityCount(*owner) - 1u) ^= 1;
  }
  if (road == Road::kProtected && !own) {
    SetSecurityDescriptorControl(*security, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  if ((road == Road::kNoListThere && !own) || (road == Road::kNoListMade && own)) {
    withNoList(owner, list, security);
  }
  unfreed.insert(*security);
  return error;
}
HLOCAL WINAPI fakeFree(HLOCAL memory) {
  unfreed.erase(memory);
  return LocalFree(memory);
}

// The user's identifier, in the system's text form.
std::wstring userSid() {
  HANDLE token = nullptr;
  alignas(TOKEN_USER) std::array<char, 256> user{};
  DWORD size = 0;
  wchar_t* sid = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
              GetTokenInformation(token, TokenUser, user.data(), user.size(), &size) &&
              ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid));
  const std::wstring text = sid != nullptr ? sid : L"";
  LocalFree(sid);
  CloseHandle(token);
  return text;
}

// Gives the file `path` the access list `list`, in the system's text form.
void setAccessList(const std::filesystem::path& path, const std::wstring& list) {
  PSECURITY_DESCRIPTOR security = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(list.c_str(), SDDL_REVISION_1,
                                                                   &security, nullptr));
  EXPECT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, security));
  LocalFree(security);
}

class WindowsSave : public TempDirTest {
 protected:
  // Empties the folder and puts there what the road saves over: s.txt holding `old`, and
  // t.txt, a second name of it.
  void prepare(Road road, const std::string& old) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove(entry.path());
    if (isThere(road)) std::ofstream(dir_ / "s.txt", std::ios::binary) << old;
    if (road == Road::kTwoNames) {
      ASSERT_TRUE(CreateHardLinkW((dir_ / "t.txt").c_str(), (dir_ / "s.txt").c_str(), nullptr));
    }
    if (road == Road::kPrivate) {
      setAccessList(dir_ / "s.txt", L"D:(A;;FA;;;SY)(A;;FA;;;" + userSid() + L")");
    }
  }
  // Saves three strings to s.txt through the fake calls, with `failing` made to fail; returns
  // what the save printed. Each descriptor that the save reads is freed.
  std::string save(Road onRoad, const Fault& failing) {
    FileCalls seam;
    seam.createFileW = fakeCreate;
    seam.duplicateHandle = fakeDuplicate;
    seam.readFile = fakeRead;
    seam.writeFile = fakeWrite;
    seam.flushFileBuffers = fakeFlush;
    seam.setFilePointerEx = fakeSeek;
    seam.setEndOfFile = fakeSetEnd;
    seam.closeHandle = fakeClose;
    seam.moveFileExW = fakeMove;
    seam.getSecurityInfo = fakeSecurity;
    seam.localFree = fakeFree;
    seam.setKernelObjectSecurity = fakeSetSecurity;
    seam.setFileInformationByHandle = fakeSetInfo;
    seam.getFileInformationByHandle = fakeInfo;
    seam.getFinalPathNameByHandleW = fakeFinalPath;
    road = onRoad;
    fault = failing;
    calls.clear();
    given.reset();
    protectedGiven.reset();
    config settings;
    settings.toFile = true;
    settings.filename = name();
    const std::string report =
        saveReport(saveResults(settings, {"abcd", "efgh", "ijkl"}, *systemFiles(seam)));
    if (peeker != INVALID_HANDLE_VALUE) CloseHandle(peeker);
    peeker = INVALID_HANDLE_VALUE;
    EXPECT_EQ(unfreed.size(), 0u) << "a descriptor read is not freed";
    unfreed.clear();
    return report;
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
      {"a write that writes nothing", {Call::kWriteNothing, true, 2}, "write"},
      {"the flush", {Call::kFlush, true, 1}, "write"},
      {"the close", {Call::kClose, true, 1}, "close"},
      {"the move", {Call::kMove, true, 1}, "write"},
  };
  std::vector<Step> replaced = beside;
  replaced.push_back({"giving the attributes", {Call::kSetInfo, true, 1}, "open"});
  std::vector<Step> privateFile = replaced;
  privateFile.push_back({"giving the access list", {Call::kSetSecurity, true, 1}, "open"});
  // Written in place, after `made` files of the save's own, the copy among them.
  const auto inPlace = [](int made) {
    return std::vector<Step>{
        {"making the copy", {Call::kCreate, true, made}, "open"},
        {"a read for the copy", {Call::kRead, false, 2}, "open"},
        {"the file opened again to be written", {Call::kDuplicate, false, 1}, "open"},
        {"the copy's write", {Call::kWrite, true, 1}, "open"},
        {"the copy's flush", {Call::kFlush, true, 1}, "open"},
        {"the first write", {Call::kWrite, false, 1}, "write"},
        {"a later write", {Call::kWrite, false, 2}, "write"},
        {"a write that writes nothing", {Call::kWriteNothing, false, 2}, "write"},
        {"the cut", {Call::kSetEnd, false, 1}, "write"},
        {"the seek to where the cut goes", {Call::kSeek, false, 1}, "write"},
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
      {Road::kNew, beside},          {Road::kReplaced, replaced},     {Road::kPrivate, privateFile},
      {Road::kTwoNames, inPlace(1)}, {Road::kOtherOwner, otherOwner},
  };
  // Shorter than the strings, so that a file written in place grows, and is cut back.
  const std::string old = "old bytes";
  for (const auto& [road, steps] : roads) {
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << nameOf(road) << ": " << step.what);
      prepare(road, old);
      const std::string report = save(road, step.fault);
      std::string failure =
          texts::failed(step.operation, name(), systemMessage(errorOf(step.fault.call)));
      std::map<std::string, std::string> expected;
      if (isThere(road)) expected["s.txt"] = old;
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
          failure += texts::kNotPutBack + name() + texts::kOldBytesIn +
                     (dir_ / copy->first).string() + "\n";
          left.erase(copy);
        }
      }
      EXPECT_EQ(report, failure) << "where the old bytes are, for a copy kept";
      EXPECT_EQ(left, expected);
    }
  }
}

// A save that succeeds on each road leaves the strings under the name, in a file that is not
// read-only, and nothing of its own. A file written in place stays the one file that it was,
// under each of its names; a file replaced is replaced by one of its access list, protected or
// not (given only where the lists differ, as Wine changes the host's mode bits even for the
// same list), its attributes (here all of kinds that any file can be given) and its time of
// creation, and one of no access list by one of none.
TEST_F(WindowsSave, EachRoadSavesTheStrings) {
  const std::string strings = "abcd\nefgh\nijkl";
  std::ofstream(dir_ / "n.txt") << "";
  SECURITY_DESCRIPTOR none;
  InitializeSecurityDescriptor(&none, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&none, TRUE, nullptr, FALSE);
  ASSERT_TRUE(SetFileSecurityW((dir_ / "n.txt").c_str(), DACL_SECURITY_INFORMATION, &none));
  const std::wstring noList = accessList(dir_ / "n.txt");
  for (const Road road : kRoads) {
    SCOPED_TRACE(nameOf(road));
    // Longer than the strings, so that a file written in place is cut where they end.
    prepare(road, "old bytes, more of them than the new ones");
    const bool there = isThere(road);
    const auto before = there ? identity() : decltype(identity()){};
    const std::wstring list = there ? accessList(dir_ / "s.txt") : L"";
    const std::string report = save(road, Fault{});
    EXPECT_EQ(report.rfind(texts::kSaved + name() + "\n", 0), 0u) << report;
    std::map<std::string, std::string> expected = {{"s.txt", strings}};
    if (road == Road::kTwoNames) expected["t.txt"] = strings;
    EXPECT_EQ(folder(), expected);
    EXPECT_EQ(GetFileAttributesW((dir_ / "s.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(protectedGiven, listGiven(road));
    if (there) {
      EXPECT_EQ(identity() == before, goesInPlace(road));
      EXPECT_EQ(accessList(dir_ / "s.txt"), road == Road::kNoListThere ? noList : list);
      if (!goesInPlace(road)) {
        ASSERT_TRUE(given.has_value());
        EXPECT_EQ(given->FileAttributes, reported.dwFileAttributes);
        EXPECT_EQ(given->CreationTime.LowPart, reported.ftCreationTime.dwLowDateTime);
        EXPECT_EQ(given->CreationTime.HighPart, LONG(reported.ftCreationTime.dwHighDateTime));
      }
    }
  }
}

// A drive or share that keeps no access lists, no attributes or times of the kind given, or
// cannot flush a file by its nature (FAT, exFAT, some network shares) answers that it has no
// such thing: the file there is replaced all the same, by one with what the drive keeps.
TEST_F(WindowsSave, ADriveWithoutWhatAFileThereHasIsSavedToAsAnyOther) {
  struct Row {
    const char* what;
    Road road;
    Fault fault;
  };
  const std::vector<Row> rows = {
      {"no access lists to read",
       Road::kReplaced,
       {Call::kGetSecurity, false, 1, false, ERROR_NOT_SUPPORTED}},
      {"no access list to give",
       Road::kProtected,
       {Call::kSetSecurity, true, 1, false, ERROR_NOT_SUPPORTED}},
      {"no attributes or times to give",
       Road::kReplaced,
       {Call::kSetInfo, true, 1, false, ERROR_INVALID_FUNCTION}},
      {"no flush", Road::kReplaced, {Call::kFlush, true, 1, true, ERROR_INVALID_FUNCTION}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    prepare(row.road, "old bytes");
    const auto before = identity();
    const std::string report = save(row.road, row.fault);
    EXPECT_EQ(report.rfind(texts::kSaved + name() + "\n", 0), 0u) << report;
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", "abcd\nefgh\nijkl"}}));
    EXPECT_NE(identity(), before) << "replaced, not written in place";
  }
}

// A file written in place that another program holds open, sharing it to be written but not
// read, cannot be read for its copy: the save is refused, before any write, with the system's
// message for the sharing that it met, and the file keeps its bytes.
TEST_F(WindowsSave, AFileThatCannotBeReadForItsCopyIsRefused) {
  prepare(Road::kTwoNames, "old bytes");
  const HANDLE other =
      CreateFileW((dir_ / "s.txt").c_str(), GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const std::string report = save(Road::kTwoNames, Fault{});
  CloseHandle(other);
  EXPECT_EQ(report, texts::failed("open", name(), systemMessage(ERROR_SHARING_VIOLATION)));
  EXPECT_EQ(folder(),
            (std::map<std::string, std::string>{{"s.txt", "old bytes"}, {"t.txt", "old bytes"}}));
}

// A save to a name that the folder holds apart from the file's stored name, as its short
// (8.3) name, looks the name up in the folder, and ends each search that it begins.
int searches = 0, searchesEnded = 0;
HANDLE WINAPI countedFind(LPCWSTR name, LPWIN32_FIND_DATAW found) {
  const HANDLE search = FindFirstFileW(name, found);
  if (search != INVALID_HANDLE_VALUE) ++searches;
  return search;
}
BOOL WINAPI countedFindClose(HANDLE search) {
  ++searchesEnded;
  return FindClose(search);
}
TEST_F(WindowsSave, EachSearchOfTheFolderForAShortNameEnds) {
  const std::filesystem::path longName = dir_ / "random_strings.txt";
  std::ofstream(longName, std::ios::binary) << "old bytes";
  std::wstring shortName(MAX_PATH, L'\0');
  shortName.resize(GetShortPathNameW(longName.c_str(), shortName.data(), MAX_PATH));
  if (shortName.empty() || std::filesystem::path(shortName).filename() == longName.filename()) {
    GTEST_SKIP() << "this file system gives no short name";
  }
  FileCalls seam;
  seam.findFirstFileW = countedFind;
  seam.findClose = countedFindClose;
  config settings;
  settings.toFile = true;
  settings.filename = std::filesystem::path(shortName).string();
  const std::string report = saveReport(saveResults(settings, {"abcd"}, *systemFiles(seam)));
  EXPECT_EQ(report.rfind(texts::kSaved + settings.filename + "\n", 0), 0u) << report;
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"random_strings.txt", "abcd"}}));
  EXPECT_GT(searches, 0) << "the short name is looked up in the folder";
  EXPECT_EQ(searchesEnded, searches);
}

// A file of the save's own that cannot be deleted is told after the outcome, with its path.
TEST_F(WindowsSave, AFileOfItsOwnThatCannotBeDeletedIsTold) {
  {
    SCOPED_TRACE("the copy, through its handle");
    prepare(Road::kTwoNames, "old bytes");
    const std::string report = save(Road::kTwoNames, {Call::kSetInfo, true, 1});
    std::map<std::string, std::string> left = folder();
    ASSERT_EQ(left.size(), 3u);
    const auto copy = std::find_if(left.begin(), left.end(), [](const auto& file) {
      return file.first.rfind(".randstr-", 0) == 0;
    });
    ASSERT_NE(copy, left.end());
    EXPECT_EQ(copy->second, "old bytes");
    EXPECT_EQ(report, texts::saved(name(), std::filesystem::current_path().string()) +
                          texts::kOwnFileLeft + (dir_ / copy->first).string() + "\n");
    EXPECT_EQ(left["s.txt"], "abcd\nefgh\nijkl");
  }
  {
    SCOPED_TRACE("the file written, closed, which its name cannot open again after a failed move");
    prepare(Road::kNew, "");
    fault = {};
    ownReopenError = ERROR_ACCESS_DENIED;
    const std::string report = save(Road::kNew, {Call::kMove, true, 1});
    ownReopenError = 0;
    std::map<std::string, std::string> left = folder();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->second, "abcd\nefgh\nijkl");
    EXPECT_EQ(report, texts::failed("write", name(), systemMessage(ERROR_IO_DEVICE)) +
                          texts::kOwnFileLeft + (dir_ / left.begin()->first).string() + "\n");
  }
}

// A file of the save's own that another program deletes before the undo does is no file left,
// and nothing is told of it.
TEST_F(WindowsSave, AFileOfItsOwnGoneBeforeTheUndoIsNoFileLeft) {
  prepare(Road::kNew, "");
  vanishing = true;
  const std::string report = save(Road::kNew, {Call::kMove, true, 1});
  vanishing = false;
  EXPECT_EQ(report, texts::failed("write", name(), systemMessage(ERROR_IO_DEVICE)));
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{}));
}

// Gives a name the full path of a file in the current folder, as Windows 7 gives the
// console's names; later systems and Wine give them one under \\.\.
DWORD WINAPI inTheFolder(LPCWSTR name, DWORD size, LPWSTR path, LPWSTR* part) {
  const std::wstring full = std::wstring(L"C:\\work\\") + name;
  if (part != nullptr) *part = nullptr;
  if (size <= full.size()) return static_cast<DWORD>(full.size() + 1);
  path[full.copy(path, full.size())] = L'\0';
  return static_cast<DWORD>(full.size());
}

// The console's names are refused, as names of no file, also where the system gives them the
// full path of a file.
TEST_F(WindowsSave, TheConsolesNamesAreRefusedWhateverTheirFullPath) {
  FileCalls seam;
  seam.getFullPathNameW = inTheFolder;
  for (const std::string name : {"CONOUT$", "conin$"}) {
    config settings;
    settings.toFile = true;
    settings.filename = name;
    EXPECT_EQ(saveReport(saveResults(settings, {"abcd"}, *systemFiles(seam))),
              texts::failed("open", name, systemMessage(ERROR_INVALID_NAME)));
  }
}

// A file that another program makes under a new name before the move is not replaced: the
// save fails, and leaves that file as the other program made it.
TEST_F(WindowsSave, AFileMadeUnderANewNameBeforeTheMoveStays) {
  taken = true;
  const std::string report = save(Road::kNew, Fault{});
  taken = false;
  EXPECT_EQ(report, texts::failed("write", name(), systemMessage(ERROR_ALREADY_EXISTS)));
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", "another program's"}}));
}

// A file that another program puts under the name of a file of the save's own, once the save
// has moved it to the name, or closed it and not yet deleted it, is not the save's to delete:
// it stays, whether the save succeeds or fails.
TEST_F(WindowsSave, AFileMadeUnderTheNameOfTheSavesOwnOnceItIsGoneStays) {
  struct Row {
    const char* what;
    Road road;
    Fault fault;
    std::string file;  // what the save leaves under the name
  };
  const std::vector<Row> rows = {
      {"a new name saved", Road::kNew, Fault{}, "abcd\nefgh\nijkl"},
      {"a file replaced", Road::kReplaced, Fault{}, "abcd\nefgh\nijkl"},
      {"a failed move", Road::kReplaced, {Call::kMove, true, 1}, "old"},
  };
  for (const Row& row : rows) {
    prepare(row.road, "old");
    refilled = true;
    save(row.road, row.fault);
    refilled = false;
    for (const std::wstring& refilledName : refills) {
      const std::filesystem::path moved = refilledName;
      std::filesystem::remove(moved.parent_path().parent_path() /
                              (moved.filename().wstring() + L".gone"));
    }
    refills.clear();
    std::map<std::string, std::string> others = folder();
    EXPECT_EQ(others["s.txt"], row.file) << row.what;
    others.erase("s.txt");
    ASSERT_EQ(others.size(), 1u) << row.what;
    EXPECT_EQ(others.begin()->first.rfind(".randstr-", 0), 0u) << row.what;
    EXPECT_EQ(others.begin()->second, "another program's") << row.what;
  }
}

// The file that the save makes under a new name, to find where it goes, is open to no other
// program: one that opened it would keep it there after the save deletes it, and the name
// taken.
TEST_F(WindowsSave, NoOtherProgramOpensTheFileThatFindsWhereANewNameGoes) {
  peeking = true;
  const std::string report = save(Road::kNew, Fault{});
  peeking = false;
  EXPECT_EQ(report.rfind(texts::kSaved + name() + "\n", 0), 0u) << report;
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", "abcd\nefgh\nijkl"}}));
}

}  // namespace
