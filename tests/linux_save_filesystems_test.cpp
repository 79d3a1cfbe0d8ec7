// The Linux save of the built program on each kind of file system that a user may save to: the
// kernel's ext4, xfs, btrfs, tmpfs and overlay (over a lower layer that holds the file), and
// through FUSE ntfs-3g, exfat-fuse, fuse2fs (ext4) and fusefat (vfat). Each row has a file
// system of its own, made in the test's folder, mounted in a mount namespace of the test
// process's own and found fresh before the row's files are put on it. On each, every road of a
// save saves: a new name, a file replaced, a link to a file, a file of two names; and a save that
// does not fit on a full file system fails and leaves the old bytes. Each file system's rows
// are printed as a line of the table of file systems and roads: "ok", or what the program
// printed. Rows that this machine cannot make (root's, a missing program, no FUSE) or that the
// file system cannot hold (links on FAT) skip and say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "own_mounts.hpp"
#include "process.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace texts;

// Thirty strings of 1024 digits saved to s.txt: more than a block of any of the file systems.
constexpr std::size_t kStringLength = 1024;
constexpr std::size_t kStrings = 30;
const std::string kInput = savingDigits(kStringLength, kStrings, "s.txt");
const std::string kOld = "the user's old bytes, to be kept whole\n";

// How long a FUSE daemon may take to mount its file system, or to end once it is unmounted,
// before the test takes it for hung: far beyond either on a busy machine.
constexpr auto kHang = std::chrono::seconds(60);
constexpr auto kTick = std::chrono::milliseconds(10);

std::string errorText(int error) { return std::strerror(error); }

// Makes the file `path` of `bytes`; returns why it cannot be made, or empty.
std::string makeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  return out.fail() ? path.filename().string() + " cannot be made: " + errorText(errno)
                    : std::string();
}

// The names in `folder`.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return "{" + text + "}";
}

// Whether `bytes` are the strings of the save: a line of digits of their length for each.
bool savedStrings(const std::string& bytes) {
  const std::vector<std::string> strings = lines(bytes);
  if (strings.size() != kStrings) return false;
  for (const std::string& s : strings) {
    if (s.size() != kStringLength || s.find_first_not_of(kDigits) != std::string::npos)
      return false;
  }
  return true;
}

// The file of the old bytes at `path`, of a mode of its own where the file system keeps modes
// (where it has none, the file has the mode that the file system gives every file), so that a
// mode not kept shows. Returns why it cannot be made, a failure, or empty.
std::string oldFile(const fs::path& path) {
  if (std::string why = makeFile(path, kOld); !why.empty()) {
    ADD_FAILURE() << why;
    return why;
  }
  ::chmod(path.c_str(), 0640);
  return {};
}

// Why the file system holds no `what`, which the system has just refused: a file system
// without them refuses them as not permitted or not supported; any other refusal is a failure.
std::string refused(const std::string& what) {
  const int error = errno;
  const std::string why = "no " + what + ": " + errorText(error);
  if (error != EPERM && error != ENOSYS && error != EOPNOTSUPP) ADD_FAILURE() << why;
  return why;
}

// A road of the save, and the files that it starts from in the folder of the save.
struct Road {
  std::string what;  // as the table shows it
  std::string key;   // the property of the test's record that holds the outcome
  // Makes the road's files in `folder`; returns why they cannot be made (a failure, but where
  // the file system holds no such file), or empty.
  std::function<std::string(const fs::path& folder)> setUp;
  std::string into;                 // the file that the strings go into
  std::vector<std::string> others;  // its other names, which stay names of that file
  std::string link;                 // a symbolic link to it, which stays a link; empty: none
  bool full = false;                // the file system is full, and the save must fail
};

