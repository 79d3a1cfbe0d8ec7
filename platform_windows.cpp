// The Windows side of the platform layer. Standard input and output are used through the
// system's handles, never through the C runtime's text mode, so no line end is translated.
// A console is written with WriteConsoleW and read with ReadConsoleW, converting from and to
// UTF-8; a redirected stream passes its bytes unchanged. File names and the current
// directory go through the wide API.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "platform_windows.hpp"
#include "stream.hpp"

namespace platform {

namespace windows {

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

// The system's messages are a line or two: one that does not fit the buffer counts as none.
std::string errorText(DWORD code) {
  std::array<wchar_t, 1024> buffer;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  if (n == 0) return "error " + std::to_string(code);
  return toUtf8(withoutLineEnd(std::wstring_view(buffer.data(), n)));
}

std::wstring_view withoutLineEnd(std::wstring_view message) {
  const std::size_t end = message.find_last_not_of(L"\r\n ");
  return message.substr(0, end == std::wstring_view::npos ? 0 : end + 1);
}

std::wstring_view lastPart(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  std::size_t from = separator == std::wstring_view::npos ? 0 : separator + 1;
  const auto isLetter = [](wchar_t ch) { return (ch | 0x20) >= L'a' && (ch | 0x20) <= L'z'; };
  if (from == 0 && path.size() >= 2 && isLetter(path[0]) && path[1] == L':') from = 2;
  return path.substr(from);
}

bool maybeSameFile(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
  if (std::memcmp(&a.FileId, &b.FileId, sizeof a.FileId) != 0) return false;
  return a.VolumeSerialNumber == b.VolumeSerialNumber || a.VolumeSerialNumber == 0 ||
         b.VolumeSerialNumber == 0;
}

bool isKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

bool sameAccess(PSECURITY_DESCRIPTOR a, PACL listA, PSECURITY_DESCRIPTOR b, PACL listB) {
  SECURITY_DESCRIPTOR_CONTROL controlA = 0, controlB = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(a, &controlA, &revision) ||
      !GetSecurityDescriptorControl(b, &controlB, &revision) ||
      ((controlA ^ controlB) & SE_DACL_PROTECTED) != 0) {
    return false;
  }
  if (listA == nullptr || listB == nullptr) return listA == listB;
  return listA->AclSize == listB->AclSize && std::memcmp(listA, listB, listA->AclSize) == 0;
}

bool endsTheWait(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

FILE_ID_INFO fileIdentity(const BY_HANDLE_FILE_INFORMATION& info) {
  FILE_ID_INFO id{};
  id.VolumeSerialNumber = info.dwVolumeSerialNumber;
  const ULONGLONG index = static_cast<ULONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  std::memcpy(id.FileId.Identifier, &index, sizeof index);
  return id;
}

LONGLONG fileSize(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<LONGLONG>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

}  // namespace windows

namespace {

using windows::errorText;
using windows::lastPart;
using windows::systemText;
using windows::toUtf8;

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Standard input: a console's typed text as UTF-8, or a redirected stream's bytes.
class HandleInput : public ByteSource {
 public:
  explicit HandleInput(HANDLE handle) : handle_(handle), console_(isConsole(handle)) {}

 protected:
  bool refill() override {
    const std::size_t got = console_ ? readConsole() : readBytes();
    if (got == 0) return false;
    setBuffer(bytes_.data(), bytes_.data() + got);
    return true;
  }

 private:
  std::size_t readBytes() {
    bytes_.resize(1 << 16);
    DWORD got = 0;
    // A broken pipe, like any other read error, ends the input.
    if (!ReadFile(handle_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr)) {
      return 0;
    }
    return got;
  }

  std::size_t readConsole() {
    bytes_ = text_.next([this](wchar_t* into, DWORD most, DWORD* got) {
      return ReadConsoleW(handle_, into, most, got, nullptr);
    });
    return bytes_.size();
  }

  HANDLE handle_;
  bool console_;
  windows::ConsoleText text_;
  std::string bytes_;
};

// Standard output: UTF-8 shown as text on a console, or bytes to a redirected stream.
class HandleOutput : public TextSink {
 public:
  explicit HandleOutput(HANDLE handle) : handle_(handle), console_(isConsole(handle)) {}

  // Nothing can be told to a user whose console is gone; the run goes on to its end.
  void write(std::string_view text) override {
    if (console_) {
      const std::wstring wide = toWide(text);
      writeAll(std::wstring_view(wide), [this](std::wstring_view rest) -> std::size_t {
        DWORD put = 0;
        const DWORD size = static_cast<DWORD>(rest.size());
        return WriteConsoleW(handle_, rest.data(), size, &put, nullptr) ? put : 0;
      });
    } else {
      writeAll(text, [this](std::string_view rest) -> std::size_t {
        DWORD put = 0;
        const DWORD size = static_cast<DWORD>(rest.size());
        return WriteFile(handle_, rest.data(), size, &put, nullptr) ? put : 0;
      });
    }
  }

 private:
  HANDLE handle_;
  bool console_;
};

// Whether two names are one to the file system, which ignores letter case.
bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The full path that the system makes of `name` before it opens anything; empty when it
// cannot tell.
std::wstring fullPath(const windows::FileCalls& calls, const std::wstring& name) {
  return systemText([&](wchar_t* buffer, DWORD size) {
    return calls.getFullPathNameW(name.c_str(), size, buffer, nullptr);
  });
}

// Whether `name`, whose full path as the system makes it is `full`, names a device instead
// of a file. A DOS device name such as nul, or on Windows 10 and earlier also com1.txt or
// sub\aux, has a full path under \\.\, as has a name typed as a device path; CONIN$ and
// CONOUT$ name the console.
bool isDevice(const std::wstring& name, const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\.\\") == 0) return true;
  return sameName(name, L"CONIN$") || sameName(name, L"CONOUT$");
}

// Whether `name` names an alternate data stream of a file, which no folder listing shows: a
// colon in its last part.
bool isStream(const std::wstring& name) { return lastPart(name).find(L':') != std::wstring::npos; }

// The name of the file open as `file` as the system has it, or empty when it cannot tell
// (some network file systems).
std::wstring finalPath(const windows::FileCalls& calls, HANDLE file) {
  return systemText([&](wchar_t* buffer, DWORD size) {
    return calls.getFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED);
  });
}

// Whether the folder of `name` holds an entry under exactly its last part, as its long name
// or its short (8.3) one. A symbolic link has an entry of its own there, and so has a file
// just made under that name; a name that the file system stored cut short (as Wine does on a
// Linux file system with a name longer than it holds), or that a server stored in another
// normalisation, has none.
bool folderHolds(const windows::FileCalls& calls, const std::wstring& name) {
  WIN32_FIND_DATAW found;
  const HANDLE search = calls.findFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  calls.findClose(search);
  const std::wstring_view part = lastPart(name);
  return sameName(found.cFileName, part) || sameName(found.cAlternateFileName, part);
}

// Whether the file open as `file` is the one that the typed `name` names: its final name
// ends in the typed last part, or the typed name is the folder's entry for it, such as a
// short name or a symbolic link to it. A final name that the system cannot tell is taken
// as the typed one.
bool namesOpenedFile(const windows::FileCalls& calls, HANDLE file, const std::wstring& name) {
  const std::wstring opened = finalPath(calls, file);
  return opened.empty() || sameName(lastPart(opened), lastPart(name)) || folderHolds(calls, name);
}

using File = SaveFileSystem::File;

// The answers that mean "this file system has no such thing": a FAT or exFAT drive or a
// network share asked for an access list, attributes or a flush that it does not keep.
bool hasNoSuchThing(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Memory that the system gives, freed with LocalFree once it is no longer held.
struct LocalFreed {
  void operator()(void* memory) const { LocalFree(memory); }
};
using Local = std::unique_ptr<void, LocalFreed>;

// A failed call's error, as the save reads it.
Status failure(DWORD error, bool unsupported = false) {
  CallError::Kind kind = CallError::Kind::kFailed;
  if (unsupported) {
    kind = CallError::Kind::kUnsupported;
  } else if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    kind = CallError::Kind::kExists;
  }
  return CallError{kind, errorText(error)};
}
Status lastFailure() { return failure(GetLastError()); }

// The calls of a save on Windows. The files of the save's own are made in the folder of the
// file's path as the system has it.
class WindowsFiles : public SaveFileSystem {
 public:
  explicit WindowsFiles(const windows::FileCalls& calls) : calls_(calls) {}
  ~WindowsFiles() override { release(); }

  // Nothing on disk changes: an existing file is opened without being emptied, and what was
  // opened is checked.
  Look look(const std::string& name) override {
    const int size = static_cast<int>(name.size());
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0) == 0 &&
        size > 0) {
      return refuse(ERROR_INVALID_NAME);
    }
    // Strings written to a device are lost, and strings in a hidden stream are as good as
    // lost. A name whose last part the system rewrites (it drops dots at the end: a.txt. is
    // a.txt) would put them under another name than the one reported, over another file.
    // Such names are refused like any other that names no file.
    name_ = toWide(name);
    const std::wstring full = fullPath(calls_, name_);
    if (isDevice(name_, full) || isStream(name_) ||
        (!full.empty() && !sameName(lastPart(full), lastPart(name_)))) {
      return refuse(ERROR_INVALID_NAME);
    }
    target_ = full.empty() ? name_ : full;
    if (const DWORD error = openExisting()) {
      if (error != ERROR_FILE_NOT_FOUND) return refuse(error);
      if (const DWORD refusal = findWhereItGoes()) return refuse(refusal);
      return {};
    }
    if (const DWORD refusal = checkOpened()) return refuse(refusal);
    const std::uint64_t links = info_.nNumberOfLinks;
    const auto bytes = static_cast<std::uint64_t>(windows::fileSize(info_));
    // A file whose stored name the system cannot tell is written in place, under the name.
    const std::wstring stored = finalPath(calls_, handle(File::kThere));
    if (stored.empty()) return {Found::kFixed, links, bytes, std::nullopt};
    target_ = stored;
    return {onlyInPlace() ? Found::kFixed : Found::kFile, links, bytes, std::nullopt};
  }

