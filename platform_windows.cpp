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

std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::string text = n > 0 ? toUtf8(withoutLineEnd(std::wstring_view(buffer, n)))
                                 : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  return text;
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
bool folderHolds(const std::wstring& name) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  const std::wstring_view part = lastPart(name);
  return sameName(found.cFileName, part) || sameName(found.cAlternateFileName, part);
}

// Whether the file open as `file` is the one that the typed `name` names: its final name
// ends in the typed last part, or the typed name is the folder's entry for it, such as a
// short name or a symbolic link to it. A final name that the system cannot tell is taken
// as the typed one.
bool namesOpenedFile(const windows::FileCalls& calls, HANDLE file, const std::wstring& name) {
  const std::wstring opened = finalPath(calls, file);
  return opened.empty() || sameName(lastPart(opened), lastPart(name)) || folderHolds(name);
}

// Whether the security descriptors `a` and `b` give the same access: the same access list,
// `listA` and `listB`, and the same protection from the folder's.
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

// A save goes one of three roads, which saveResults chooses: a file made beside the name takes
// it, where there was none, without replacing a file made in between, or takes the place of the
// file there, in one move once it is whole on the disk; or the file there is written in place,
// after a copy of its bytes is made beside it. The files of the save's own are made in the
// folder of the file's path as the system has it, and are named .randstr-PID-N.tmp.
class WindowsFiles : public SaveFileSystem {
 public:
  explicit WindowsFiles(const windows::FileCalls& calls) : calls_(calls) {}
  ~WindowsFiles() override {
    for (HANDLE* handle : {&file_, &existing_, &copy_}) closeQuietly(*handle);
  }

