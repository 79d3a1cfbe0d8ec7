#include "platform_linux.hpp"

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
#include <tuple>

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

using File = SaveFileSystem::File;

// Only a regular file on storage counts as saved: strings written to a device or a pipe are
// lost, and so are those written to a file of the kernel's own (under /proc or /sys, say),
// which stands for a setting, not for stored bytes.
constexpr int kNotAFileOnStorage = ENOTSUP;

// The answers that mean "this file system has no such thing" (EOPNOTSUPP is ENOTSUP on
// Linux): FUSE answers an ioctl it does not know, or flags of a rename that libfuse 2 does
// not pass on, with EINVAL.
bool hasNoSuchThing(int error) {
  switch (error) {
    case ENOTSUP:
    case ENOSYS:
    case ENOTTY:
    case EINVAL:
      return true;
    default:
      return false;
  }
}

// A failed call's error, as the save reads it.
Status failure(int error, bool unsupported = false) {
  CallError::Kind kind = CallError::Kind::kFailed;
  if (unsupported) {
    kind = CallError::Kind::kUnsupported;
  } else if (error == EEXIST) {
    kind = CallError::Kind::kExists;
  }
  return CallError{kind, errorText(error)};
}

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

// A call of `calls`, made again after a signal.
template <class Call, class... Arguments>
auto again(Call call, Arguments... arguments) {
  return retried([&] { return call(arguments...); });
}

// Which file a stat describes.
struct Identity {
  dev_t device;
  ino_t number;
  bool operator==(const Identity&) const = default;
};
Identity identityOf(const struct stat& entry) { return {entry.st_dev, entry.st_ino}; }

// The calls of a save on Linux. Every call is made relative to the folder of the file, open
// from the first check on, so that a name of any length beside it fits, and the folder is the
// one checked.
class LinuxFiles : public SaveFileSystem {
 public:
  // A file-size limit then fails a write with EFBIG, which is reported, instead of ending the
  // run by its signal.
  explicit LinuxFiles(const linuxfs::FileCalls& calls) : calls_(calls) {
    ::signal(SIGXFSZ, SIG_IGN);
  }
  ~LinuxFiles() override { release(); }

