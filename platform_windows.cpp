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
class HandleInput : public std::streambuf {
 public:
  explicit HandleInput(HANDLE handle) : handle_(handle), console_(isConsole(handle)) {}

 protected:
  int_type underflow() override {
    if (ended_) return traits_type::eof();
    const std::size_t got = console_ ? readConsole() : readBytes();
    if (got == 0) {
      ended_ = true;
      return traits_type::eof();
    }
    setg(bytes_.data(), bytes_.data(), bytes_.data() + got);
    return traits_type::to_int_type(bytes_[0]);
  }

 private:
  std::size_t readBytes() {
    DWORD got = 0;
    // A broken pipe, like any other read error, ends the input.
    if (!ReadFile(handle_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr)) {
      return 0;
    }
    return got;
  }

  std::size_t readConsole() {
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
    const std::string text = toUtf8(std::wstring_view(wide.data(), count));
    if (text.empty()) return readConsole();
    bytes_.assign(text.begin(), text.end());
    return bytes_.size();
  }

  static constexpr DWORD kWideChunk = 4096;
  HANDLE handle_;
  bool console_;
  bool ended_ = false;
  wchar_t pendingHigh_ = 0;
  std::string bytes_ = std::string(1 << 16, '\0');
};

// Standard output: UTF-8 shown as text on a console, or bytes to a redirected stream.
class HandleOutput : public std::streambuf {
 public:
  explicit HandleOutput(HANDLE handle) : handle_(handle), console_(isConsole(handle)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~HandleOutput() override { sync(); }

 protected:
  int_type overflow(int_type ch) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) sputc(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }

  int sync() override {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    // On a console a character cut by the end of the buffer waits for its remaining bytes.
    const std::size_t ready = console_ ? completeUtf8(size) : size;
    const bool ok = console_ ? writeConsole(ready) : writeBytes(ready);
    const std::size_t kept = size - ready;
    std::copy(buffer_.data() + ready, buffer_.data() + size, buffer_.data());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(kept));
    return ok ? 0 : -1;
  }

 private:
  // Length of the longest front of the buffer that does not end inside a UTF-8 sequence.
  std::size_t completeUtf8(std::size_t size) const {
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
      const auto b = static_cast<unsigned char>(buffer_[size - back]);
      if (b < 0x80) return size;
      if (b >= 0xC0) {
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return need > back ? size - back : size;
      }
    }
    return size;
  }

  bool writeBytes(std::size_t size) {
    const char* at = buffer_.data();
    while (size > 0) {
      DWORD put = 0;
      if (!WriteFile(handle_, at, static_cast<DWORD>(size), &put, nullptr) || put == 0) {
        return false;
      }
      at += put;
      size -= put;
    }
    return true;
  }

  bool writeConsole(std::size_t size) {
    const std::wstring wide = toWide(std::string_view(buffer_.data(), size));
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD put = 0;
      if (!WriteConsoleW(handle_, at, static_cast<DWORD>(left), &put, nullptr) || put == 0) {
        return false;
      }
      at += put;
      left -= put;
    }
    return true;
  }

  HANDLE handle_;
  bool console_;
  std::array<char, 1 << 16> buffer_;
};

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
    file_ = CreateFileW(toWide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return errorText(GetLastError());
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
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring path(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, path.data());
    if (n == 0 || n >= size) return std::nullopt;
    path.resize(n);
    return toUtf8(path);
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace

struct Console::Streams {
  HandleInput input{GetStdHandle(STD_INPUT_HANDLE)};
  HandleOutput output{GetStdHandle(STD_OUTPUT_HANDLE)};
};

Console::Console() : streams_(std::make_unique<Streams>()) {}
Console::~Console() = default;
std::streambuf& Console::input() { return streams_->input; }
std::streambuf& Console::output() { return streams_->output; }

std::unique_ptr<FileApi> systemFiles() { return std::make_unique<WindowsFiles>(); }

}  // namespace platform
