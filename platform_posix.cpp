#include "platform_posix.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform.hpp"
#include "stream.hpp"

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

  // Nothing can be told to a user whose console is gone; the run goes on to its end.
  void write(std::string_view text) override {
    writeAll(text, [this](std::string_view rest) -> std::size_t {
      ssize_t put;
      do {
        put = ::write(fd_, rest.data(), rest.size());
      } while (put < 0 && retryAfter(errno, fd_, POLLOUT));
      return put > 0 ? static_cast<std::size_t>(put) : 0;
    });
  }

 private:
  int fd_;
};

std::string errorText(int error) { return std::strerror(error); }

// Only a regular file on storage counts as saved: strings written to a device or a pipe are
// lost, and so are those written to a file of the kernel's own (under /proc or /sys, say),
// which stands for a setting, not for stored bytes.
constexpr int kNotAFileOnStorage = ENOTSUP;

// The folder that holds `path`, and the last part of the path.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The calls below are made again after a signal.
template <class Call>
auto retried(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// A save goes one of three roads, which saveResults chooses: a new file made beside the name
// takes it, with no file there, or takes the place of the file there, in one rename; or the
// file there is written in place, after a copy of its bytes is made beside it. Every call is
// made relative to the folder of the file, open from the first check on, so that a name of
// any length beside it fits, and the folder is the one checked.
class PosixFiles : public SaveFileSystem {
 public:
  // A file-size limit then fails a write with EFBIG, which is reported, instead of ending the
  // run by its signal.
  explicit PosixFiles(const posix::FileCalls& calls) : calls_(calls) {
    ::signal(SIGXFSZ, SIG_IGN);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    names_ =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  ~PosixFiles() override { closeAll(); }

  Look look(const std::string& name) override {
    // The system takes a name up to its first NUL byte: a name that holds one would create
    // another file than the one typed.
    if (name.find('\0') != std::string::npos) return refuse(EINVAL);
    struct stat entry;
    if (calls_.lstat(name.c_str(), &entry) != 0) {
      if (errno != ENOENT || !openFolder(name)) return refuse(errno);
      return {Found::kNothing, std::nullopt};
    }
    if (S_ISDIR(entry.st_mode)) return refuse(EISDIR);
    // A symbolic link stays a link: the file that takes the place of its target is made in
    // the target's folder. A link to no file names no file, and is refused.
    std::string path = name;
    if (S_ISLNK(entry.st_mode)) {
      char* const resolved = ::realpath(name.c_str(), nullptr);
      if (resolved == nullptr) return refuse(errno);
      path = resolved;
      ::free(resolved);
    }
    if (!openFolder(path) || ::fstatat(folder_, base_.c_str(), &old_, 0) != 0) return refuse(errno);
    // A name that is no regular file is not even opened, so that no device sees an open.
    if (S_ISDIR(old_.st_mode)) return refuse(EISDIR);
    if (!S_ISREG(old_.st_mode)) return refuse(kNotAFileOnStorage);
    if (const int error = openExisting()) return refuse(error);
    struct statx mount;
    const bool mountPoint =
        ::statx(existing_, "", AT_EMPTY_PATH, 0, &mount) == 0 &&
        (mount.stx_attributes & mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    return {old_.st_nlink > 1 || mountPoint ? Found::kFixed : Found::kFile, std::nullopt};
  }

  Look makeBeside() override {
    const bool replacing = existing_ >= 0;
    road_ = replacing ? Road::kReplace : Road::kNew;
    fd_ = makeFile(replacing ? 0600 : 0644);
    if (fd_ < 0) return refuse(errno);
    // A folder that cannot be flushed is flushed with its file system, through this file.
    if (!folderReadable_ && (spare_ = ::dup(fd_)) < 0) return refuse(errno);
    if (!replacing) return {Found::kNothing, std::nullopt};
    const int error = copyOwnerAndAttributes();
    if (error > 0) return refuse(error);
    if (error < 0) {
      ::close(fd_);
      fd_ = -1;
      ::unlinkat(folder_, made_.c_str(), 0);
      made_.clear();
      return {Found::kFixed, std::nullopt};
    }
    return {Found::kNothing, std::nullopt};
  }

  MaybeError keepCopy() override {
    road_ = Road::kInPlace;
    // Written in place, the program's own output would mix the dialogue into the strings.
    struct stat out;
    if (::fstat(STDOUT_FILENO, &out) == 0 &&
        std::pair(out.st_dev, out.st_ino) == std::pair(old_.st_dev, old_.st_ino)) {
      return errorText(EBUSY);
    }
    if (!readable_) return errorText(EACCES);
    copy_ = makeFile(0600);
    if (copy_ < 0) return errorText(errno);
    // Capabilities that the user cannot give again are refused here, before a write takes
    // them from the file.
    if (const int error = giveCapability(copy_)) return errorText(error);
    if (const int error = copyBytes(existing_, copy_)) return errorText(error);
    if (MaybeError error = flushFile(copy_)) return error;
    if (MaybeError error = flushFolder(copy_)) return error;
    copied_ = true;
    // The copy was read from the file's start, where its offset still is.
    fd_ = ::dup(existing_);
    if (fd_ < 0) return errorText(errno);
    return std::nullopt;
  }

  Written write(std::string_view data) override {
    const ssize_t put = retried([&] { return calls_.write(fd_, data.data(), data.size()); });
    if (put > 0) return {static_cast<std::size_t>(put), std::nullopt};
    return {0, errorText(put < 0 ? errno : EIO)};
  }

  MaybeError cut(std::size_t size) override {
    if (retried([&] { return calls_.ftruncate(fd_, static_cast<off_t>(size)); }) != 0) {
      return errorText(errno);
    }
    return std::nullopt;
  }

  // A write takes a file's capabilities and set-id bits away: they are given again before
  // the flush.
  MaybeError flush() override {
    if (const int error = giveBack(fd_)) return errorText(error);
    return flushFile(fd_);
  }

  MaybeError close() override {
    // close is not retried after EINTR: on Linux the descriptor is released all the same.
    const int result = calls_.close(fd_);
    fd_ = -1;
    if (result != 0) return errorText(errno);
    return std::nullopt;
  }

  // A new name is given without replacing a file made under it in between; where the system
  // cannot rename so, a second name is made, and the first removed at the end. A file that
  // was there is exchanged with the new one, so that it can be put back until its folder is
  // on storage; a file system that cannot exchange keeps it under a second name of its own
  // for that, and one that has no second names replaces it.
  MaybeError place() override {
    const char* const made = made_.c_str();
    const char* const base = base_.c_str();
    if (road_ == Road::kNew) {
      if (calls_.renameat2(folder_, made, folder_, base, RENAME_NOREPLACE) != 0 &&
          (errno != EINVAL || calls_.linkat(folder_, made, folder_, base, 0) != 0)) {
        return errorText(errno);
      }
    } else if (calls_.renameat2(folder_, made, folder_, base, RENAME_EXCHANGE) == 0) {
      kept_ = Kept::kExchanged;
    } else if (errno != EINVAL) {
      return errorText(errno);
    } else if (MaybeError error = replaceKeeping()) {
      return error;
    }
    placed_ = true;
    // The file taken out of the name is the one that was checked, not one that another
    // program put there since, which the end of the save would remove.
    struct stat out;
    if (kept_ != Kept::kNone &&
        (::fstatat(folder_, made_.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 ||
         std::pair(out.st_dev, out.st_ino) != std::pair(old_.st_dev, old_.st_ino))) {
      return errorText(EAGAIN);
    }
    return flushFolder(spare_);
  }

  // What is left is the copy, the old file that an exchange took the place of, or the first
  // name of a file that a link gave the name (a name that a rename took is gone). Its
  // removal is put on storage too, so that no power loss brings the old bytes back beside the
  // name; where that fails, they are at worst left there.
  void finish() override {
    if (!made_.empty() && ::unlinkat(folder_, made_.c_str(), 0) == 0) {
      flushFolder(copy_ >= 0 ? copy_ : spare_);
    }
    made_.clear();
    closeAll();
  }

  // Each road is undone as far as it went. Where the old bytes cannot be put back, the file
  // that holds them stays.
  void undo() override {
    if (copied_ && !restore()) made_.clear();
    if (road_ == Road::kNew && placed_) ::unlinkat(folder_, base_.c_str(), 0);
    if (kept_ != Kept::kNone && ::renameat2(folder_, made_.c_str(), folder_, base_.c_str(),
                                            kept_ == Kept::kExchanged ? RENAME_EXCHANGE : 0) != 0) {
      made_.clear();
    }
    finish();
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
  enum class Road { kNew, kReplace, kInPlace };
  static constexpr const char* kCapability = "security.capability";

  // Opens the folder of `path` and keeps its last part; false, with errno, when it cannot be
  // opened. A folder that may be written but not read is opened as a place only, and is
  // flushed with the whole file system.
  bool openFolder(const std::string& path) {
    const std::pair<std::string, std::string> parts = splitPath(path);
    const std::string& folder = parts.first;
    base_ = parts.second;
    const auto open = [&](int flags) {
      return retried([&] { return calls_.openat(AT_FDCWD, folder.c_str(), flags, 0); });
    };
    folder_ = open(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderReadable_ = folder_ >= 0;
    if (folder_ < 0 && errno == EACCES) folder_ = open(O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder_ >= 0;
  }

  // Opens the file that is there, to be read too where it may be, and checks what was opened,
  // in case the name changed since it was looked at; returns the error that refuses it, or 0.
  // The open does not wait, in case the name became a FIFO in between; a regular file that
  // it finds under another program's lease is waited for, as any writer waits until the
  // lease is broken.
  int openExisting() {
    for (const int access : {O_RDWR, O_WRONLY}) {
      const int flags = access | O_NOCTTY | O_CLOEXEC;
      existing_ = openIn(flags | O_NONBLOCK, 0);
      if (existing_ < 0 && errno == EWOULDBLOCK) existing_ = openIn(flags, 0);
      readable_ = access == O_RDWR;
      if (existing_ >= 0 || errno != EACCES) break;
    }
    struct stat opened, folder;
    if (existing_ < 0 || ::fstat(existing_, &opened) != 0 || ::fstat(folder_, &folder) != 0) {
      return errno;
    }
    if (!S_ISREG(opened.st_mode) || !onStorage(existing_)) return kNotAFileOnStorage;
    // Another user's file in a sticky folder that others may write, such as /tmp, is not the
    // user's to save to (the system's fs.protected_regular).
    if ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        opened.st_uid != ::geteuid() && opened.st_uid != folder.st_uid) {
      return EACCES;
    }
    old_ = opened;
    // Capabilities that cannot be read could not be given back after the write takes them.
    const std::optional<std::string> capability = readAttribute(existing_, kCapability);
    if (!capability && errno != ENODATA && errno != ENOTSUP) return errno;
    capability_ = capability.value_or(std::string());
    return 0;
  }

  int openIn(int flags, mode_t mode) {
    return retried([&] { return calls_.openat(folder_, base_.c_str(), flags, mode); });
  }

  // Where a check cannot be made, the file counts as on storage: a network file system that
  // does not answer is still storage.
  bool onStorage(int fd) {
    struct statfs system;
    if (calls_.fstatfs(fd, &system) != 0) return true;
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

  // A name for a file of the save's own: .randstr- and six letters or digits, another at each
  // call (splitmix64 over a state that the clock and the process start), whatever the
  // clock's resolution.
  std::string freshName() {
    static constexpr std::string_view kLetters =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uint64_t bits = (names_ += 0x9E3779B97F4A7C15u);
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    bits ^= bits >> 31;
    std::string name = ".randstr-";
    for (int i = 0; i < 6; ++i, bits /= kLetters.size()) name += kLetters[bits % kLetters.size()];
    return name;
  }

  // Makes a file of the save's own in the folder, under a fresh name, and keeps its name;
  // returns it open to be read and written, or -1 with errno.
  int makeFile(mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = freshName();
      const int fd = retried([&] {
        return calls_.openat(folder_, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
      });
      if (fd >= 0) made_ = name;
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
  }

  // Gives the file made, `fd_`, all that the file there is: its owner, its extended
  // attributes (an access list, a security label, capabilities, a user's own) and its flags,
  // in an order in which none takes another away; its mode comes after the writes, with what
  // they take (giveBack). Returns -1 where one cannot be given for lack of a right or of
  // support, another error, or 0.
  int copyOwnerAndAttributes() {
    // A new file gets the access list that its folder gives new files: it goes, and the old
    // file's, if any, comes in its place.
    const bool given = (::fremovexattr(fd_, "system.posix_acl_access") == 0 || errno == ENODATA ||
                        errno == ENOTSUP) &&
                       calls_.fchown(fd_, old_.st_uid, old_.st_gid) == 0 &&
                       copyAttributes(existing_, fd_) && copyFlags(existing_, fd_);
    if (given) return 0;
    const int error = errno;
    return error == EPERM || error == ENOTSUP || error == EACCES ? -1 : error;
  }

  // Gives the file `to` each extended attribute of `from`. Returns false when one cannot be
  // read or given.
  bool copyAttributes(int from, int to) {
    const ssize_t size = calls_.flistxattr(from, nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENOTSUP;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = calls_.flistxattr(from, names.data(), names.size());
    if (got < 0) return false;
    names.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
      const char* const name = names.c_str() + at;
      const std::optional<std::string> value = readAttribute(from, name);
      if (!value || calls_.fsetxattr(to, name, value->data(), value->size(), 0) != 0) {
        return false;
      }
    }
    return true;
  }

  // The value of the attribute `name` of `fd`; nullopt, with errno, when it cannot be read.
  std::optional<std::string> readAttribute(int fd, const char* name) {
    const ssize_t length = calls_.fgetxattr(fd, name, nullptr, 0);
    if (length < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = calls_.fgetxattr(fd, name, value.data(), value.size());
    if (read < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(read));
    return value;
  }

  // Gives the file `to` the flags of `from` that a user may set (chattr's: no dump, no
  // access time, synchronous writes, compression...). Returns false when they cannot be read
  // or given.
  static bool copyFlags(int from, int to) {
    int flags = 0, made = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0) return errno == ENOTTY || errno == ENOTSUP;
    if ((flags & FS_FL_USER_MODIFIABLE) == 0) return true;
    if (::ioctl(to, FS_IOC_GETFLAGS, &made) != 0) return false;
    made = (made & ~FS_FL_USER_MODIFIABLE) | (flags & FS_FL_USER_MODIFIABLE);
    return ::ioctl(to, FS_IOC_SETFLAGS, &made) == 0;
  }

  // Writes all the bytes of `from` to `to`, each at its place; returns the error or 0.
  int copyBytes(int from, int to) {
    std::array<char, 1 << 16> buffer;
    for (off_t at = 0;;) {
      const ssize_t got =
          retried([&] { return calls_.pread(from, buffer.data(), buffer.size(), at); });
      if (got <= 0) return got < 0 ? errno : 0;
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
      const bool whole = writeAll(bytes, [&](std::string_view rest) -> std::size_t {
        const ssize_t put = retried([&] { return calls_.write(to, rest.data(), rest.size()); });
        if (put == 0) errno = EIO;
        return put > 0 ? static_cast<std::size_t>(put) : 0;
      });
      if (!whole) return errno;
      at += got;
    }
  }

  // Puts the copy's bytes back into the file written in place, cut where they end, on
  // storage, with the capabilities that the writes took; false when any of it fails.
  bool restore() {
    return ::lseek(existing_, 0, SEEK_SET) == 0 && copyBytes(copy_, existing_) == 0 &&
           calls_.ftruncate(existing_, old_.st_size) == 0 && giveBack(existing_) == 0 &&
           !flushFile(existing_);
  }

  // Gives `fd` what a write by a user without the right to keep them takes from the file
  // that was there: its set-id bits, and its capabilities. Returns the error or 0.
  int giveBack(int fd) {
    if (road_ == Road::kNew) return 0;
    struct stat now;
    if (::fstat(fd, &now) != 0) return errno;
    if ((now.st_mode & 07777) != (old_.st_mode & 07777) &&
        ::fchmod(fd, old_.st_mode & 07777) != 0) {
      return errno;
    }
    return giveCapability(fd);
  }

  // Gives `fd` the capabilities of the file that was there, if it had any; returns the error
  // or 0.
  int giveCapability(int fd) {
    if (capability_.empty()) return 0;
    return calls_.fsetxattr(fd, kCapability, capability_.data(), capability_.size(), 0) == 0
               ? 0
               : errno;
  }

  // Gives the made file the name in place of the file there, which keeps a second name of
  // the save's own as made_; on a file system without second names, it is replaced.
  MaybeError replaceKeeping() {
    std::string second;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      second = freshName();
      error = calls_.linkat(folder_, base_.c_str(), folder_, second.c_str(), 0) == 0 ? 0 : errno;
    }
    if (error != 0 && error != EPERM && error != ENOTSUP) return errorText(error);
    if (calls_.renameat2(folder_, made_.c_str(), folder_, base_.c_str(), 0) != 0) {
      const int failed = errno;
      if (error == 0) ::unlinkat(folder_, second.c_str(), 0);
      return errorText(failed);
    }
    made_ = error == 0 ? second : std::string();
    if (error == 0) kept_ = Kept::kLinked;
    return std::nullopt;
  }

  // A descriptor that cannot be flushed by its nature (some special file systems) counts as
  // flushed.
  MaybeError flushFile(int fd) {
    if (retried([&] { return calls_.fsync(fd); }) == 0 || errno == EINVAL || errno == ENOTSUP) {
      return std::nullopt;
    }
    return errorText(errno);
  }

  // A name that this save made or changed survives a power loss only once its folder is on
  // storage too; a folder that cannot be read to be flushed is flushed with its whole file
  // system, through `inFolder`, a file of the save's own in it.
  MaybeError flushFolder(int inFolder) {
    if (folderReadable_) return flushFile(folder_);
    if (retried([&] { return calls_.syncfs(inFolder); }) != 0) return errorText(errno);
    return std::nullopt;
  }

  // Keeps the message of `error`, for a refusal that undo ends.
  Look refuse(int error) { return {Found::kNothing, errorText(error)}; }

  void closeAll() {
    for (int* fd : {&fd_, &existing_, &copy_, &spare_, &folder_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  posix::FileCalls calls_;
  std::uint64_t names_;  // the state from which fresh names are drawn
  Road road_ = Road::kNew;
  int folder_ = -1;             // the folder of the file saved to
  bool folderReadable_ = true;  // false: open as a place only, which cannot be flushed
  std::string base_;            // the last part of the file's name, in the folder
  int existing_ = -1;           // the file that was there
  bool readable_ = false;       // whether existing_ can be read
  struct stat old_ {};          // what the file that was there was
  std::string capability_;      // its capabilities, which a write takes away; empty for none
  int fd_ = -1;                 // the file written
  int copy_ = -1;               // the copy of a file written in place
  bool copied_ = false;         // whether the copy is whole and on storage
  int spare_ = -1;              // a file of the save's own, to flush the file system through
  std::string made_;            // a file of the save's own in the folder; empty for none
  bool placed_ = false;         // whether the file made has taken the name
  // How made_ names the old file once the new one has its name, to be put back on a failure.
  enum class Kept { kNone, kExchanged, kLinked } kept_ = Kept::kNone;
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

std::unique_ptr<SaveFileSystem> systemFiles() { return posix::systemFiles({}); }

std::unique_ptr<SaveFileSystem> posix::systemFiles(const FileCalls& calls) {
  return std::make_unique<PosixFiles>(calls);
}

int posix::FileCalls::openAt(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}

}  // namespace platform