  Look look(const std::string& name) override {
    struct stat entry;
    if (retried([&] { return calls_.lstat(name.c_str(), &entry); }) != 0) {
      if (errno != ENOENT || !openFolder(name)) return refuse(errno);
      return {};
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
    if (!openFolder(path) || statIn(base_, old_, 0) != 0) return refuse(errno);
    // A name that is no regular file is not even opened, so that no device sees an open.
    if (S_ISDIR(old_.st_mode)) return refuse(EISDIR);
    if (!S_ISREG(old_.st_mode)) return refuse(kNotAFileOnStorage);
    if (const int error = openExisting()) return refuse(error);
    identity_[index(File::kThere)] = identityOf(old_);
    // A kernel older than statx (4.11) cannot tell a mount point; one that can and fails to
    // refuses, as a mount point cannot be replaced.
    struct statx mount {};
    if (again(calls_.statx, fd(File::kThere), "", AT_EMPTY_PATH, 0, &mount) != 0 &&
        !hasNoSuchThing(errno)) {
      return refuse(errno);
    }
    const bool mountPoint =
        (mount.stx_attributes & mount.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    return {mountPoint ? Found::kFixed : Found::kFile, old_.st_nlink,
            static_cast<std::uint64_t>(old_.st_size), std::nullopt};
  }

  // A file made for a file there is the user's alone until its writes are done, when it gets
  // that file's mode (flush). The first file made stays open to the end of the save: a
  // folder that cannot be read is flushed with its file system through it, and a file
  // system that numbers a file anew once nobody holds it (FAT and exFAT through FUSE) keeps
  // the number by which the save knows the file written after it is closed.
  Status make(File which, const std::string& own) override {
    const mode_t mode = which == File::kWritten && !there() ? 0644 : 0600;
    const int made = again(calls_.openat, folder_, own.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (made < 0) return failure(errno);
    fd(which) = made;
    struct stat entry;
    if (again(calls_.fstat, made, &entry) != 0) return failure(errno);
    identity_[index(which)] = identityOf(entry);
    made_ = entry;
    if (pin_ < 0 && (pin_ = again(calls_.dup, made)) < 0) return failure(errno);
    return std::nullopt;
  }

  // The owner, the extended attributes (an access list, a security label, capabilities, a
  // user's own) and the flags, in an order in which none takes another away; the mode comes
  // after the writes, with what they take (flush).
  Status giveWhatItIs() override {
    const int made = fd(File::kWritten);
    // A new file gets the access list that its folder gives new files: it goes, and the old
    // file's, if any, comes in its place.
    int error = 0;
    if (again(calls_.fremovexattr, made, "system.posix_acl_access") != 0 && errno != ENODATA &&
        !hasNoSuchThing(errno)) {
      error = errno;
    } else if (again(calls_.fchown, made, old_.st_uid, old_.st_gid) != 0 &&
               !(hasNoSuchThing(errno) && made_.st_uid == old_.st_uid &&
                 made_.st_gid == old_.st_gid)) {
      // A file system without owners (FAT through FUSE) gives every file the same one.
      error = errno;
    } else {
      error = copyAttributes(fd(File::kThere), made);
      if (error == 0) error = copyFlags(fd(File::kThere), made);
    }
    if (error == 0) return std::nullopt;
    // Where a right or the file system's support is lacking, the file is written in place.
    return failure(error, error == EPERM || error == EACCES || hasNoSuchThing(error));
  }

  // Written in place, the program's own output would mix the dialogue into the strings; an
  // output that cannot be told apart may be the file. A closed output is no file.
  Status copyable() override {
    struct stat out;
    if (again(calls_.fstat, STDOUT_FILENO, &out) != 0) {
      if (errno != EBADF) return failure(errno);
    } else if (identityOf(out) == identityOf(old_)) {
      return failure(EBUSY);
    }
    if (!readable_) return failure(EACCES);
    // A write by a user who may not give them back takes a file's set-user-ID bit, and its
    // set-group-ID bit where its group may run it: another user's such file is not written.
    const bool setId = (old_.st_mode & S_ISUID) != 0 ||
                       (old_.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
    if (setId && ::geteuid() != 0 && ::geteuid() != old_.st_uid) return failure(EPERM);
    return std::nullopt;
  }

  // The file there shares its position with the descriptor made, at its start still: the
  // copy was read at offsets.
  Status reopenThere() override {
    fd(File::kWritten) = again(calls_.dup, fd(File::kThere));
    if (fd(File::kWritten) < 0) return failure(errno);
    return std::nullopt;
  }

  Transfer read(File which, std::uint64_t at, char* into, std::size_t size) override {
    const ssize_t got =
        retried([&] { return calls_.pread(fd(which), into, size, static_cast<off_t>(at)); });
    if (got < 0) return {0, failure(errno)};
    return {static_cast<std::size_t>(got), std::nullopt};
  }

  Transfer write(File which, std::string_view data) override {
    const ssize_t put = retried([&] { return calls_.write(fd(which), data.data(), data.size()); });
    if (put > 0) return {static_cast<std::size_t>(put), std::nullopt};
    return {0, failure(put < 0 ? errno : EIO)};
  }

  Status rewind(File which) override {
    if (again(calls_.lseek, fd(which), 0, SEEK_SET) != 0) return failure(errno);
    return std::nullopt;
  }

  Status cut(File which, std::uint64_t size) override {
    if (retried([&] { return calls_.ftruncate(fd(which), static_cast<off_t>(size)); }) != 0) {
      return failure(errno);
    }
    return std::nullopt;
  }

  // A write takes a file's capabilities and set-id bits away: they are given again before
  // the flush. The copy gets the capabilities too: where they cannot be given, they could not
  // be given back after a write in place either, and the save is refused before it.
  Status flush(File which) override {
    const int error = which == File::kCopy ? giveCapability(fd(which)) : giveBack(fd(which));
    if (error != 0) return failure(error);
    if (retried([&] { return calls_.fsync(fd(which)); }) != 0) {
      return failure(errno, errno == EINVAL || errno == ENOTSUP);
    }
    return std::nullopt;
  }

  Status close(File which) override {
    int& closed = fd(which);
    if (closed < 0) return std::nullopt;
    // close is not retried after EINTR: on Linux the descriptor is released all the same.
    const int result = calls_.close(closed);
    closed = -1;
    if (result != 0) return failure(errno);
    return std::nullopt;
  }

  Status rename(std::string_view from, std::string_view to, Rename how) override {
    unsigned flags = 0;
    if (how == Rename::kNoReplace) flags = RENAME_NOREPLACE;
    if (how == Rename::kExchange) flags = RENAME_EXCHANGE;
    if (again(calls_.renameat2, folder_, named(from), folder_, named(to), flags) == 0) {
      return std::nullopt;
    }
    return failure(errno, flags != 0 && hasNoSuchThing(errno));
  }

  // A file system without hard links answers EPERM, as FAT and exFAT through FUSE do.
  Status link(std::string_view from, std::string_view to) override {
    if (again(calls_.linkat, folder_, named(from), folder_, named(to), 0) == 0) return std::nullopt;
    return failure(errno, errno == EPERM || hasNoSuchThing(errno));
  }

  Status remove(std::string_view name, File which) override {
    Status error;
    struct stat entry;
    if (statIn(named(name), entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) error = failure(errno);
    } else if (isThe(which, entry) && again(calls_.unlinkat, folder_, named(name), 0) != 0 &&
               errno != ENOENT) {
      error = failure(errno);
    }
    close(which);
    return error;
  }

  // A name that another program changed since, or took away, no longer names the file.
  Status check(std::string_view name, std::optional<File> which) override {
    struct stat entry;
    if (statIn(named(name), entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && !which) return std::nullopt;
      return failure(errno == ENOENT ? EAGAIN : errno);
    }
    if (!which) return failure(EEXIST);
    return isThe(*which, entry) ? std::nullopt : failure(EAGAIN);
  }

  // A name that this save made or changed survives a power loss only once its folder is on
  // storage too; a folder that cannot be read to be flushed is flushed with its whole file
  // system, through a file of the save's own in it.
  Status flushFolder() override {
    const int through = folderReadable_ ? folder_ : pin_;
    const auto flush = folderReadable_ ? calls_.fsync : calls_.syncfs;
    if (retried([&] { return flush(through); }) == 0) return std::nullopt;
    return failure(errno, folderReadable_ && (errno == EINVAL || errno == ENOTSUP));
  }

  void release() override {
    for (int* open : {&fds_[0], &fds_[1], &fds_[2], &pin_, &folder_}) {
      if (*open >= 0) ::close(*open);
      *open = -1;
    }
  }

  std::string pathOf(const std::string& own) override {
    if (folderPath_ == ".") return own;
    return folderPath_ == "/" ? "/" + own : folderPath_ + "/" + own;
  }

  std::uint64_t nameSeed() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }

  std::string invalidName() override { return errorText(EINVAL); }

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
  static constexpr const char* kCapability = "security.capability";

  static std::size_t index(File which) { return static_cast<std::size_t>(which); }
  int& fd(File which) { return fds_[index(which)]; }
  bool there() const { return identity_[index(File::kThere)].has_value(); }
  bool isThe(File which, const struct stat& entry) const {
    return identity_[index(which)] == identityOf(entry);
  }
  // The name in the folder: the save's own, or the file's for kTarget.
  const char* named(std::string_view name) const {
    return name.empty() ? base_.c_str() : name.data();
  }
  int statIn(const char* name, struct stat& entry, int flags) {
    return retried([&] { return calls_.fstatat(folder_, name, &entry, flags); });
  }
  int statIn(const std::string& name, struct stat& entry, int flags) {
    return statIn(name.c_str(), entry, flags);
  }

  // Opens the folder of `path` and keeps its last part; false, with errno, when it cannot be
  // opened. A folder that may be written but not read is opened as a place only, and is
  // flushed with the whole file system.
  bool openFolder(const std::string& path) {
    std::tie(folderPath_, base_) = splitPath(path);
    const auto open = [&](int flags) {
      return retried([&] { return calls_.openat(AT_FDCWD, folderPath_.c_str(), flags, 0); });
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
    int& existing = fd(File::kThere);
    for (const int access : {O_RDWR, O_WRONLY}) {
      const int flags = access | O_NOCTTY | O_CLOEXEC;
      existing = openIn(flags | O_NONBLOCK);
      if (existing < 0 && errno == EWOULDBLOCK) existing = openIn(flags);
      readable_ = access == O_RDWR;
      if (existing >= 0 || errno != EACCES) break;
    }
    struct stat opened, folder;
    if (existing < 0 || again(calls_.fstat, existing, &opened) != 0 ||
        again(calls_.fstat, folder_, &folder) != 0) {
      return errno;
    }
    if (!S_ISREG(opened.st_mode) || !onStorage(existing)) return kNotAFileOnStorage;
    // Another user's file in a sticky folder that others may write, such as /tmp, is not the
    // user's to save to (the system's fs.protected_regular).
    if ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        opened.st_uid != ::geteuid() && opened.st_uid != folder.st_uid) {
      return EACCES;
    }
    old_ = opened;
    // Capabilities that cannot be read could not be given back after the write takes them.
    const std::optional<std::string> capability = readAttribute(existing, kCapability);
    if (!capability && errno != ENODATA && !hasNoSuchThing(errno)) return errno;
    capability_ = capability.value_or(std::string());
    return 0;
  }

  int openIn(int flags) {
    return retried([&] { return calls_.openat(folder_, base_.c_str(), flags, 0); });
  }

  // Where a check cannot be made, the file counts as on storage: a network file system that
  // does not answer is still storage.
  bool onStorage(int on) {
    struct statfs system;
    if (again(calls_.fstatfs, on, &system) != 0) return true;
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

  // Gives the file `to` each extended attribute of `from`; returns the error of one that
  // cannot be read or given, or 0. A file system that keeps none has none to give.
  int copyAttributes(int from, int to) {
    const ssize_t size = again(calls_.flistxattr, from, nullptr, 0);
    if (size <= 0) return size == 0 || hasNoSuchThing(errno) ? 0 : errno;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = again(calls_.flistxattr, from, names.data(), names.size());
    if (got < 0) return errno;
    names.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
      const char* const name = names.c_str() + at;
      const std::optional<std::string> value = readAttribute(from, name);
      if (!value || again(calls_.fsetxattr, to, name, value->data(), value->size(), 0) != 0) {
        return errno;
      }
    }
    return 0;
  }

  // The value of the attribute `name` of `from`; nullopt, with errno, when it cannot be read.
  std::optional<std::string> readAttribute(int from, const char* name) {
    const ssize_t length = again(calls_.fgetxattr, from, name, nullptr, 0);
    if (length < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = again(calls_.fgetxattr, from, name, value.data(), value.size());
    if (read < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(read));
    return value;
  }

  // Gives the file `to` the flags of `from` that a user may set (chattr's: no dump, no
  // access time, synchronous writes, compression...); returns the error, or 0. A file
  // system that keeps no flags, as NTFS through FUSE, has none to give.
  int copyFlags(int from, int to) {
    int flags = 0, made = 0;
    if (again(calls_.ioctl, from, FS_IOC_GETFLAGS, &flags) != 0)
      return hasNoSuchThing(errno) ? 0 : errno;
    if ((flags & FS_FL_USER_MODIFIABLE) == 0) return 0;
    if (again(calls_.ioctl, to, FS_IOC_GETFLAGS, &made) != 0) return errno;
    made = (made & ~FS_FL_USER_MODIFIABLE) | (flags & FS_FL_USER_MODIFIABLE);
    return again(calls_.ioctl, to, FS_IOC_SETFLAGS, &made) == 0 ? 0 : errno;
  }

  // Gives `to` what a write by a user without the right to keep them takes from the file
  // that was there: its set-id bits, and its capabilities; a file made for it gets its mode
  // here. Returns the error or 0.
  int giveBack(int to) {
    if (!there()) return 0;
    struct stat now;
    if (again(calls_.fstat, to, &now) != 0) return errno;
    if ((now.st_mode & 07777) != (old_.st_mode & 07777) &&
        again(calls_.fchmod, to, old_.st_mode & 07777) != 0) {
      return errno;
    }
    return giveCapability(to);
  }

  // Gives `to` the capabilities of the file that was there, if it had any; returns the error
  // or 0.
  int giveCapability(int to) {
    if (capability_.empty()) return 0;
    return again(calls_.fsetxattr, to, kCapability, capability_.data(), capability_.size(), 0) == 0
               ? 0
               : errno;
  }

  // Keeps the message of `error`, for a refusal that undo ends.
  static Look refuse(int error) { return {Found::kNothing, 0, 0, failure(error)}; }

  linuxfs::FileCalls calls_;
  int folder_ = -1;                        // the folder of the file saved to
  bool folderReadable_ = true;             // false: open as a place only, which cannot be flushed
  std::string folderPath_;                 // its path, as typed or as a link's target gives it
  std::string base_;                       // the last part of the file's name, in the folder
  std::array<int, 3> fds_ = {-1, -1, -1};  // the files of the save, by File
  // Which file each was, kept after it is closed.
  std::array<std::optional<Identity>, 3> identity_;
  bool readable_ = false;   // whether the file there can be read
  struct stat old_ {};      // what the file that was there was
  struct stat made_ {};     // what the last file made was, when it was made
  std::string capability_;  // its capabilities, which a write takes away; empty for none
  int pin_ = -1;            // the first file that the save made, open to its end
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

std::unique_ptr<SaveFileSystem> systemFiles() { return linuxfs::systemFiles({}); }

std::unique_ptr<SaveFileSystem> linuxfs::systemFiles(const FileCalls& calls) {
  return std::make_unique<LinuxFiles>(calls);
}

int linuxfs::FileCalls::openAt(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}

int linuxfs::FileCalls::flagsIoctl(int fd, unsigned long request, int* flags) {
  return ::ioctl(fd, request, flags);
}

}  // namespace platform