  // Nothing on disk changes: an existing file is opened without being emptied, and what was
  // opened is checked.
  Look look(const std::string& name) override {
    // The system takes a name up to its first NUL character: a name that holds one would
    // create another file than the one typed.
    if (name.find('\0') != std::string::npos) return refuse(ERROR_INVALID_NAME);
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
      if (error == ERROR_FILE_NOT_FOUND) return {Found::kNothing, std::nullopt};
      return refuse(error);
    }
    if (const DWORD refusal = checkOpened()) return refuse(refusal);
    // A file whose stored name the system cannot tell is written in place, under the name.
    const std::wstring stored = finalPath(calls_, existing_);
    if (stored.empty()) return {Found::kFixed, std::nullopt};
    target_ = stored;
    return {onlyInPlace() ? Found::kFixed : Found::kFile, std::nullopt};
  }

  // The file made for a file that was there gets its access list, attributes and time of
  // creation; where the two would have other owners, as only an administrator can give a
  // file to another user, it goes again and the file there is written in place.
  Look makeBeside() override {
    road_ = existing_ == INVALID_HANDLE_VALUE ? Road::kNew : Road::kReplace;
    if (road_ == Road::kNew) {
      if (const DWORD refusal = findWhereItGoes()) return refuse(refusal);
    }
    file_ = makeOwn(GENERIC_WRITE | DELETE | WRITE_DAC, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return refuse(GetLastError());
    if (road_ == Road::kNew) return {Found::kNothing, std::nullopt};
    const DWORD error = copyOwnerAndAttributes(existing_, file_);
    if (error == ERROR_INVALID_OWNER) {
      removeMade(file_);
      return {Found::kFixed, std::nullopt};
    }
    if (error != 0) return refuse(error);
    // The handle goes, so that the move finds the file held by no handle of the save's own.
    closeQuietly(existing_);
    return {Found::kNothing, std::nullopt};
  }

  // The file there stays open as it was opened, to put the copy's bytes back through; it is
  // read through a handle of its own, and written through another, which close closes.
  MaybeError keepCopy() override {
    road_ = Road::kInPlace;
    // Written in place, the program's own output would mix the dialogue into the strings.
    if (mayBeStandardOutput()) return errorText(ERROR_SHARING_VIOLATION);
    // A file that the user may write but not read is refused here, with access denied.
    HANDLE reader = ReOpenFile(existing_, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reader == INVALID_HANDLE_VALUE) return errorText(GetLastError());
    PSECURITY_DESCRIPTOR own = usersAlone();
    SECURITY_ATTRIBUTES security{sizeof security, own, FALSE};
    if (own != nullptr) copy_ = makeOwn(GENERIC_READ | GENERIC_WRITE | DELETE, &security);
    DWORD error = copy_ == INVALID_HANDLE_VALUE ? GetLastError() : copyBytes(reader, copy_);
    closeQuietly(reader);
    if (own != nullptr) LocalFree(own);
    if (error != 0) return errorText(error);
    if (MaybeError failure = flushFile(copy_)) return failure;
    copied_ = true;
    // The file's pointer is at its start still, where the open put it.
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, existing_, self, &file_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      file_ = INVALID_HANDLE_VALUE;
      return errorText(GetLastError());
    }
    return std::nullopt;
  }

  Written write(std::string_view data) override {
    const DWORD done = put(file_, data);
    if (done == 0) return {0, errorText(GetLastError())};
    return {done, std::nullopt};
  }

  MaybeError cut(std::size_t size) override {
    if (!endAt(file_, static_cast<LONGLONG>(size))) return errorText(GetLastError());
    return std::nullopt;
  }

  MaybeError flush() override { return flushFile(file_); }

  MaybeError close() override {
    const BOOL ok = calls_.closeHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!ok) return errorText(GetLastError());
    return std::nullopt;
  }

  // The move returns once it is on the disk; the system keeps no folder apart to flush.
  MaybeError place() override {
    const DWORD replace = road_ == Road::kReplace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!calls_.moveFileExW(made_.c_str(), target_.c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
      return errorText(GetLastError());
    }
    made_.clear();
    return std::nullopt;
  }

  // What is left is the copy of a file written in place.
  void finish() override {
    removeMade(copy_);
    closeQuietly(existing_);
  }

  // Each road is undone as far as it went. Where the old bytes cannot be put back, the copy
  // that holds them stays.
  void undo() override {
    if (road_ != Road::kInPlace) {
      removeMade(file_);
    } else {
      closeQuietly(file_);
      if (copied_ && !restore()) {
        closeQuietly(copy_);
        made_.clear();
      }
    }
    finish();
  }

  std::optional<std::string> currentDirectory() override {
    const std::wstring path =
        systemText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (path.empty()) return std::nullopt;
    return toUtf8(path);
  }

 private:
  enum class Road { kNew, kReplace, kInPlace };

  // Opens the file under the name as it is; returns the system's error, or 0. Only writes
  // are asked for, so that another program that holds the file open can be told from this
  // save's own handle. It shares the right to delete the file, so that whether another program
  // does can be asked while it is open.
  DWORD openExisting() {
    existing_ = CreateFileW(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return existing_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }

  // The error for which the file just opened is refused, or 0 when it may be written. A check
  // that cannot be made refuses.
  DWORD checkOpened() {
    // Whatever the name, only a file on disk counts as saved.
    if (GetFileType(existing_) != FILE_TYPE_DISK) return ERROR_INVALID_NAME;
    if (!calls_.getFileInformationByHandle(existing_, &info_)) return GetLastError();
    // The system does not replace a hidden or a system file with a new one, and does not
    // open a read-only file for writing; Wine run by root opens one all the same.
    if ((info_.dwFileAttributes &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    // The file system may still have stored another name than the typed one: Wine, for one,
    // stores a name too long for a Linux file system cut short.
    if (!namesOpenedFile(calls_, existing_, name_)) return ERROR_INVALID_NAME;
    return 0;
  }

  // Whether what look found of the file there keeps it from being replaced: its names, its
  // attributes, or another program that holds it open (the move at the end would fail: the
  // probe shares only what the save's own handle needs). A file can go in place for other
  // reasons too, which look and makeBeside find.
  bool onlyInPlace() const {
    if (info_.nNumberOfLinks > 1 ||
        (info_.dwFileAttributes & (FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED)) != 0) {
      return true;
    }
    const HANDLE probe = CreateFileW(target_.c_str(), DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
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

  // Makes a file of the save's own in the folder of the target, and keeps its name; returns
  // it open, or INVALID_HANDLE_VALUE with the system's error.
  HANDLE makeOwn(DWORD access, SECURITY_ATTRIBUTES* security) {
    const std::wstring folder = target_.substr(0, target_.size() - lastPart(target_).size());
    for (unsigned n = 0; n < 100; ++n) {
      std::wstring name = folder + L".randstr-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(n) + L".tmp";
      const HANDLE made = calls_.createFileW(name.c_str(), access, FILE_SHARE_READ, security,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made != INVALID_HANDLE_VALUE) {
        made_ = std::move(name);
        return made;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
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
    if (error == 0 && !EqualSid(owner, madeOwner)) error = ERROR_INVALID_OWNER;
    // Set as it is, where SetSecurityInfo would work out the inherited entries anew; and only
    // where it differs, as Wine keeps an access list as the host's mode bits, which even the
    // same list set again changes.
    if (error == 0 && !sameAccess(security, list, madeSecurity, madeList) &&
        !calls_.setKernelObjectSecurity(made, DACL_SECURITY_INFORMATION, security)) {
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
    if (!calls_.setFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic)) {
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
    if (GetFileInformationByHandleEx(existing_, FileIdInfo, &file, sizeof file) &&
        GetFileInformationByHandleEx(out, FileIdInfo, &output, sizeof output)) {
      return windows::maybeSameFile(file, output);
    }
    BY_HANDLE_FILE_INFORMATION opened;
    return !GetFileInformationByHandle(out, &opened) ||
           windows::maybeSameFile(windows::fileIdentity(info_), windows::fileIdentity(opened));
  }

  // A security descriptor whose access list, its own and not the folder's, lets the user
  // alone open the file (under Wine, the host's owner and group); nullptr, with the system's
  // error, when it cannot be made. Freed with LocalFree.
  static PSECURITY_DESCRIPTOR usersAlone() {
    HANDLE token = nullptr;
    alignas(TOKEN_USER) std::array<char, 256> user;
    DWORD size = 0;
    wchar_t* sid = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, user.data(), user.size(), &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      const std::wstring list = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(list.c_str(), SDDL_REVISION_1, &security,
                                                           nullptr);
    }
    const DWORD error = GetLastError();
    if (sid != nullptr) LocalFree(sid);
    if (token != nullptr) CloseHandle(token);
    SetLastError(error);
    return security;
  }

  // Writes some of `data` to `file`; returns how many bytes, at least one, or 0 with the
  // system's error set.
  DWORD put(HANDLE file, std::string_view data) {
    const DWORD chunk = data.size() < (1u << 30) ? static_cast<DWORD>(data.size()) : (1u << 30);
    DWORD done = 0;
    if (!calls_.writeFile(file, data.data(), chunk, &done, nullptr)) return 0;
    if (done == 0) SetLastError(ERROR_WRITE_FAULT);
    return done;
  }

  // Writes all the bytes of `from`, from its start, to `to` from where its pointer is; returns
  // the system's error, or 0.
  DWORD copyBytes(HANDLE from, HANDLE to) {
    if (!calls_.setFilePointerEx(from, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return GetLastError();
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!calls_.readFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return GetLastError();
      }
      if (got == 0) return 0;
      const std::string_view bytes(buffer.data(), got);
      if (!writeAll(bytes, [&](std::string_view rest) { return std::size_t{put(to, rest)}; })) {
        return GetLastError();
      }
    }
  }

  // A handle that cannot be flushed by its nature counts as flushed.
  MaybeError flushFile(HANDLE file) {
    if (calls_.flushFileBuffers(file) || GetLastError() == ERROR_INVALID_FUNCTION) {
      return std::nullopt;
    }
    return errorText(GetLastError());
  }

  // Puts the copy's bytes back into the file written in place, cut where they end, on the
  // disk; false when any of it fails.
  bool restore() {
    return calls_.setFilePointerEx(existing_, LARGE_INTEGER{}, nullptr, FILE_BEGIN) &&
           copyBytes(copy_, existing_) == 0 && endAt(existing_, windows::fileSize(info_)) &&
           !flushFile(existing_);
  }

  // Ends `file` after its first `size` bytes; false, with the system's error, when it fails.
  bool endAt(HANDLE file, LONGLONG size) {
    LARGE_INTEGER end;
    end.QuadPart = size;
    return calls_.setFilePointerEx(file, end, nullptr, FILE_BEGIN) && calls_.setEndOfFile(file);
  }

  // Deletes the file of the save's own that `handle` holds, if any: through the handle while
  // it is open, so that what is deleted is what was made; by its name where that fails, or
  // once it is closed.
  void removeMade(HANDLE& handle) {
    bool deleted = made_.empty();
    if (handle != INVALID_HANDLE_VALUE && !deleted) {
      FILE_DISPOSITION_INFO dispose{TRUE};
      deleted =
          calls_.setFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
    }
    closeQuietly(handle);
    if (!deleted) calls_.deleteFileW(made_.c_str());
    made_.clear();
  }

  static void closeQuietly(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  // The message of `error`, for a refusal that undo ends.
  static Look refuse(DWORD error) { return {Found::kNothing, errorText(error)}; }

  windows::FileCalls calls_;
  Road road_ = Road::kNew;
  std::wstring name_;    // the name typed
  std::wstring target_;  // the path of the file saved to, in whose folder the save's own are
  HANDLE existing_ = INVALID_HANDLE_VALUE;  // the file there, open from the check on
  BY_HANDLE_FILE_INFORMATION info_{};       // what the file there was
  HANDLE file_ = INVALID_HANDLE_VALUE;      // the file written
  HANDLE copy_ = INVALID_HANDLE_VALUE;      // the copy of a file written in place
  bool copied_ = false;                     // whether the copy is whole and on the disk
  std::wstring made_;  // the file of the save's own that is left; empty for none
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