const std::vector<Road> kRoads = {
    {"a new name", "new_name", [](const fs::path&) { return std::string(); }, "s.txt", {}, ""},
    {"a file replaced",
     "replaced",
     [](const fs::path& f) { return oldFile(f / "s.txt"); },
     "s.txt",
     {},
     ""},
    {"a link to a file",
     "link",
     [](const fs::path& f) {
       if (std::string why = oldFile(f / "t.txt"); !why.empty()) return why;
       if (::symlink("t.txt", (f / "s.txt").c_str()) != 0) return refused("symbolic links");
       return std::string();
     },
     "t.txt",
     {"s.txt"},
     "s.txt"},
    {"a file of two names",
     "two_names",
     [](const fs::path& f) {
       if (std::string why = oldFile(f / "s.txt"); !why.empty()) return why;
       if (::link((f / "s.txt").c_str(), (f / "other.txt").c_str()) != 0)
         return refused("hard links");
       return std::string();
     },
     "s.txt",
     {"other.txt"},
     ""},
    {"a full file system",
     "full",
     [](const fs::path& f) { return oldFile(f / "s.txt"); },
     "s.txt",
     {},
     "",
     true},
};

// A kind of file system, and how the test makes one.
struct FileSystem {
  std::string name;    // as the table shows it
  std::string kernel;  // the kernel's type of it: a FUSE daemon's is fuse, or fuseblk on a device
  std::vector<std::string> make;  // the program that makes it in the image, named after these
  std::uintmax_t size;            // of the image, or of the tmpfs that holds it
  bool loop;                      // whether it is mounted from a loop device over the image
  // The FUSE daemon that mounts `source` at `mnt` and stays in the foreground; none for the
  // kernel's own.
  std::function<std::vector<std::string>(const std::string& source, const std::string& mnt)> daemon;
  unsigned long magic;          // its statfs type
  std::set<std::string> fresh;  // what the root of a fresh one holds
};

void PrintTo(const FileSystem& system, std::ostream* out) { *out << system.name; }

constexpr std::uintmax_t kMiB = 1 << 20;

const std::vector<FileSystem> kFileSystems = {
    {"ext4",
     "ext4",
     {"mkfs.ext4", "-q", "-F", "-E", "nodiscard"},
     16 * kMiB,
     true,
     nullptr,
     EXT4_SUPER_MAGIC,
     {"lost+found"}},
    // xfs's smallest.
    {"xfs", "xfs", {"mkfs.xfs", "-q", "-f", "-K"}, 300 * kMiB, true, nullptr, XFS_SUPER_MAGIC, {}},
    // btrfs's smallest, with data and metadata apart, as btrfs makes them by default.
    {"btrfs",
     "btrfs",
     {"mkfs.btrfs", "-q", "-f", "-K"},
     128 * kMiB,
     true,
     nullptr,
     BTRFS_SUPER_MAGIC,
     {}},
    {"tmpfs", "tmpfs", {}, 2 * kMiB, false, nullptr, TMPFS_MAGIC, {}},
    // Over a lower layer that holds the row's files, with the upper one on a tmpfs.
    {"overlay", "overlay", {}, 2 * kMiB, false, nullptr, OVERLAYFS_SUPER_MAGIC, {"f"}},
    {"ntfs-3g",
     "fuse",
     {"mkntfs", "-q", "-F", "-Q"},
     4 * kMiB,
     false,
     [](const std::string& source, const std::string& mnt) {
       return std::vector<std::string>{"ntfs-3g", "-o", "no_detach", source, mnt};
     },
     FUSE_SUPER_MAGIC,
     {}},
    // Run by root, exfat-fuse mounts a block device only.
    {"exfat-fuse",
     "fuseblk",
     {"mkfs.exfat"},
     4 * kMiB,
     true,
     [](const std::string& source, const std::string& mnt) {
       return std::vector<std::string>{"mount.exfat-fuse", "-d", source, mnt};
     },
     FUSE_SUPER_MAGIC,
     {}},
    {"fuse2fs",
     "fuse",
     {"mkfs.ext4", "-q", "-F", "-E", "nodiscard"},
     8 * kMiB,
     false,
     [](const std::string& source, const std::string& mnt) {
       return std::vector<std::string>{"fuse2fs", source, mnt, "-f"};
     },
     FUSE_SUPER_MAGIC,
     {"lost+found"}},
    {"fusefat",
     "fuse",
     {"mkfs.vfat"},
     4 * kMiB,
     false,
     [](const std::string& source, const std::string& mnt) {
       return std::vector<std::string>{"fusefat", "-f", "-o", "rw+", source, mnt};
     },
     FUSE_SUPER_MAGIC,
     {}},
};

