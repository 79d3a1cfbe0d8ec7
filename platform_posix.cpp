#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "platform.hpp"

namespace platform {
namespace {

// Whether a call on `fd` that failed with `error` is to be made again: after a signal, or
// when the descriptor is non-blocking and not yet ready, once poll says that it is. A parent
// may hand over a non-blocking descriptor (one that it shares with others); its EAGAIN means
// "not now", neither the end of the input nor an output that nobody reads.
bool retryAfter(int error, int fd, short events) {
  if (error == EINTR) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd ready{fd, events, 0};
  int result;
  do {
    result = ::poll(&ready, 1, -1);
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

// Reads a file descriptor through a buffer of its own.
class FdInput : public ByteSource {
 public:
  explicit FdInput(int fd) : fd_(fd) {}

 protected:
  bool refill() override {
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && retryAfter(errno, fd_, POLLIN));
    // A read error ends the input just as its end does: there is nothing more to answer.
    if (got <= 0) return false;
    setBuffer(buffer_.data(), buffer_.data() + got);
    return true;
  }

 private:
  int fd_;
  std::array<char, 1 << 16> buffer_;
};

// Writes each text to a file descriptor at once, retrying partial writes.
class FdOutput : public TextSink {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}

  void write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t put = ::write(fd_, text.data(), text.size());
      if (put < 0 && retryAfter(errno, fd_, POLLOUT)) continue;
      // Nothing can be told to a user whose console is gone; the run goes on to its end.
      if (put <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(put));
    }
  }

 private:
  int fd_;
};

std::string errorText(int error) { return std::strerror(error); }

// Puts what was written to `fd` on storage. A descriptor that cannot be flushed by its nature
// (a pipe, a character device, some special file systems) counts as flushed.
SysError sync(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EINVAL || errno == ENOTSUP) return std::nullopt;
  return errorText(errno);
}

// The folder that holds the file `name`.
std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Whether `name` is a symbolic link to no file.
bool pointsNowhere(const std::string& name) {
  struct stat info;
  return ::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
         ::stat(name.c_str(), &info) != 0 && errno == ENOENT;
}

// The path of the file open as `fd`, as the system names it; where /proc is missing, the
// name `name` that it was opened by with every symbolic link followed, or that name itself.
std::string pathOf(int fd, const std::string& name) {
  std::string path(4096, '\0');
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = ::readlink(link.c_str(), path.data(), path.size());
  if (got > 0 && static_cast<std::size_t>(got) < path.size() && path[0] == '/') {
    path.resize(static_cast<std::size_t>(got));
    return path;
  }
  char* const resolved = ::realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return name;
  path = resolved;
  ::free(resolved);
  return path;
}

// Opens `name` for writing with the further `flags`, again after a signal.
int openFile(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixFiles : public FileApi {
 public:
  ~PosixFiles() override {
    if (fd_ >= 0) ::close(fd_);
  }

  SysError open(const std::string& name) override {
    // The system takes a name up to its first NUL byte: a name that holds one would create
    // another file than the one typed.
    if (name.find('\0') != std::string::npos) return errorText(EINVAL);
    // A file that this open makes is told apart, so that its name can be flushed too. For
    // any name that exists the open that follows is the one that creates or truncates, and
    // its error is the one reported; it keeps O_CREAT, with which the system refuses a file
    // or FIFO of another user in a sticky folder such as /tmp (fs.protected_regular). A
    // symbolic link to no file makes its target, and the target's folder is the one flushed.
    folder_.clear();
    fd_ = openFile(name, O_CREAT | O_EXCL);
    if (fd_ >= 0) {
      folder_ = folderOf(name);
    } else if (errno == EEXIST) {
      const bool linkToNothing = pointsNowhere(name);
      fd_ = openFile(name, O_CREAT | O_TRUNC);
      if (fd_ >= 0 && linkToNothing) folder_ = folderOf(pathOf(fd_, name));
    }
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

  // The name of a file that this save made survives a crash only once its folder is flushed
  // too. A folder that cannot be opened for that, for whatever reason (one that may be written
  // but not read, for one), is left as it is: the file itself is on storage.
  SysError flush() override {
    if (SysError error = sync(fd_)) return error;
    if (folder_.empty()) return std::nullopt;
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    SysError error = sync(folder);
    ::close(folder);
    return error;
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
  std::string folder_;  // the folder of the file that this save made; empty when it made none
};

}  // namespace

struct Console::Streams {
  FdInput input{STDIN_FILENO};
  FdOutput output{STDOUT_FILENO};
};

// Made without value-initialisation, so that the input buffer is not cleared for nothing.
// A write to a pipe that nobody reads any more must fail like any other write to the console
// and be ignored, not end the run by its signal before the strings are saved.
Console::Console() : streams_(new Streams) { ::signal(SIGPIPE, SIG_IGN); }
Console::~Console() = default;
ByteSource& Console::input() { return streams_->input; }
TextSink& Console::output() { return streams_->output; }
// Linux programs do not wait at their end: a terminal started for the program alone
// (x-terminal-emulator -e randstr) closes with it, as with any other program; a user who
// wants to read the strings there starts the program from a shell, or saves them.
void Console::holdUntilKey() {}

std::unique_ptr<FileApi> systemFiles() { return std::make_unique<PosixFiles>(); }

}  // namespace platform