  // The file written is made with the rights to be moved and given an access list; the copy
  // with an access list that lets the user alone open it.
  Status make(File which, const std::string& own) override {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    DWORD access = GENERIC_WRITE | DELETE | WRITE_DAC;
    Local alone;
    if (which == File::kCopy) {
      alone = usersAlone();
      if (!alone) return lastFailure();
      security.lpSecurityDescriptor = alone.get();
      access = GENERIC_READ | GENERIC_WRITE | DELETE;
    }
    const HANDLE made = calls_.createFileW(pathIn(own).c_str(), access, FILE_SHARE_READ, &security,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) return lastFailure();
    handle(which) = made;
    BY_HANDLE_FILE_INFORMATION info;
    if (!calls_.getFileInformationByHandle(made, &info)) return lastFailure();
    identity_[static_cast<std::size_t>(which)] = windows::fileIdentity(info);
    return std::nullopt;
  }

  // Where the two would have other owners, as only an administrator can give a file to
  // another user, the file there is written in place.
  Status giveWhatItIs() override {
    const DWORD error = copyOwnerAndAttributes(handle(File::kThere), handle(File::kWritten));
    if (error != 0) return failure(error, error == ERROR_INVALID_OWNER);
    // The handle goes, so that the move finds the file held by no handle of the save's own.
    closeQuietly(handle(File::kThere));
    return std::nullopt;
  }