// Whether the kernel has the file system `type`.
bool kernelHas(const std::string& type) {
  for (const std::string& line : lines(contentOf("/proc/filesystems"))) {
    if (line.substr(line.find('\t') + 1) == type) return true;
  }
  return false;
}

// The type and the source of the file system mounted at `mnt` in the test's namespace, as the
// system lists its mounts; empty where none is. (The list is read without a look at the
// mount point, which a FUSE daemon that does not answer yet would hold up.)
std::pair<std::string, std::string> mountedAt(const fs::path& mnt) {
  std::pair<std::string, std::string> found;
  for (const std::string& line : lines(contentOf("/proc/self/mountinfo"))) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    if (!(fields >> id >> parent >> device >> root >> point) || point != mnt.string()) continue;
    // The optional fields end at a lone dash, before the type and the source.
    while (fields >> field && field != "-") {
    }
    found = {};
    fields >> found.first >> found.second;
  }
  return found;
}

// Fills the file system with the file `path`, to its last byte: at once where the file system
// can allocate room, then by writes of ever fewer bytes. Returns the error that the file system
// gives a write that does not fit, ENOSPC but for some FUSE daemons' own; 0 when the writes end
// otherwise, with room left.
int fill(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  struct statvfs room {};
  if (::fstatvfs(fd, &room) == 0 && room.f_bavail > 0) {
    // What the room does not hold, the writes stop at.
    ::fallocate(fd, 0, 0, static_cast<off_t>(room.f_bavail * room.f_frsize));
  }
  ::lseek(fd, 0, SEEK_END);
  const std::string zeros(kMiB, '\0');
  int error = 0;
  for (std::size_t chunk = zeros.size(); chunk > 0; chunk /= 16) {
    ssize_t put;
    while ((put = ::write(fd, zeros.data(), chunk)) > 0) {
    }
    error = put < 0 ? errno : 0;
  }
  ::fsync(fd);
  const bool full = ::fstatvfs(fd, &room) == 0 && room.f_bavail == 0;
  ::close(fd);
  return error == ENOSPC || (error != 0 && full) ? error : 0;
}

// What a row's making came to.
struct Made {
  std::string why;       // empty: made
  bool rowOnly = false;  // whether the file system was made, and only the row's files were not
};

