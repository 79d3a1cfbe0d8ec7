#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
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
// (some special file systems) counts as flushed.
SysError flushToStorage(int fd) {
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

// Opens `name` for writing with the further `flags`, again after a signal. A terminal never
// becomes the program's own.
int openFile(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Gives the file `to` each extended attribute of `from`: its access list, its security label,
// a user's own. Returns false when one cannot be read or given.
bool copyAttributes(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return size == 0 || errno == ENOTSUP;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  names.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* const name = names.c_str() + at;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) return false;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
    if (read < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0)
      return false;
  }
  return true;
}

// Only a regular file on storage counts as saved: strings written to a device or a pipe are
// lost, and so are those written to a file of the kernel's own (under /proc or /sys, say),
// which stands for a setting, not for stored bytes.
constexpr int kNoFile = ENOTSUP;

bool onStorage(int fd) {
  struct statfs system;
  if (::fstatfs(fd, &system) != 0) return true;
  switch (system.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
      return false;
    default:
      return true;
  }
}

// Gives the file `to` the flags of `from` that a user may set (chattr's: no dump, no access
// time, synchronous writes, compression...). Returns false when they cannot be read or given.
bool copyFlags(int from, int to) {
  int flags = 0, made = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0) return errno == ENOTTY || errno == ENOTSUP;
  if ((flags & FS_FL_USER_MODIFIABLE) == 0) return true;
  if (::ioctl(to, FS_IOC_GETFLAGS, &made) != 0) return false;
  made = (made & ~FS_FL_USER_MODIFIABLE) | (flags & FS_FL_USER_MODIFIABLE);
  return ::ioctl(to, FS_IOC_SETFLAGS, &made) == 0;
}

// A save writes a file that this save makes: a new one under the name where there was none,
// or one beside the file that is there, in the same folder, which takes its place at commit
// in one rename, so that a save that fails part way (no room, a quota, a file-size limit, an
// I/O error) leaves that file whole. Where a new file cannot take the place of the old one
// with all that the old one is (another name of it, its owner, its access list) or cannot be
// made at all (a folder that the user may not write), the file is written in place, emptied
// first, as a rename cannot do that.
class PosixFiles : public FileApi {
 public:
  // A file-size limit then fails a write with EFBIG, which is reported, instead of ending the
  // run by its signal.
  PosixFiles() { ::signal(SIGXFSZ, SIG_IGN); }
  ~PosixFiles() override {
    if (fd_ >= 0) ::close(fd_);
  }

  SysError open(const std::string& name) override {
    // The system takes a name up to its first NUL byte: a name that holds one would create
    // another file than the one typed.
    if (name.find('\0') != std::string::npos) return errorText(EINVAL);
    made_.clear();
    into_.clear();
    folder_.clear();
    fd_ = openFile(name, O_CREAT | O_EXCL);
    if (fd_ >= 0) {
      made_ = name;
      folder_ = folderOf(name);
      return std::nullopt;
    }
    if (errno != EEXIST) return errorText(errno);
    return openOver(name);
  }

  Written write(std::string_view data) override {
    for (;;) {
      const ssize_t put = ::write(fd_, data.data(), data.size());
      if (put > 0) return {static_cast<std::size_t>(put), std::nullopt};
      if (put < 0 && errno == EINTR) continue;
      return {0, errorText(put < 0 ? errno : EIO)};
    }
  }

  SysError flush() override { return flushToStorage(fd_); }

  SysError close() override {
    // close is not retried after EINTR: on Linux the descriptor is released all the same.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return errorText(errno);
    return std::nullopt;
  }

  // A name that this save made, or gave a file through a rename, survives a crash only once
  // its folder is flushed too. A folder that cannot be opened for that, for whatever reason
  // (one that may be written but not read, for one), is left as it is: the file itself is on
  // storage. Once the rename is done, the file under the name is the new one: a failure of
  // the flush that follows is reported, and leaves it there.
  SysError commit() override {
    if (!into_.empty()) {
      if (::rename(made_.c_str(), into_.c_str()) != 0) return errorText(errno);
      made_.clear();
    }
    if (folder_.empty()) return std::nullopt;
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    SysError error = flushToStorage(folder);
    ::close(folder);
    return error;
  }