  // Written in place, the program's own output would mix the dialogue into the strings. The
  // file there is read through a handle of its own: a file that the user may write but not
  // read is refused here, with access denied.
  Status copyable() override {
    if (mayBeStandardOutput()) return failure(ERROR_SHARING_VIOLATION);
    reader_ = calls_.reOpenFile(handle(File::kThere), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reader_ == INVALID_HANDLE_VALUE) return lastFailure();
    return std::nullopt;
  }

  // The file's pointer is at its start still, where the open put it; the copy, read at
  // offsets through its own handle, is made, and that handle goes.
  Status reopenThere() override {
    closeQuietly(reader_);
    const HANDLE self = GetCurrentProcess();
    if (!calls_.duplicateHandle(self, handle(File::kThere), self, &handle(File::kWritten), 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
      handle(File::kWritten) = INVALID_HANDLE_VALUE;
      return lastFailure();
    }
    return std::nullopt;
  }

  Transfer read(File which, std::uint64_t at, char* into, std::size_t size) override {
    OVERLAPPED from{};
    from.Offset = static_cast<DWORD>(at);
    from.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const HANDLE file = which == File::kThere ? reader_ : handle(which);
    if (!calls_.readFile(file, into, chunk(size), &got, &from)) {
      // A read at the end of a file may say so instead of reading nothing.
      if (GetLastError() == ERROR_HANDLE_EOF) return {0, std::nullopt};
      return {0, lastFailure()};
    }
    return {got, std::nullopt};
  }

  Transfer write(File which, std::string_view data) override {
    DWORD done = 0;
    if (!calls_.writeFile(handle(which), data.data(), chunk(data.size()), &done, nullptr)) {
      return {0, lastFailure()};
    }
    if (done == 0) return {0, failure(ERROR_WRITE_FAULT)};
    return {done, std::nullopt};
  }

  Status rewind(File which) override {
    if (!calls_.setFilePointerEx(handle(which), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
      return lastFailure();
    }
    return std::nullopt;
  }

  Status cut(File which, std::uint64_t size) override {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!calls_.setFilePointerEx(handle(which), end, nullptr, FILE_BEGIN) ||
        !calls_.setEndOfFile(handle(which))) {
      return lastFailure();
    }
    return std::nullopt;
  }

  Status flush(File which) override {
    if (calls_.flushFileBuffers(handle(which))) return std::nullopt;
    const DWORD error = GetLastError();
    return failure(error, hasNoSuchThing(error));
  }

  Status close(File which) override {
    HANDLE& closed = handle(which);
    if (closed == INVALID_HANDLE_VALUE) return std::nullopt;
    const BOOL ok = calls_.closeHandle(closed);
    closed = INVALID_HANDLE_VALUE;
    if (!ok) return lastFailure();
    return std::nullopt;
  }

  // A move is on the disk when it returns, and the system keeps no folder apart to flush:
  // nothing after it can fail, so no old file needs keeping to put back, by an exchange of
  // names (which Windows does not make) or under a second name.
  Status rename(std::string_view from, std::string_view to, Rename how) override {
    if (how == Rename::kExchange) return failure(ERROR_NOT_SUPPORTED, true);
    const DWORD replace = how == Rename::kReplace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!calls_.moveFileExW(pathIn(from).c_str(), pathIn(to).c_str(),
                            replace | MOVEFILE_WRITE_THROUGH)) {
      return lastFailure();
    }
    return std::nullopt;
  }
  Status link(std::string_view, std::string_view) override {
    return failure(ERROR_NOT_SUPPORTED, true);
  }