class LinuxSaveOnFileSystems : public TempDirTest,
                               public ::testing::WithParamInterface<FileSystem> {
 protected:
  // What a row made that the removal of the test's folder cannot undo goes first, even after
  // a failed row.
  void TearDown() override {
    undo();
    TempDirTest::TearDown();
  }

  // Undoes what the row made, the last first: its mounts, the daemons that serve them and
  // their loop devices.
  void undo() {
    while (!undo_.empty()) {
      const std::function<void()> step = std::move(undo_.back());
      undo_.pop_back();
      step();
    }
  }

  // The number of failures that the test has recorded so far.
  static int failures() {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int count = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
      count += result->GetTestPartResult(i).failed() ? 1 : 0;
    return count;
  }

  // Makes a fresh file system of the test's kind in `dir` and mounts it at dir/mnt, then has
  // `stage` make the row's files in its folder f (for an overlay, in the lower layer before
  // it is mounted). A fault of the test's making is a failure too.
  Made mountFresh(const fs::path& dir, const std::function<std::string(const fs::path&)>& stage) {
    const FileSystem& system = GetParam();
    if (std::string why = ownMountNamespace(); !why.empty()) return {why};
    if (!kernelHas(system.kernel)) return {"the kernel has no " + system.kernel};
    if (system.daemon && ::access("/dev/fuse", R_OK | W_OK) != 0)
      return {"no FUSE: /dev/fuse: " + errorText(errno)};
    const fs::path mnt = dir / "mnt";
    fs::create_directories(mnt);
    std::string source = system.kernel;
    LoopDevice* loop = nullptr;
    if (!system.make.empty()) {
      std::vector<std::string> make = system.make;
      make[0] = systemProgram(make[0]);
      if (make[0].empty()) return {"no " + system.make[0]};
      const fs::path image = dir / "image";
      makeFile(image, "");
      fs::resize_file(image, system.size);
      make.push_back(image.string());
      const RunResult made = runProgram(make, "", "/");
      if (made.status != 0) {
        ADD_FAILURE() << system.make[0] << " fails: " << made.out << made.err;
        return {system.make[0] + " fails"};
      }
      source = image.string();
      if (system.loop) {
        auto device = std::make_shared<LoopDevice>();
        if (std::string why = device->attach(image); !why.empty()) return {why};
        undo_.push_back([device] { device->release(); });
        loop = device.get();
        source = device->path();
      }
    }
    if (system.daemon) {
      std::vector<std::string> command = system.daemon(source, mnt.string());
      const std::string program = command[0];
      command[0] = systemProgram(program);
      if (command[0].empty()) return {"no " + program};
      if (std::string why = startDaemon(command, mnt, dir / "daemon.log"); !why.empty()) {
        ADD_FAILURE() << why;
        return {why};
      }
    } else if (system.kernel == "overlay") {
      // The layers on a tmpfs of their own, the row's files in the lower one.
      const fs::path layers = dir / "layers";
      fs::create_directory(layers);
      if (std::string why =
              mountKernel("tmpfs", layers, "tmpfs", "size=" + std::to_string(system.size));
          !why.empty()) {
        return {why};
      }
      if (std::string why = notFresh(layers, TMPFS_MAGIC, {}, nullptr); !why.empty()) return {why};
      for (const char* layer : {"lower", "upper", "work"}) fs::create_directory(layers / layer);
      fs::create_directory(layers / "lower" / "f");
      if (std::string why = stage(layers / "lower" / "f"); !why.empty()) return {why, true};
      // With an index of its files, so that a file of two names in the lower layer keeps both
      // once it is copied up: without, the overlay itself parts the names, whatever a save does.
      if (std::string why = mountKernel("overlay", mnt, "overlay",
                                        "lowerdir=" + (layers / "lower").string() +
                                            ",upperdir=" + (layers / "upper").string() +
                                            ",workdir=" + (layers / "work").string() + ",index=on");
          !why.empty()) {
        return {why};
      }
      if (std::string why = notFresh(mnt, system.magic, system.fresh, nullptr); !why.empty())
        return {why};
      if (!entries(layers / "upper").empty()) {
        ADD_FAILURE() << "the upper layer holds " << joined(entries(layers / "upper"));
        return {"no fresh upper layer"};
      }
      return {};
    } else {
      const std::string data =
          system.kernel == "tmpfs" ? "size=" + std::to_string(system.size) : "";
      if (std::string why = mountKernel(source, mnt, system.kernel, data); !why.empty())
        return {why};
    }
    if (std::string why = notFresh(mnt, system.magic, system.fresh, loop); !why.empty())
      return {why};
    fs::create_directory(mnt / "f");
    if (std::string why = stage(mnt / "f"); !why.empty()) return {why, true};
    return {};
  }

  // Mounts `source` at `mnt`, to be unmounted by undo; returns why it cannot be, a failure.
  std::string mountKernel(const std::string& source, const fs::path& mnt, const std::string& type,
                          const std::string& data) {
    if (::mount(source.c_str(), mnt.c_str(), type.c_str(), 0, data.c_str()) != 0) {
      const std::string why = type + " cannot be mounted: " + errorText(errno);
      ADD_FAILURE() << why;
      return why;
    }
    undo_.push_back([mnt] {
      if (::umount2(mnt.c_str(), 0) != 0) ::umount2(mnt.c_str(), MNT_DETACH);
    });
    return {};
  }

  // Why the file system at `mnt` is not a fresh one of the type `magic`, mounted there, on
  // `loop` where one is given, holding `fresh` alone; empty when it is. A failure.
  static std::string notFresh(const fs::path& mnt, unsigned long magic,
                              const std::set<std::string>& fresh, const LoopDevice* loop) {
    struct statfs system {};
    struct stat root {};
    struct stat parent {};
    std::string why;
    if (::statfs(mnt.c_str(), &system) != 0 || ::stat(mnt.c_str(), &root) != 0 ||
        ::stat(mnt.parent_path().c_str(), &parent) != 0) {
      why = "the mount point cannot be looked at: " + errorText(errno);
    } else if (static_cast<unsigned long>(system.f_type) != magic) {
      why = "the file system mounted is of another type";
    } else if (root.st_dev == parent.st_dev) {
      why = "nothing is mounted there";
    } else if (loop != nullptr && mountedAt(mnt).second != loop->path()) {
      why = "the file system mounted is not the one on " + loop->path() + " but " +
            mountedAt(mnt).second;
    } else if (entries(mnt) != fresh) {
      why = "the file system holds " + joined(entries(mnt)) + ", a fresh one " + joined(fresh);
    }
    if (!why.empty()) ADD_FAILURE() << "no fresh file system at " << mnt << ": " << why;
    return why;
  }

  // Starts the FUSE daemon `command`, which stays in the foreground, a child of the test
  // process, in its mount namespace; waits until its file system is mounted at `mnt`. Its
  // output goes to `log`. Returns why it is not mounted, or empty.
  std::string startDaemon(const std::vector<std::string>& command, const fs::path& mnt,
                          const fs::path& log) {
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto pid = std::make_shared<int>(startWith(command, "/", in, out, out));
    ::close(in);
    ::close(out);
    undo_.push_back([=] { stopDaemon(*pid, command[0], mnt, log); });
    for (auto waited = kTick * 0; mountedAt(mnt).first.empty(); waited += kTick) {
      int status = 0;
      if (::waitpid(*pid, &status, WNOHANG) == *pid) {
        *pid = -1;
        return command[0] + " ended without mounting its file system:\n" + contentOf(log);
      }
      if (waited > kHang)
        return command[0] + " has not mounted its file system in a minute:\n" + contentOf(log);
      std::this_thread::sleep_for(kTick);
    }
    return {};
  }

  // Unmounts the daemon's file system, which ends it, and waits for its end.
  static void stopDaemon(int pid, const std::string& program, const fs::path& mnt,
                         const fs::path& log) {
    if (::umount2(mnt.c_str(), 0) != 0 && errno != EINVAL) ::umount2(mnt.c_str(), MNT_DETACH);
    if (pid < 0) return;
    for (auto waited = kTick * 0; waited < kHang; waited += kTick) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(kTick);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << program << " did not end once its file system was unmounted:\n"
                  << contentOf(log);
  }

  // Runs the save of `road` on a file system of its own in `dir`; returns its cell of the
  // table. A row that cannot be made adds its reason to `skipped`.
  std::string runRow(const Road& road, const fs::path& dir, std::string& skipped) {
    const int before = failures();
    const Made made = mountFresh(dir, road.setUp);
    if (!made.why.empty()) {
      if (failures() > before) return "not made: " + made.why;
      // A kind of file that the file system has not, such as a link on FAT, is no row of it.
      if (made.rowOnly) return "none on this file system: " + made.why;
      missing_ = made.why;
      skipped += (skipped.empty() ? "" : "; ") + road.what + ": " + made.why;
      return "skipped: " + made.why;
    }
    const fs::path f = dir / "mnt" / "f";
    // What the file system answers a write that does not fit.
    int noRoom = 0;
    if (road.full && (noRoom = fill(dir / "mnt" / "filler")) == 0) {
      ADD_FAILURE() << "the file system cannot be filled: the filler's writes end with room left";
      return "not made: the file system cannot be filled";
    }
    const std::set<std::string> names = entries(f);
    struct stat old {};
    const bool there = ::stat((f / road.into).c_str(), &old) == 0;
    const RunResult r = runProgram(programCommand(), kInput, f.string());

    // What the program printed after its questions, and what a sound save prints.
    const std::string report =
        r.out.rfind(kToFile, 0) == 0 ? r.out.substr(kToFile.size()) : "(no questions) " + r.out;
    const std::string line = report.substr(0, report.find('\n'));
    bool reportRight;
    if (road.full) {
      reportRight = false;
      for (const char* step : {"open", "write", "close"})
        reportRight = reportRight || report == failed(step, "s.txt", errorText(noRoom));
    } else {
      reportRight = report == saved("s.txt", fs::canonical(f).string());
    }
    std::vector<std::string> problems;
    if (!reportRight) problems.push_back("the program printed " + line);
    if (!r.err.empty()) problems.push_back("standard error holds " + r.err);
    if (r.status != 0) problems.push_back("the status is " + std::to_string(r.status));
    const std::string bytes = contentOf(f / road.into);
    if (road.full ? bytes != kOld : !savedStrings(bytes)) {
      problems.push_back(road.into + " holds " + std::to_string(bytes.size()) + " bytes of " +
                         (road.full ? "other than the old ones" : "other than the strings"));
    }
    struct stat now {};
    const bool named = ::stat((f / road.into).c_str(), &now) == 0;
    if (there && named && (now.st_mode & 07777) != (old.st_mode & 07777))
      problems.push_back(road.into + "'s mode is not kept");
    for (const std::string& other : road.others) {
      struct stat same {};
      if (!named || ::stat((f / other).c_str(), &same) != 0 || same.st_dev != now.st_dev ||
          same.st_ino != now.st_ino) {
        problems.push_back(other + " is no longer a name of " + road.into);
      } else if (now.st_nlink != old.st_nlink) {
        problems.push_back(road.into + " has " + std::to_string(now.st_nlink) + " names, not " +
                           std::to_string(old.st_nlink));
      }
    }
    if (!road.link.empty()) {
      struct stat link {};
      if (::lstat((f / road.link).c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
          fs::read_symlink(f / road.link) != road.into) {
        problems.push_back(road.link + " is no longer the link to " + road.into);
      }
    }
    std::set<std::string> expected = names;
    if (!road.full) expected.insert("s.txt");
    for (const std::string& name : entries(f)) {
      if (expected.count(name) == 0) problems.push_back("left beside the name: " + name);
    }
    for (const std::string& name : expected) {
      if (entries(f).count(name) == 0) problems.push_back("gone: " + name);
    }

    if (problems.empty()) return "ok";
    std::string all;
    for (const std::string& problem : problems) all += "\n  " + problem;
    ADD_FAILURE() << GetParam().name << ", " << road.what << ":" << all;
    return reportRight ? "reported, but " + problems.front() : line;
  }

  std::vector<std::function<void()>> undo_;
  std::string missing_;  // why this machine cannot make the file system; empty where it can
};

// On each file system, every road of a save saves: the success line, the strings under the
// name, every other name of the file still its name, its mode kept, nothing of the save's own
// left beside it. On a full one, a save over a file fails with the failure line for the lack
// of room, and leaves the old bytes and nothing beside them.
TEST_P(LinuxSaveOnFileSystems, EveryRoadSavesAndAFullOneKeepsTheOldBytes) {
  std::string skipped;
  std::string table = GetParam().name;
  for (std::size_t i = 0; i < kRoads.size(); ++i) {
    const Road& road = kRoads[i];
    // As the system lists its mounts.
    const fs::path dir = fs::canonical(dir_) / ("row" + std::to_string(i));
    const std::string cell = runRow(road, dir, skipped);
    undo();
    fs::remove_all(dir);
    if (!missing_.empty()) GTEST_SKIP() << GetParam().name << " cannot be made here: " << missing_;
    table += " | " + road.what + ": " + cell;
    RecordProperty(road.key, cell);
  }
  std::cout << "file system and roads: " << table << std::endl;
  if (!skipped.empty()) GTEST_SKIP() << "rows that cannot be made here: " << skipped;
}

INSTANTIATE_TEST_SUITE_P(, LinuxSaveOnFileSystems, ::testing::ValuesIn(kFileSystems),
                         [](const ::testing::TestParamInfo<FileSystem>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