  // The removal of what this save made is all that is left to do; where the system refuses
  // it, nothing more can be.
  void discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!made_.empty()) ::unlink(made_.c_str());
    made_.clear();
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
  // Opens the existing `name` to check it, and the file that is to take its place.
  SysError openOver(const std::string& name) {
    // A symbolic link to no file names no file, and is refused as Windows refuses it; a name
    // that is no regular file is not even opened, so that no device sees an open.
    struct stat file;
    if (::stat(name.c_str(), &file) != 0) return errorText(errno);
    if (!S_ISREG(file.st_mode) && !S_ISDIR(file.st_mode)) return errorText(kNoFile);
    // The open keeps O_CREAT, with which the system refuses a file of another user in a
    // sticky folder such as /tmp (fs.protected_regular); its error is the one reported, as it
    // tells whether the user may write the file. A folder gives EISDIR. The open does not
    // wait, in case the name became a FIFO in between; a regular file that it finds under
    // another program's lease is waited for, as any writer waits until the lease is broken.
    fd_ = openFile(name, O_CREAT | O_NONBLOCK);
    if (fd_ < 0 && errno == EWOULDBLOCK) fd_ = openFile(name, O_CREAT);
    if (fd_ < 0) return errorText(errno);
    // What was opened is checked again, in case the name changed in between.
    if (::fstat(fd_, &file) != 0) return refuse(errno);
    if (!S_ISREG(file.st_mode) || !onStorage(fd_)) return refuse(kNoFile);
    if (const int error = openBeside(name, file)) return refuse(error);
    if (into_.empty() && ::ftruncate(fd_, 0) != 0) return refuse(errno);
    return std::nullopt;
  }

  // Makes the file that takes the place of `name`, which is `file`, beside it, with its
  // extended attributes, flags, owner and mode, and leaves it open as `fd_`. Leaves `name`
  // open as `fd_` to be written in place where no file can take its place with all that it
  // is: a file of several names, a mount point, one whose owner, attributes or flags a new
  // file cannot get, or one in a folder where the user may make no file. Returns the error of
  // a file that cannot be made for lack of room or another fault, or 0.
  int openBeside(const std::string& name, const struct stat& file) {
    struct statx mount;
    if (file.st_nlink > 1 ||
        (::statx(fd_, "", AT_EMPTY_PATH, 0, &mount) == 0 &&
         (mount.stx_attributes & mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)) {
      return 0;
    }
    // A symbolic link stays a link: the file that takes the place of its target is made in
    // the target's folder.
    std::string path = name;
    struct stat link;
    if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* const resolved = ::realpath(name.c_str(), nullptr);
      if (resolved == nullptr) return 0;
      path = resolved;
      ::free(resolved);
    }
    std::string beside = folderOf(path) + "/.randstr-XXXXXX";
    const int fd = ::mkostemp(beside.data(), O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG ? 0
                                                                                          : error;
    }
    // A new file gets the access list that its folder gives new files: it goes, and the old
    // file's, if any, comes in its place. The attributes are given while the user still owns the
    // new file; only root may give it to another user, and a user only the groups that the user is
    // in.
    const bool given = (::fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA ||
                        errno == ENOTSUP) &&
                       copyAttributes(fd_, fd) && copyFlags(fd_, fd) &&
                       ::fchown(fd, file.st_uid, file.st_gid) == 0;
    if (!given || ::fchmod(fd, file.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(beside.c_str());
      return !given && (error == EPERM || error == ENOTSUP || error == EACCES) ? 0 : error;
    }
    ::close(fd_);
    fd_ = fd;
    made_ = beside;
    into_ = path;
    folder_ = folderOf(path);
    return 0;
  }

  // Gives up the open and returns the message of `error`.
  SysError refuse(int error) {
    discard();
    return errorText(error);
  }

  int fd_ = -1;
  std::string made_;    // a file that this save made, which a failed save removes
  std::string into_;    // the name that the made file takes at commit; empty: it has its name
  std::string folder_;  // the folder flushed at commit; empty when the save made no name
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