  // Through the handle while it is open, so that what is deleted is what was made; once it
  // is closed, through one opened by its name, where that still names the file made.
  Status remove(std::string_view name, File which) override {
    HANDLE& open = handle(which);
    std::optional<FILE_ID_INFO>& made = identity_[static_cast<std::size_t>(which)];
    if (open == INVALID_HANDLE_VALUE && made) {
      open = calls_.createFileW(pathIn(name).c_str(), DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      const DWORD error = GetLastError();
      if (open == INVALID_HANDLE_VALUE) {
        return error == ERROR_FILE_NOT_FOUND ? std::nullopt : failure(error);
      }
      BY_HANDLE_FILE_INFORMATION info;
      if (!calls_.getFileInformationByHandle(open, &info)) {
        closeQuietly(open);
        return lastFailure();
      }
      if (!windows::maybeSameFile(windows::fileIdentity(info), *made)) closeQuietly(open);
    }
    made.reset();
    if (open == INVALID_HANDLE_VALUE) return std::nullopt;
    FILE_DISPOSITION_INFO dispose{TRUE};
    const bool deleted =
        calls_.setFileInformationByHandle(open, FileDispositionInfo, &dispose, sizeof dispose);
    const DWORD error = GetLastError();
    closeQuietly(open);
    return deleted ? std::nullopt : failure(error);
  }

  // Asked only after an exchange, a second name or a rename that cannot keep from replacing,
  // none of which this layer makes.
  Status check(std::string_view, std::optional<File>) override { return std::nullopt; }
  Status flushFolder() override { return std::nullopt; }

  void release() override {
    for (HANDLE* open : {&handles_[0], &handles_[1], &handles_[2], &reader_}) closeQuietly(*open);
  }

  // The folder as the system names it, without the prefix of a path beyond MAX_PATH.
  std::string pathOf(const std::string& own) override {
    std::wstring path = pathIn(own);
    if (path.compare(0, 4, L"\\\\?\\") == 0 && path.compare(4, 4, L"UNC\\") != 0) {
      path.erase(0, 4);
    }
    return toUtf8(path);
  }

  std::uint64_t nameSeed() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) ^
           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
  }

  std::string invalidName() override { return errorText(ERROR_INVALID_NAME); }

  std::optional<std::string> currentDirectory() override {
    const std::wstring path =
        systemText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (path.empty()) return std::nullopt;
    return toUtf8(path);
  }

 private:
  HANDLE& handle(File which) { return handles_[static_cast<std::size_t>(which)]; }
  HANDLE handle(File which) const { return handles_[static_cast<std::size_t>(which)]; }
  // The path of a name in the folder of the target: the target's own for kTarget.
  std::wstring pathIn(std::string_view name) const {
    if (name.empty()) return target_;
    return target_.substr(0, target_.size() - lastPart(target_).size()) + toWide(name);
  }
  // The most bytes asked of one read or write.
  static DWORD chunk(std::size_t size) {
    return size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
  }

  // Opens the file under the name as it is; returns the system's error, or 0. Only writes
  // are asked for, so that another program that holds the file open can be told from this
  // save's own handle. It shares the right to delete the file, so that whether another program
  // does can be asked while it is open.
  DWORD openExisting() {
    handle(File::kThere) =
        calls_.createFileW(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle(File::kThere) == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }

  // The error for which the file just opened is refused, or 0 when it may be written. A check
  // that cannot be made refuses.
  DWORD checkOpened() {
    // Whatever the name, only a file on disk counts as saved.
    if (GetFileType(handle(File::kThere)) != FILE_TYPE_DISK) return ERROR_INVALID_NAME;
    if (!calls_.getFileInformationByHandle(handle(File::kThere), &info_)) return GetLastError();
    // The system does not replace a hidden or a system file with a new one, and does not
    // open a read-only file for writing; Wine run by root opens one all the same.
    if ((info_.dwFileAttributes &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    // The file system may still have stored another name than the typed one: Wine, for one,
    // stores a name too long for a Linux file system cut short.
    if (!namesOpenedFile(calls_, handle(File::kThere), name_)) return ERROR_INVALID_NAME;
    return 0;
  }

  // Whether what look found of the file there keeps it from being replaced: its attributes,
  // or another program that holds it open (the move at the end would fail: the
  // probe shares only what the save's own handle needs). A file can go in place for other
  // reasons too, which look and makeBeside find.
  bool onlyInPlace() const {
    if ((info_.dwFileAttributes & (FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED)) != 0) {
      return true;
    }
    const HANDLE probe =
        calls_.createFileW(target_.c_str(), DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return true;
    CloseHandle(probe);
    return false;
  }

  // Finds the path that a file made under the typed name takes: the name's own, or the
  // target of a symbolic link to a file that does not exist yet. The system tells it only of
  // a file made there, which this makes and deletes at once (it goes when its handle closes,
  // also when the program is killed): under Wine no other call sees a symbolic link to no
  // file, nor tells that the host's file system would store the name cut short. Returns the
  // error that refuses the name, or 0.
  DWORD findWhereItGoes() {
    const HANDLE made = calls_.createFileW(name_.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // The name is there and names no file, and the system makes none through it.
      return error == ERROR_FILE_EXISTS ? ERROR_INVALID_NAME : error;
    }
    const bool named = namesOpenedFile(calls_, made, name_);
    const std::wstring stored = finalPath(calls_, made);
    CloseHandle(made);
    if (!named) return ERROR_INVALID_NAME;
    if (!stored.empty()) target_ = stored;
    return 0;
  }

  // Gives the new file `made` what the existing file `existing` is: its access list, as it
  // is (inherited from the folder or its own, protected or not), its attributes and its time
  // of creation. Returns ERROR_INVALID_OWNER where the two have other owners; or another
  // error, or 0.
  DWORD copyOwnerAndAttributes(HANDLE existing, HANDLE made) const {
    constexpr SECURITY_INFORMATION kWhich = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID owner = nullptr, madeOwner = nullptr;
    PACL list = nullptr, madeList = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr, madeSecurity = nullptr;
    DWORD error = calls_.getSecurityInfo(existing, SE_FILE_OBJECT, kWhich, &owner, nullptr, &list,
                                         nullptr, &security);
    if (error == 0) {
      error = calls_.getSecurityInfo(made, SE_FILE_OBJECT, kWhich, &madeOwner, nullptr, &madeList,
                                     nullptr, &madeSecurity);
    }
    // A drive that keeps no owners or access lists (FAT, exFAT, some shares) has none to give.
    const bool kept = error == 0;
    if (hasNoSuchThing(error)) error = 0;
    if (kept && !EqualSid(owner, madeOwner)) error = ERROR_INVALID_OWNER;
    // Set as it is, where SetSecurityInfo would work out the inherited entries anew; and only
    // where it differs, as Wine keeps an access list as the host's mode bits, which even the
    // same list set again changes.
    if (kept && error == 0 && !windows::sameAccess(security, list, madeSecurity, madeList) &&
        !calls_.setKernelObjectSecurity(made, DACL_SECURITY_INFORMATION, security) &&
        !hasNoSuchThing(GetLastError())) {
      error = GetLastError();
    }
    if (security != nullptr) calls_.localFree(security);
    if (madeSecurity != nullptr) calls_.localFree(madeSecurity);
    if (error != 0) return error;
    // Hidden, system and read-only files were refused: what is left of the attributes can be
    // set on any file.
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = info_.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(info_.ftCreationTime.dwHighDateTime);
    basic.FileAttributes =
        info_.dwFileAttributes &
        (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!calls_.setFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic) &&
        !hasNoSuchThing(GetLastError())) {
      return GetLastError();
    }
    return 0;
  }

  // Whether the file there is, or may be, the program's own standard output, as a disk file.
  // Both are identified alike: by FileIdInfo, whose 128-bit numbers tell each file of ReFS
  // from the others, or else by the older 64-bit index, where the system (before Windows 8) or
  // the file system gives no FileIdInfo. An output that cannot be identified may be the file.
  bool mayBeStandardOutput() const {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr || GetFileType(out) != FILE_TYPE_DISK) {
      return false;
    }
    FILE_ID_INFO file, output;
    if (GetFileInformationByHandleEx(handle(File::kThere), FileIdInfo, &file, sizeof file) &&
        GetFileInformationByHandleEx(out, FileIdInfo, &output, sizeof output)) {
      return windows::maybeSameFile(file, output);
    }
    BY_HANDLE_FILE_INFORMATION opened;
    return !GetFileInformationByHandle(out, &opened) ||
           windows::maybeSameFile(windows::fileIdentity(info_), windows::fileIdentity(opened));
  }

  // A security descriptor whose access list, its own and not the folder's, lets the user
  // alone open the file (under Wine, the host's owner and group); empty, with the system's
  // error, when it cannot be made.
  static Local usersAlone() {
    HANDLE token = nullptr;
    alignas(TOKEN_USER) std::array<char, 256> user;
    DWORD size = 0;
    wchar_t* sid = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    DWORD error = 0;
    {
      // The token and the identifier's text go at the end of this block, whatever happens.
      const bool opened = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
      const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> heldToken(opened ? token : nullptr,
                                                                   CloseHandle);
      if (opened && GetTokenInformation(token, TokenUser, user.data(), user.size(), &size) &&
          ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        const Local heldSid(sid);
        const std::wstring list = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        ConvertStringSecurityDescriptorToSecurityDescriptorW(list.c_str(), SDDL_REVISION_1,
                                                             &security, nullptr);
      }
      error = GetLastError();
    }
    SetLastError(error);
    return Local(security);
  }

  static void closeQuietly(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  // The message of `error`, for a refusal that undo ends.
  static Look refuse(DWORD error) { return {Found::kNothing, 0, 0, failure(error)}; }

  windows::FileCalls calls_;
  std::wstring name_;    // the name typed
  std::wstring target_;  // the path of the file saved to, in whose folder the save's own are
  BY_HANDLE_FILE_INFORMATION info_{};  // what the file there was
  // The files of the save, by File: the file there is open from the check on.
  std::array<HANDLE, 3> handles_ = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                                    INVALID_HANDLE_VALUE};
  HANDLE reader_ = INVALID_HANDLE_VALUE;  // the file there, to be read for its copy
  // Which file each file of the save's own is, while it is the save's to remove.
  std::array<std::optional<FILE_ID_INFO>, 3> identity_;
};

// Whether the program's console was made for it alone: standard input and output are that
// console, and no other process is attached to it. Run from cmd.exe or PowerShell, the shell
// is attached too, and keeps the window open after the program.
bool ownsItsConsole(HANDLE in, HANDLE out) {
  if (!isConsole(in) || !isConsole(out)) return false;
  std::array<DWORD, 2> processes;
  return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

// Ctrl+C and Ctrl+Break during the wait end it as a key would: the run has ended, and its
// exit status stays its own instead of the one of a program stopped by the console. The
// handler runs on a thread of its own while the wait reads the console's input, so it ends
// the wait through that input, with a key of its own.
BOOL WINAPI endWaitOnBreak(DWORD event) {
  if (!windows::endsTheWait(event)) return FALSE;
  INPUT_RECORD key{};
  key.EventType = KEY_EVENT;
  key.Event.KeyEvent.bKeyDown = TRUE;
  key.Event.KeyEvent.wRepeatCount = 1;
  key.Event.KeyEvent.wVirtualKeyCode = VK_CANCEL;
  DWORD put = 0;
  WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &key, 1, &put);
  return TRUE;
}

constexpr std::string_view kPressAnyKey = "\n按任意键退出...";

}  // namespace

