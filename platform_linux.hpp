#pragma once

// The system calls of the Linux platform layer's save, apart from the layer itself, so that
// tests can make each of them fail, or answer otherwise, in-process.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>

#include "fileoutput.hpp"

namespace platform::linuxfs {

// The system's own calls unless a test says otherwise. Each takes and returns what the call
// of the same name does, and sets errno as it does; ioctl is the one of a file's flags.
struct FileCalls {
  int (*lstat)(const char* name, struct stat* entry) = ::lstat;
  int (*fstat)(int fd, struct stat* entry) = ::fstat;
  int (*fstatat)(int dir, const char* name, struct stat* entry, int flags) = ::fstatat;
  int (*statx)(int dir, const char* name, int flags, unsigned mask, struct statx* entry) = ::statx;
  int (*openat)(int dir, const char* name, int flags, mode_t mode) = openAt;
  int (*dup)(int fd) = ::dup;
  ssize_t (*pread)(int fd, void* data, size_t size, off_t at) = ::pread;
  ssize_t (*write)(int fd, const void* data, size_t size) = ::write;
  off_t (*lseek)(int fd, off_t at, int whence) = ::lseek;
  int (*fsync)(int fd) = ::fsync;
  int (*syncfs)(int fd) = ::syncfs;
  int (*close)(int fd) = ::close;
  int (*ftruncate)(int fd, off_t size) = ::ftruncate;
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to,
                   unsigned flags) = ::renameat2;
  int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags) = ::linkat;
  int (*unlinkat)(int dir, const char* name, int flags) = ::unlinkat;
  int (*fchown)(int fd, uid_t owner, gid_t group) = ::fchown;
  int (*fchmod)(int fd, mode_t mode) = ::fchmod;
  ssize_t (*flistxattr)(int fd, char* list, size_t size) = ::flistxattr;
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size) = ::fgetxattr;
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size,
                   int flags) = ::fsetxattr;
  int (*fremovexattr)(int fd, const char* name) = ::fremovexattr;
  int (*ioctl)(int fd, unsigned long request, int* flags) = flagsIoctl;
  int (*fstatfs)(int fd, struct statfs* system) = ::fstatfs;

  // openat without its variadic mode, and ioctl without its variadic argument.
  static int openAt(int dir, const char* name, int flags, mode_t mode);
  static int flagsIoctl(int fd, unsigned long request, int* flags);
};

// The system's file calls, with `calls` in place of those.
std::unique_ptr<SaveFileSystem> systemFiles(const FileCalls& calls);

}  // namespace platform::linuxfs
