#pragma once

// File systems of a test's own, on Linux: mounted in a mount namespace of the test process's
// own, so that no other program's namespace holds one of them alive once the test has
// unmounted it, and made on loop devices that detach themselves once the test and its mounts
// let go of them, even when the test process is killed. Only root can make them.
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "process.hpp"
#include "program.hpp"

// Why this process cannot mount file systems in a namespace of its own; empty once it can.
// The namespace is made at the first call, which must come before any mount of the test's:
// a mount made before it is in the namespace that the process started in. No mount made in it
// reaches another namespace, nor does one made elsewhere reach it.
inline std::string ownMountNamespace() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "mounting a file system takes root";
    // A new mount namespace is the calling thread's alone: in a process of several (under an
    // emulator, say), another thread could make a mount, or start a program, in the old one.
    for (const std::string& line : lines(contentOf("/proc/self/status"))) {
      if (line.rfind("Threads:", 0) == 0 && std::stoi(line.substr(8)) > 1) {
        return "the test process has " + std::to_string(std::stoi(line.substr(8))) +
               " threads, and a mount namespace of its own would be one thread's alone";
      }
    }
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
    // The new namespace's mounts are still peers of those of the namespace that it came from,
    // and would pass every mount on to it: none may be made before they are private.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("the mounts cannot be made private: ") + std::strerror(errno);
    // It starts with a copy of each mount of the namespace that it came from, those that other
    // tests have made in their folders among them, which would hold their file systems alive
    // once they unmount them: the copies are let go of.
    const std::string tests =
        std::filesystem::weakly_canonical(std::filesystem::temp_directory_path()) / "randstr-";
    for (const std::string& line : lines(contentOf("/proc/self/mountinfo"))) {
      std::istringstream fields(line);
      std::string id, parent, device, root, point;
      if (fields >> id >> parent >> device >> root >> point && point.rfind(tests, 0) == 0)
        ::umount2(point.c_str(), MNT_DETACH);
    }
    return {};
  }();
  return why;
}

// The path of the system program `name`; empty when there is none.
inline std::string systemProgram(const std::string& name) {
  for (const std::string folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
  }
  return {};
}

// A loop device over an image file, found free and attached by losetup. The test holds it open
// and marks it to detach itself at its last close, so that it is detached once the test has
// closed it and unmounted what is on it, or the test process has ended. Only a device that
// cannot be marked so is detached by its name, right after its attach: later, another test
// may have taken that name.
class LoopDevice {
 public:
  LoopDevice() = default;
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  ~LoopDevice() { release(); }

  // Attaches `image`; returns why it cannot be, or empty.
  std::string attach(const std::filesystem::path& image) {
    release();
    const std::string losetup = systemProgram("losetup");
    if (losetup.empty()) return "no losetup";
    const RunResult r = runProgram({losetup, "--find", "--show", image.string()}, "", "/");
    if (r.status != 0) return "no loop device: " + r.err;
    const std::string device = r.out.substr(0, r.out.find('\n'));
    fd_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    if (fd_ < 0 || ::ioctl(fd_, LOOP_GET_STATUS64, &info) != 0) {
      const std::string error = std::strerror(errno);
      runProgram({losetup, "-d", device}, "", "/");
      release();
      return "the loop device " + device + " cannot be opened: " + error;
    }
    const std::string name = device.substr(device.rfind('/') + 1);
    const std::string backing = contentOf("/sys/block/" + name + "/loop/backing_file");
    if (backing != std::filesystem::canonical(image).string() + "\n") {
      release();
      return "the loop device " + device + " is not the image's but " + backing;
    }
    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd_, LOOP_SET_STATUS64, &info) != 0) {
      const std::string error = std::strerror(errno);
      runProgram({losetup, "-d", device}, "", "/");
      release();
      return "the loop device " + device + " cannot detach itself: " + error;
    }
    path_ = device;
    return {};
  }

  // The device's path, /dev/loopN; empty when none is attached.
  const std::string& path() const { return path_; }
  // Its name in /sys/block and /sys/fs, loopN.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }

  // Lets go of the device, which is detached once nothing else holds it either.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
};