struct Console::Streams {
  HANDLE inHandle = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE outHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  HandleInput input{inHandle};
  HandleOutput output{outHandle};
  // Asked at the start: a shell that started the program may be gone by its end.
  bool ownsConsole = ownsItsConsole(inHandle, outHandle);
};

Console::Console() : streams_(new Streams) {}
Console::~Console() = default;
ByteSource& Console::input() { return streams_->input; }
TextSink& Console::output() { return streams_->output; }

void Console::holdUntilKey() {
  if (!streams_->ownsConsole) return;
  streams_->output.write(kPressAnyKey);
  // Keys typed ahead, during the run, are not the answer to this.
  FlushConsoleInputBuffer(streams_->inHandle);
  // The handler stays until the program ends: a Ctrl+C as it ends, after the key, ends it as
  // the key did.
  SetConsoleCtrlHandler(endWaitOnBreak, TRUE);
  windows::waitForKey([this](INPUT_RECORD* record, DWORD* got) {
    return ReadConsoleInputW(streams_->inHandle, record, 1, got);
  });
}

std::unique_ptr<SaveFileSystem> systemFiles() { return windows::systemFiles({}); }

std::unique_ptr<SaveFileSystem> windows::systemFiles(const FileCalls& calls) {
  return std::make_unique<WindowsFiles>(calls);
}

}  // namespace platform
