// The Windows side of the platform layer. Standard input and output are used through the
// system's handles, never through the C runtime's text mode, so no line end is translated.
// A console is written with WriteConsoleW and read with ReadConsoleW, converting from and to
// UTF-8; a redirected stream passes its bytes unchanged. File names and the current
// directory go through the wide API.
#include <windows.h>

#include <array>
#include <string>

#include "platform.hpp"

namespace platform {
namespace {

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

// The system's message for `code`, without the line end that Windows puts after it.
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n > 0 ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return toUtf8(message);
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
    for (;;) {
      std::array<wchar_t, kWideChunk + 1> wide;
      std::size_t count = 0;
      if (pendingHigh_ != 0) wide[count++] = pendingHigh_;
      pendingHigh_ = 0;
      DWORD got = 0;
      if (!ReadConsoleW(handle_, wide.data() + count, kWideChunk, &got, nullptr) || got == 0) {
        return 0;
      }
      // Ctrl+Z at the start of a line is the console's end of input.
      if (wide[count] == 0x1A) return 0;
      count += got;
      // A surrogate pair split between two reads is completed by the next one.
      if (wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF) pendingHigh_ = wide[--count];
      bytes_ = toUtf8(std::wstring_view(wide.data(), count));
      if (!bytes_.empty()) return bytes_.size();
    }
  }

  static constexpr DWORD kWideChunk = 4096;
  HANDLE handle_;
  bool console_;
  wchar_t pendingHigh_ = 0;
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
  template <class Unit, class Call>
  static void writeAll(const Unit* at, std::size_t size, Call call) {
    while (size > 0) {
      DWORD put = 0;
      if (!call(at, static_cast<DWORD>(size), &put) || put == 0) return;
      at += put;
      size -= put;
    }
  }

  HANDLE handle_;
  bool console_;
};

// The last part of a path: what follows its last separator, or the colon of a leading drive
// letter (C:x.txt is the file x.txt in the current folder of drive C).
std::wstring_view lastPart(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  std::size_t from = separator == std::wstring_view::npos ? 0 : separator + 1;
  const auto isLetter = [](wchar_t ch) { return (ch | 0x20) >= L'a' && (ch | 0x20) <= L'z'; };
  if (from == 0 && path.size() >= 2 && isLetter(path[0]) && path[1] == L':') from = 2;
  return path.substr(from);
}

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

// Whether the system resolves the name to `full`, a device. A DOS device name such as nul,
// or on Windows 10 and earlier also com1.txt or sub\aux, resolves to a path under \\.\, as
// does a name typed as a device path; CONIN$ and CONOUT$ open the console.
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

// The short (8.3) form of `path`, or empty when it has none.
std::wstring shortPath(const std::wstring& path) {
  return systemText(
      [&](wchar_t* buffer, DWORD size) { return GetShortPathNameW(path.c_str(), buffer, size); });
}

class WindowsFiles : public FileApi {
 public:
  ~WindowsFiles() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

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
    file_ = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return errorText(GetLastError());
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    // Whatever the name, only a file on disk counts as saved.
    if (GetFileType(file_) != FILE_TYPE_DISK) return closeRefused({});
    // The file system may still store another name than the typed one, for example one cut
    // short to the length that it holds. The typed short (8.3) name of a file names it too.
    const std::wstring opened = finalPath(file_);
    if (!opened.empty() && !sameName(lastPart(opened), lastPart(wide)) &&
        !sameName(lastPart(shortPath(opened)), lastPart(wide))) {
      return closeRefused(created ? opened : std::wstring());
    }
    return std::nullopt;
  }

  Written write(std::string_view data) override {
    const DWORD chunk = data.size() < (1u << 30) ? static_cast<DWORD>(data.size()) : (1u << 30);
    DWORD put = 0;
    if (!WriteFile(file_, data.data(), chunk, &put, nullptr)) return {0, errorText(GetLastError())};
    if (put == 0) return {0, errorText(ERROR_WRITE_FAULT)};
    return {put, std::nullopt};
  }

  SysError close() override {
    const BOOL ok = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!ok) return errorText(GetLastError());
    return std::nullopt;
  }

  std::optional<std::string> currentDirectory() override {
    const std::wstring path =
        systemText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (path.empty()) return std::nullopt;
    return toUtf8(path);
  }

 private:
  // Closes the file just opened, deletes `made` unless it is empty, and reports the name as
  // one that names no file.
  SysError closeRefused(const std::wstring& made) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!made.empty()) DeleteFileW(made.c_str());
    return errorText(ERROR_INVALID_NAME);
  }

  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Whether the program's console was made for it alone: standard input and output are that
// console, and no other process is attached to it. Run from cmd.exe or PowerShell, the shell
// is attached too, and keeps the window open after the program.
bool ownsItsConsole(HANDLE in, HANDLE out) {
  if (!isConsole(in) || !isConsole(out)) return false;
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

// Whether a key event is a key pressed that counts: Shift, Ctrl, Alt and the lock keys alone
// do not.
bool isKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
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
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(streams_->inHandle, &record, 1, &got) && got == 1) {
    if (isKeyPress(record)) return;
  }
}

std::unique_ptr<FileApi> systemFiles() { return std::make_unique<WindowsFiles>(); }

}  // namespace platform
