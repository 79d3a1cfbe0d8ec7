#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "platform.hpp"

namespace platform {
namespace {

// Reads a file descriptor through a buffer of its own.
class FdInput : public std::streambuf {
 public:
  explicit FdInput(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    // A read error ends the input just as its end does: there is nothing more to answer.
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  std::array<char, 1 << 16> buffer_;
};

// Writes a file descriptor through a buffer of its own, retrying partial writes.
class FdOutput : public std::streambuf {
 public:
  explicit FdOutput(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~FdOutput() override { sync(); }

 protected:
  int_type overflow(int_type ch) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) sputc(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }

  int sync() override {
    const char* at = pbase();
    while (at < pptr()) {
      const ssize_t put = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return -1;
      }
      at += put;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
  }

 private:
  int fd_;
  std::array<char, 1 << 16> buffer_;
};

std::string errorText(int error) { return std::strerror(error); }

class PosixFiles : public FileApi {
 public:
  ~PosixFiles() override {
    if (fd_ >= 0) ::close(fd_);
  }

  SysError open(const std::string& name) override {
    // The system takes a name up to its first NUL byte: a name that holds one would create
    // another file than the one typed.
    if (name.find('\0') != std::string::npos) return errorText(EINVAL);
    do {
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return errorText(errno);
    return std::nullopt;
  }

  Written write(std::string_view data) override {
    for (;;) {
      const ssize_t put = ::write(fd_, data.data(), data.size());
      if (put > 0) return {static_cast<std::size_t>(put), std::nullopt};
      if (put < 0 && errno == EINTR) continue;
      return {0, errorText(put < 0 ? errno : EIO)};
    }
  }

  SysError close() override {
    // close is not retried after EINTR: on Linux the descriptor is released all the same.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return errorText(errno);
    return std::nullopt;
  }

  std::optional<std::string> currentDirectory() override {
    std::string path(256, '\0');
    for (;;) {
      if (::getcwd(path.data(), path.size()) != nullptr) {
        path.resize(std::strlen(path.c_str()));
        return path;
      }
      if (errno != ERANGE) return std::nullopt;
      path.resize(path.size() * 2);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

struct Console::Streams {
  FdInput input{STDIN_FILENO};
  FdOutput output{STDOUT_FILENO};
};

Console::Console() : streams_(std::make_unique<Streams>()) {}
Console::~Console() = default;
std::streambuf& Console::input() { return streams_->input; }
std::streambuf& Console::output() { return streams_->output; }

std::unique_ptr<FileApi> systemFiles() { return std::make_unique<PosixFiles>(); }

}  // namespace platform
