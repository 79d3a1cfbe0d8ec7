// The Windows side of the platform layer. Standard input and output are used through the
// system's handles, never through the C runtime's text mode, so no line end is translated.
// A console is written with WriteConsoleW and read with ReadConsoleW, converting from and to
// UTF-8; a redirected stream passes its bytes unchanged. File names and the current
// directory go through the wide API.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <array>
#include <cstring>
#include <string>

#include "platform.hpp"
#include "platform_windows.hpp"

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

}  // namespace windows

namespace {

using windows::errorText;
using windows::isKeyPress;
using windows::lastPart;
using windows::toUtf8;
using windows::writeAll;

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
      writeAll(wide.data(), wide.size(), [this](const wchar_t* at, DWORD size, DWORD* put) {
        return WriteConsoleW(handle_, at, size, put, nullptr);
      });
    } else {
      writeAll(text.data(), text.size(), [this](const char* at, DWORD size, DWORD* put) {
        return WriteFile(handle_, at, size, put, nullptr);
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

// A text that a system call writes into a buffer: `call(buffer, size)` returns the length
// written, or the size needed when the buffer is too small, and 0 when it fails. Empty when
// the call fails.
template <class Call>
std::wstring systemText(Call call) {
  const DWORD size = call(nullptr, 0);
  if (size == 0) return {};
  std::wstring text(size, L'\0');
  const DWORD n = call(text.data(), size);
  if (n == 0 || n >= size) return {};
  text.resize(n);
  return text;
}

// The full path that the system makes of `name` before it opens anything; empty when it
// cannot tell.
std::wstring fullPath(const std::wstring& name) {
  return systemText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(name.c_str(), size, buffer, nullptr);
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
std::wstring finalPath(HANDLE file) {
  return systemText([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED);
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
bool namesOpenedFile(HANDLE file, const std::wstring& name) {
  const std::wstring opened = finalPath(file);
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

// A save writes a file that this save makes: a new one under the name where there was none,
// or one beside the file that is there, in the same folder, which takes its place at commit
// in one move, so that a save that fails part way (no room, a quota, an I/O error) leaves that
// file whole. A file of several names stays one file, and is written in place, emptied first,
// as it is where no file can be made beside it (a folder that the user may not write).
class WindowsFiles : public FileApi {
 public:
  explicit WindowsFiles(const windows::FileCalls& calls) : calls_(calls) {}
  ~WindowsFiles() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  // Nothing on disk changes until every check has passed: the file is opened without being
  // truncated, what was opened is checked, and only then is the file to write made. A refusal
  // leaves an existing file as it was and deletes a file that this open made.
  SysError open(const std::string& name) override {
    // The system takes a name up to its first NUL character: a name that holds one would
    // create another file than the one typed.
    if (name.find('\0') != std::string::npos) return errorText(ERROR_INVALID_NAME);
    const int size = static_cast<int>(name.size());
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0) == 0 &&
        size > 0) {
      return errorText(ERROR_INVALID_NAME);
    }
    // Strings written to a device are lost, and strings in a hidden stream are as good as
    // lost. A name whose last part the system rewrites (it drops dots at the end: a.txt. is
    // a.txt) would put them under another name than the one reported, over another file.
    // Such names are refused like any other that names no file.
    const std::wstring wide = toWide(name);
    const std::wstring full = fullPath(wide);
    if (isDevice(wide, full) || isStream(wide) ||
        (!full.empty() && !sameName(lastPart(full), lastPart(wide)))) {
      return errorText(ERROR_INVALID_NAME);
    }
    into_.clear();
    if (const DWORD error = openUntruncated(wide)) return errorText(error);
    if (const DWORD refusal = checkOpened(wide)) return refuse(refusal);
    if (!made_.empty()) return std::nullopt;
    if (const DWORD error = openBeside()) return refuse(error);
    // The file pointer of a file just opened is at its start.
    if (into_.empty() && !calls_.setEndOfFile(file_)) return refuse(GetLastError());
    return std::nullopt;
  }

  Written write(std::string_view data) override {
    const DWORD chunk = data.size() < (1u << 30) ? static_cast<DWORD>(data.size()) : (1u << 30);
    DWORD put = 0;
    if (!calls_.writeFile(file_, data.data(), chunk, &put, nullptr)) {
      return {0, errorText(GetLastError())};
    }
    if (put == 0) return {0, errorText(ERROR_WRITE_FAULT)};
    return {put, std::nullopt};
  }

  // A handle that cannot be flushed by its nature counts as flushed.
  SysError flush() override {
    if (calls_.flushFileBuffers(file_) || GetLastError() == ERROR_INVALID_FUNCTION) {
      return std::nullopt;
    }
    return errorText(GetLastError());
  }

  SysError close() override {
    const BOOL ok = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!ok) return errorText(GetLastError());
    return std::nullopt;
  }

  // The move returns once it is on the disk; the system keeps no folder apart to flush.
  SysError commit() override {
    if (into_.empty()) return std::nullopt;
    if (!MoveFileExW(made_.c_str(), into_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return errorText(GetLastError());
    }
    made_.clear();
    return std::nullopt;
  }

  // A file that this save made is deleted through its own handle while it is open, so that
  // what is deleted is what was made; by its name where that fails, or once it is closed.
  void discard() override {
    bool deleted = made_.empty();
    if (file_ != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO dispose{TRUE};
      if (!deleted) {
        deleted = SetFileInformationByHandle(file_, FileDispositionInfo, &dispose, sizeof dispose);
      }
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
    if (!deleted) DeleteFileW(made_.c_str());
    made_.clear();
  }

  std::optional<std::string> currentDirectory() override {
    const std::wstring path =
        systemText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (path.empty()) return std::nullopt;
    return toUtf8(path);
  }

 private:
  // Opens an existing file as it is, or makes a new one; returns the system's error, or 0.
  // Only a file that this open makes is opened with the right to delete it, so that another
  // program that holds an existing file open without sharing that right does not stop the
  // save; an existing one shares that right, so that whether another program does can be
  // asked while it is open.
  DWORD openUntruncated(const std::wstring& name) {
    made_.clear();
    file_ = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      file_ = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      // The name is there and names no file, and the system makes none through it: a
      // symbolic link to nothing, under Wine. It is refused like any other name that names
      // no file.
      if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        return ERROR_INVALID_NAME;
      }
      if (file_ != INVALID_HANDLE_VALUE) made_ = name;
    }
    return file_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  }

  // The error for which the file just opened as `name` is refused, or 0 when it may be
  // written. A check that cannot be made refuses.
  DWORD checkOpened(const std::wstring& name) {
    // Whatever the name, only a file on disk counts as saved.
    if (GetFileType(file_) != FILE_TYPE_DISK) return ERROR_INVALID_NAME;
    // The system does not replace a hidden or a system file with a new one, and does not
    // open a read-only file for writing; Wine run by root opens one all the same.
    if (made_.empty()) {
      if (!GetFileInformationByHandle(file_, &info_)) return GetLastError();
      if ((info_.dwFileAttributes &
           (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) != 0) {
        return ERROR_ACCESS_DENIED;
      }
    }
    // The file system may still have stored another name than the typed one: Wine, for one,
    // stores a name too long for a Linux file system cut short.
    if (!namesOpenedFile(file_, name)) return ERROR_INVALID_NAME;
    return 0;
  }

  // Makes the file that takes the place of the existing one open as `file_`, beside it, with
  // its access list, attributes and time of creation, and leaves it open as `file_` in its
  // place; returns the error of one that cannot be made, or 0. Leaves the existing file open
  // to be written in place where none can take its place with all that it is: a file of
  // several names, an encrypted or compressed one, one that another program holds open (the
  // move at the end would fail: the probe shares only what this save's own handle needs), one
  // whose owner a new file cannot have, or one in a folder where the user may make no file.
  DWORD openBeside() {
    const std::wstring target = finalPath(file_);
    if (info_.nNumberOfLinks > 1 || target.empty() ||
        (info_.dwFileAttributes & (FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED)) != 0) {
      return 0;
    }
    const HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(probe);
    const std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
    HANDLE beside = INVALID_HANDLE_VALUE;
    std::wstring name;
    for (unsigned n = 0; beside == INVALID_HANDLE_VALUE && n < 100; ++n) {
      name = folder + L".randstr-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(n) + L".tmp";
      beside = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (beside == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (beside == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_ACCESS_DENIED ? 0 : error;
    }
    const HANDLE existing = file_;
    file_ = beside;
    made_ = name;
    const DWORD error = giveWhatItIs(existing, beside);
    if (error == 0) {
      CloseHandle(existing);
      into_ = target;
      return 0;
    }
    // The new file goes again, and the existing one is written in place where the new one
    // could not have its owner; any other failure refuses the save.
    discard();
    file_ = existing;
    return error == ERROR_INVALID_OWNER ? 0 : error;
  }

  // Gives the new file `made` what the existing file `existing` is: its access list, as it
  // is (inherited from the folder or its own, protected or not), its attributes and its time
  // of creation. Returns ERROR_INVALID_OWNER where the two have other owners, as only an
  // administrator can give a file to another user; or another error, or 0.
  DWORD giveWhatItIs(HANDLE existing, HANDLE made) const {
    constexpr SECURITY_INFORMATION kWhich = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID owner = nullptr, madeOwner = nullptr;
    PACL list = nullptr, madeList = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr, madeSecurity = nullptr;
    DWORD error = GetSecurityInfo(existing, SE_FILE_OBJECT, kWhich, &owner, nullptr, &list, nullptr,
                                  &security);
    if (error == 0) {
      error = GetSecurityInfo(made, SE_FILE_OBJECT, kWhich, &madeOwner, nullptr, &madeList, nullptr,
                              &madeSecurity);
    }
    if (error == 0 && !EqualSid(owner, madeOwner)) error = ERROR_INVALID_OWNER;
    // Set as it is, where SetSecurityInfo would work out the inherited entries anew; and only
    // where it differs, as Wine keeps an access list as the host's mode bits, which even the
    // same list set again changes.
    if (error == 0 && !sameAccess(security, list, madeSecurity, madeList) &&
        !SetKernelObjectSecurity(made, DACL_SECURITY_INFORMATION, security)) {
      error = GetLastError();
    }
    if (security != nullptr) LocalFree(security);
    if (madeSecurity != nullptr) LocalFree(madeSecurity);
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
    if (!SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic)) {
      return GetLastError();
    }
    return 0;
  }

  // Deletes the file just opened if this save made it, closes it, and returns the message of
  // `error`.
  SysError refuse(DWORD error) {
    discard();
    return errorText(error);
  }

  windows::FileCalls calls_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info_{};  // what the existing file was, when there was one
  std::wstring made_;  // the name of a file that this save made, which a failed save removes
  std::wstring into_;  // the name that the made file takes at commit; empty: it has its name
};

// Whether the program's console was made for it alone: standard input and output are that
// console, and no other process is attached to it. Run from cmd.exe or PowerShell, the shell
// is attached too, and keeps the window open after the program.
bool ownsItsConsole(HANDLE in, HANDLE out) {
  if (!isConsole(in) || !isConsole(out)) return false;
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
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
  SetConsoleCtrlHandler(endWaitOnBreak, TRUE);
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(streams_->inHandle, &record, 1, &got) && got == 1) {
    if (isKeyPress(record)) break;
  }
  SetConsoleCtrlHandler(endWaitOnBreak, FALSE);
}

std::unique_ptr<FileApi> systemFiles() { return windows::systemFiles({}); }

std::unique_ptr<FileApi> windows::systemFiles(const FileCalls& calls) {
  return std::make_unique<WindowsFiles>(calls);
}

}  // namespace platform
