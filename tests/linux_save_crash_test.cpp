// A save cut off at any of its system calls, by a kill or by a power loss, leaves under the
// name the old bytes or the new strings, each whole, and beside it only files of its own that
// hold a start of one of them. strace kills the program as it enters the call, one run for each
// call of the save, so that every state between two calls is seen; a power loss is an ext4 or
// an xfs file system of the test's own, mounted in a mount namespace of the test process's own,
// shut down without its journal being written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "own_mounts.hpp"
#include "process.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace texts;

// The request to stop the file system at once, as a power loss would, and its flag that drops
// what the journal has not yet written: xfs's XFS_IOC_GOINGDOWN and
// XFS_FSOP_GOING_FLAGS_NOLOGFLUSH (xfs/xfs_fs.h), which ext4 takes too, as EXT4_IOC_SHUTDOWN
// and EXT4_GOING_FLAGS_NOLOGFLUSH (linux/ext4.h); neither header is in every system's.
constexpr unsigned long kShutDown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kWithoutLogFlush = 2;

const std::string kStrace = "/usr/bin/strace";
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};

// Thirty strings of 1024 digits saved to s.txt: more than one block of a small file system.
const std::string kInput = "1024\n1\n1\n30\n2\ns.txt\n";
constexpr std::size_t kStringLength = 1024;
constexpr std::size_t kNewSize = 30 * (kStringLength + 1) - 1;

// The bytes of the file that was there: more than the new ones, so that a write in place that
// is not cut yet shows, and no digit among them, so that each byte tells whether it is old.
const std::string kOld = [] {
  std::string old;
  while (old.size() < 40000) old += "the user's old bytes, to be kept whole\n";
  old.resize(40000);
  return old;
}();

using Words = std::vector<std::string>;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Whether `byte` can stand at `at` in the new file: a digit, or the line feed between two
// strings.
bool newAt(std::size_t at, char byte) {
  return at % (kStringLength + 1) == kStringLength ? byte == '\n' : byte >= '0' && byte <= '9';
}

bool newStart(const std::string& bytes) {
  if (bytes.size() > kNewSize) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!newAt(i, bytes[i])) return false;
  return true;
}

bool oldStart(const std::string& bytes) {
  return bytes.size() <= kOld.size() && kOld.compare(0, bytes.size(), bytes) == 0;
}

// A file that a write in place has not ended yet: the old size or the new, each byte the old
// one or a new one. Past the new end, the cut clears the rest of the last block, which a power
// loss can leave inside the old size. An emptied file is none.
bool writtenSoFar(const std::string& bytes) {
  if (bytes.size() != kOld.size() && bytes.size() != kNewSize) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool old = i < kOld.size() && bytes[i] == kOld[i];
    const bool made = i < kNewSize ? newAt(i, bytes[i]) : bytes[i] == '\0';
    if (!old && !made) return false;
  }
  return true;
}

// The files in `folder`, each with its size and first bytes, for a failure's message.
std::string listing(const fs::path& folder) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string bytes = entry.is_regular_file() ? contentOf(entry.path()) : "";
    text += "\n  " + entry.path().filename().string() + ": " + std::to_string(bytes.size()) +
            " bytes \"" + bytes.substr(0, 12) + "\"";
  }
  return text;
}

// A road of the save, and the files that it starts from.
struct Road {
  std::string what;
  bool there;                    // whether a file is under the name before the save
  bool inPlace;                  // whether the save writes that file in place
  bool asNobody;                 // whether the program runs as the user nobody
  std::vector<fs::path> others;  // the file's other names, which stay the same file
  std::function<bool()> setUp;   // false where this machine cannot make the row
  std::function<void()> tearDown = [] {};
};

// What a save may leave in `folder` at any moment: under the name the old bytes or the new
// strings, each whole (or no file, where there was none); while a file is written in place,
// some bytes old and some new, with a file of the save's own holding the old bytes whole.
// Beside it are only the file's other names, still the same file, and files of the save's own,
// each a start of the old bytes or of the new.
void expectOldOrNew(const fs::path& folder, const Road& road) {
  SCOPED_TRACE("the folder holds:" + listing(folder));
  bool oldKept = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "s.txt" ||
        std::find(road.others.begin(), road.others.end(), entry.path()) != road.others.end()) {
      continue;
    }
    EXPECT_TRUE(name.size() == 15 && name.rfind(".randstr-", 0) == 0 &&
                name.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "abcdefghijklmnopqrstuvwxyz",
                                       9) == std::string::npos)
        << name << " is no file of the save's own";
    EXPECT_TRUE(entry.is_regular_file()) << name;
    const std::string bytes = contentOf(entry.path());
    EXPECT_TRUE(oldStart(bytes) || newStart(bytes)) << name << " holds other bytes";
    oldKept = oldKept || bytes == kOld;
  }
  const fs::path name = folder / "s.txt";
  if (!fs::exists(name)) {
    EXPECT_FALSE(road.there) << "the file is gone";
  } else {
    const std::string bytes = contentOf(name);
    const bool whole =
        (road.there && bytes == kOld) || (bytes.size() == kNewSize && newStart(bytes));
    if (!whole && road.inPlace && writtenSoFar(bytes)) {
      EXPECT_TRUE(oldKept) << "the file is written only so far, and no copy keeps its old bytes";
    } else {
      EXPECT_TRUE(whole) << "the name holds neither the old bytes nor the new, whole";
    }
  }
  struct stat file {};
  const bool named = ::stat(name.c_str(), &file) == 0;
  for (const fs::path& other : road.others) {
    struct stat same {};
    EXPECT_TRUE(named && ::stat(other.c_str(), &same) == 0 && same.st_dev == file.st_dev &&
                same.st_ino == file.st_ino)
        << other << " is no longer the file under the name";
  }
}

// One system call of a run, as strace shows it.
struct Call {
  std::string name;
  int number;        // which call of that name it is in the run, from 1
  std::string line;  // strace's line, cut short
};

// The start of a call's line: its name and its first argument, where strace shows that
// on entering the call.
std::string head(const std::string& line) { return line.substr(0, line.find_first_of(",) <")); }

// The calls of a run's save in strace's trace of it: those from the first that names the file
// up to the report of the outcome, the save's first write to the console, but for those that
// change memory alone. What follows is the
// program's exit, which changes no file (and in a build with a leak checker, makes calls of
// the checker's own).
std::vector<Call> callsOfSave(const std::string& trace) {
  std::map<std::string, int> made;
  std::vector<Call> calls;
  for (const std::string& line : lines(trace)) {
    const std::size_t paren = line.find('(');
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0 || paren == std::string::npos)
      continue;
    const std::string name = line.substr(0, paren);
    const int number = ++made[name];
    // Calls that change memory alone touch no file, and a leak checker's allocator makes them
    // at other addresses in each run.
    if (name == "mmap" || name == "munmap" || name == "mremap" || name == "madvise" ||
        name == "mprotect" || name == "brk")
      continue;
    if (calls.empty() && line.find("\"s.txt\"") == std::string::npos) continue;
    calls.push_back({name, number, line.substr(0, 100)});
    if (line.rfind("write(1, ", 0) == 0) break;
  }
  return calls;
}

// The last call of a trace.
std::string lastCall(const std::string& trace) {
  std::string last;
  for (const std::string& line : lines(trace))
    if (line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) last = line;
  return last;
}

class LinuxSaveCutOff : public TempDirTest {
 protected:
  // What a row made that the removal of the test's folder cannot undo, such as a mount, goes
  // first, even after a failed row.
  void TearDown() override {
    undoRow();
    TempDirTest::TearDown();
  }

  void undoRow() {
    undoRow_();
    undoRow_ = [] {};
  }

  // Why strace cannot kill the program at one of its calls here; empty where it can.
  std::string straceMissing() {
    if (std::getenv("RANDSTR_WRAPPER") != nullptr)
      return "the program runs under RANDSTR_WRAPPER, whose own calls strace would see";
    if (::access(kStrace.c_str(), X_OK) != 0) return "no " + kStrace;
    const RunResult r =
        runProgram(Words{kStrace, "-qq", "-o", "/dev/null", "--"} + programCommand(), "", "/");
    // A program that misbehaves under strace is the program's fault, which the rows show; only
    // strace's own complaint skips them.
    if (r.out != texts::kLength + kEnded && r.err.find("strace: ") != std::string::npos)
      return "strace cannot trace the program here: " + r.err;
    return {};
  }

  // What runs the program as nobody; empty where this machine cannot. The build's program
  // may lie in a folder that only root may enter: a copy of it in the test's folder serves.
  std::vector<std::string> nobodyCommand() {
    if (::geteuid() != 0 || ::access(kAsNobody[0].c_str(), X_OK) != 0) return {};
    std::vector<std::string> command = kAsNobody + programCommand();
    if (runProgram(command, "", "/").out == texts::kLength + kEnded) return command;
    const fs::path copy = dir_ / "program" / "randstr";
    fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
    fs::create_directory(copy.parent_path());
    fs::copy_file(command.back(), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy.parent_path(), fs::perms(0755));
    fs::permissions(copy, fs::perms(0755));
    command.back() = copy.string();
    if (runProgram(command, "", "/").out == texts::kLength + kEnded) return command;
    return {};
  }

  std::vector<std::string> command(const Road& road) {
    return road.asNobody ? nobody_ : programCommand();
  }

  // Empties `folder` and makes the road's files in it; false where the road cannot be made.
  bool prepare(const fs::path& folder, const Road& road) {
    undoRow();
    undoRow_ = road.tearDown;
    fs::remove_all(folder);
    fs::create_directory(folder);
    return road.setUp();
  }

  // The calls of one whole save in `folder`, which is then as a save leaves it.
  std::vector<Call> traceSave(const fs::path& folder, const Road& road) {
    const std::string log = (dir_ / "trace").string();
    const RunResult r =
        runProgram(Words{kStrace, "-qq", "-o", log, "--"} + command(road), kInput, folder.string());
    EXPECT_NE(r.out.find(kSaved + "s.txt\n"), std::string::npos) << r.out << r.err;
    return callsOfSave(contentOf(log));
  }

  // Runs the save in `folder`, killed as it enters `call`, which is then not made: the folder
  // is as the calls before it left it. The call that the run ended in is the one meant.
  void killAt(const Call& call, const fs::path& folder, const Road& road) {
    const std::string log = (dir_ / "killed").string();
    const std::string inject =
        "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.number);
    const RunResult r =
        runProgram(Words{kStrace, "-qq", "-o", log, "-e", inject, "--"} + command(road), kInput,
                   folder.string());
    EXPECT_EQ(r.status, 128 + SIGKILL) << "the run was not killed: " << r.err;
    const std::string killed = head(lastCall(contentOf(log)));
    EXPECT_TRUE(!killed.empty() && head(call.line).rfind(killed, 0) == 0)
        << "the run took another road, to " << killed;
  }

  // The rows of this machine: those that it cannot make are left out and named in `skipped`.
  std::vector<Road> rowsHere(const std::vector<Road>& roads, const fs::path& folder,
                             std::string& skipped) {
    std::vector<Road> here;
    for (const Road& road : roads) {
      if ((road.asNobody && nobody_.empty()) || !prepare(folder, road)) {
        skipped += std::string(skipped.empty() ? "" : "; ") + road.what;
      } else {
        here.push_back(road);
      }
    }
    return here;
  }

  std::vector<std::string> nobody_;
  std::function<void()> undoRow_ = [] {};
};

const Road kNewName = {"a new name", false, false, false, {}, [] { return true; }};

// The roads of a save that start from a file of the old bytes in `folder`: one that the new
// file takes the place of, one with a second name, which is written in place.
std::vector<Road> fileRoads(const fs::path& folder) {
  return {
      {"a file replaced",
       true,
       false,
       false,
       {},
       [=] {
         writeFile(folder / "s.txt", kOld);
         return ::chmod((folder / "s.txt").c_str(), 0640) == 0;
       }},
      {"a file with a second name, written in place",
       true,
       true,
       false,
       {folder / "other.txt"},
       [=] {
         writeFile(folder / "s.txt", kOld);
         fs::create_hard_link(folder / "s.txt", folder / "other.txt");
         return true;
       }},
  };
}

// Killed as it enters any call of its save, from its first look at the name to its end, the
// program leaves the old bytes or the new strings under the name: for a new name, a file
// replaced, and a file written in place (one with a second name, a mount point, and another
// user's file that the user may write). Rows that this machine cannot make are skipped, and
// said so.
TEST_F(LinuxSaveCutOff, AKillAtAnyCallLeavesTheOldBytesOrTheNew) {
  if (const std::string missing = straceMissing(); !missing.empty()) GTEST_SKIP() << missing;
  nobody_ = nobodyCommand();
  const fs::path f = dir_ / "f";
  const fs::path source = dir_ / "mounted.txt";
  std::vector<Road> roads = {kNewName};
  for (const Road& road : fileRoads(f)) roads.push_back(road);
  roads.push_back({"a file that is a mount point, written in place",
                   true,
                   true,
                   false,
                   {source},
                   [=] {
                     writeFile(source, kOld);
                     writeFile(f / "s.txt", "");
                     return ownMountNamespace().empty() &&
                            ::mount(source.c_str(), (f / "s.txt").c_str(), nullptr, MS_BIND,
                                    nullptr) == 0;
                   },
                   [=] { ::umount2((f / "s.txt").c_str(), MNT_DETACH); }});
  roads.push_back(
      {"another user's file that the user may write, written in place", true, true, true, {}, [=] {
         writeFile(f / "s.txt", kOld);
         return ::chown((f / "s.txt").c_str(), 12345, 12346) == 0 &&
                ::chmod((f / "s.txt").c_str(), 0666) == 0 && ::chmod(f.c_str(), 0777) == 0;
       }});
  std::string skipped;
  for (const Road& road : rowsHere(roads, f, skipped)) {
    SCOPED_TRACE(road.what);
    ASSERT_TRUE(prepare(f, road));
    const std::vector<Call> calls = traceSave(f, road);
    ASSERT_GT(calls.size(), 5u) << "the trace shows no save";
    expectOldOrNew(f, road);
    for (const Call& call : calls) {
      SCOPED_TRACE("killed at " + call.line);
      ASSERT_TRUE(prepare(f, road));
      killAt(call, f, road);
      expectOldOrNew(f, road);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

// A file system that a power loss cuts off, and how the test makes it.
struct PowerLossSystem {
  std::string type;
  std::vector<std::string> make;  // the program that makes it in the image, named after these
  std::uintmax_t size;            // of the image
  std::string options;            // its mount options
  std::set<std::string> fresh;    // what the root of a fresh one holds
};

void PrintTo(const PowerLossSystem& system, std::ostream* out) { *out << system.type; }

const std::vector<PowerLossSystem> kPowerLossSystems = {
    // Its journal is written only when a flush asks for it, not every few seconds, so that what
    // a power loss leaves depends on the program's flushes alone; and a rename over a file does
    // not write that file's data ahead, so that no flush the program leaves out is made up for.
    {"ext4",
     {"mkfs.ext4", "-q", "-F", "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0"},
     8 << 20,
     "commit=600,noauto_da_alloc",
     {"lost+found"}},
    // xfs's smallest. Its log is written by a flush, when its buffers fill, and every thirty
    // seconds: at worst more of a save than its flushes put on storage outlives the cut.
    {"xfs", {"mkfs.xfs", "-q", "-f", "-K"}, 300 << 20, "", {}},
};

// A small file system of the test's own on a loop device, mounted at `mount_` in the test
// process's own mount namespace, so that no other namespace holds it once it is unmounted and
// each mount again reads it from the device, replaying its journal.
class LinuxSavePowerLoss : public LinuxSaveCutOff,
                           public ::testing::WithParamInterface<PowerLossSystem> {
 protected:
  void TearDown() override {
    undoRow();
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    loop_.release();
    LinuxSaveCutOff::TearDown();
  }

  // Makes and mounts the file system; returns why it cannot be, or empty.
  std::string makeFileSystem() {
    const PowerLossSystem& system = GetParam();
    if (const std::string why = ownMountNamespace(); !why.empty()) return why;
    std::vector<std::string> make = system.make;
    make[0] = systemProgram(make[0]);
    if (make[0].empty()) return "no " + system.make[0];
    const fs::path image = dir_ / "image";
    writeFile(image, "");
    fs::resize_file(image, system.size);
    make.push_back(image.string());
    const RunResult made = runProgram(make, "", "/");
    if (made.status != 0) return system.make[0] + " fails: " + made.err;
    if (const std::string why = loop_.attach(image); !why.empty()) return why;
    mount_ = dir_ / "mnt";
    fs::create_directory(mount_);
    if (!mount()) {
      return system.type + " cannot be mounted: " + std::string(std::strerror(errno));
    }
    // The file system on the device, fresh.
    struct stat root {};
    struct stat device {};
    EXPECT_TRUE(::stat(mount_.c_str(), &root) == 0 && ::stat(loop_.path().c_str(), &device) == 0 &&
                root.st_dev == device.st_rdev)
        << "the file system mounted is not the one on " << loop_.path();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(mount_))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, system.fresh) << "no fresh file system";
    return {};
  }

  bool mount() {
    mounted_ = ::mount(loop_.path().c_str(), mount_.c_str(), GetParam().type.c_str(), 0,
                       GetParam().options.c_str()) == 0;
    return mounted_;
  }

  // Puts all that the file system has on storage, as a set-up does before the run.
  void sync() {
    const int root = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::syncfs(root), 0);
    ::close(root);
  }

  // Cuts the file system off as a power loss does and mounts it again, which replays its
  // journal. Before, with `writtenBack`, the data of the files in `folder` is written to the
  // device, as the kernel may at any moment, but not their sizes or places, which only the
  // journal carries: so the file written in place shows what was written to it so far.
  // Returns why the file system cannot be cut off here; empty where it was, and `mounted_`
  // tells whether it was mounted again.
  std::string cutOff(const fs::path& folder, bool writtenBack) {
    if (writtenBack) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::sync_file_range(fd, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                        SYNC_FILE_RANGE_WAIT_AFTER),
                  0);
        ::close(fd);
      }
    }
    // Where the system shows the file system while it is there.
    const fs::path alive = "/sys/fs/" + GetParam().type + "/" + loop_.name();
    EXPECT_TRUE(fs::exists(alive)) << alive << " does not show the file system mounted: whether "
                                   << "it is gone once unmounted cannot be told";
    const int root = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::uint32_t flags = kWithoutLogFlush;
    const int shutDown = ::ioctl(root, kShutDown, &flags);
    const int error = errno;
    ::close(root);
    if (shutDown != 0) {
      return GetParam().type + " cannot be shut down here: " + std::string(std::strerror(error));
    }
    EXPECT_EQ(::umount2(mount_.c_str(), 0), 0) << std::strerror(errno);
    mounted_ = false;
    // Unmounted, the file system is gone, unless another mount namespace holds it: a mount
    // again would then take it up as it is, shut down, instead of reading it from the device.
    if (fs::exists(alive)) {
      ADD_FAILURE() << "the file system cut off is still there once unmounted (" << alive
                    << "): a mount again would not replay its journal";
      return {};
    }
    EXPECT_TRUE(mount()) << std::strerror(errno);
    // A fresh one takes a new file; the one cut off refuses it, shut down.
    const fs::path probe = mount_ / "probe";
    if (mounted_ && !fs::create_directory(probe, error_)) {
      ADD_FAILURE() << "the file system mounted again is not a fresh one: " << error_.message();
    }
    fs::remove(probe, error_);
    return {};
  }

  // The roads of a save on the file system: a new name, a file replaced, a file written in
  // place, and those of `unreadable` in a folder that the user may write but not read, which
  // the save flushes with its whole file system.
  static std::vector<Road> roads(const fs::path& f, std::vector<Road> unreadable) {
    std::vector<Road> roads = {kNewName};
    for (const Road& road : fileRoads(f)) roads.push_back(road);
    for (Road& road : unreadable) {
      road.what += " in a folder that the user may write but not read";
      road.asNobody = true;
      road.setUp = [=, setUp = road.setUp] {
        if (!setUp()) return false;
        for (const auto& entry : fs::directory_iterator(f))
          if (::chown(entry.path().c_str(), 65534, 65534) != 0) return false;
        return ::chown(f.c_str(), 65534, 65534) == 0 && ::chmod(f.c_str(), 0300) == 0;
      };
      roads.push_back(road);
    }
    return roads;
  }

  fs::path mount_;
  LoopDevice loop_;
  bool mounted_ = false;
  std::error_code error_;
};

// Cut off by a power loss as it enters any call of its save, the program leaves, once the file
// system is mounted again, what a kill leaves there: the old bytes or the new strings under the
// name, each whole. One file system serves all the rows.
TEST_P(LinuxSavePowerLoss, APowerLossAtAnyCallLeavesTheOldBytesOrTheNew) {
  if (const std::string missing = straceMissing(); !missing.empty()) GTEST_SKIP() << missing;
  if (const std::string missing = makeFileSystem(); !missing.empty()) GTEST_SKIP() << missing;
  nobody_ = nobodyCommand();
  const fs::path f = mount_ / "f";
  std::string skipped;
  for (const Road& road : rowsHere(roads(f, {kNewName}), f, skipped)) {
    SCOPED_TRACE(road.what);
    ASSERT_TRUE(prepare(f, road));
    const std::vector<Call> calls = traceSave(f, road);
    ASSERT_GT(calls.size(), 5u) << "the trace shows no save";
    for (const Call& call : calls) {
      SCOPED_TRACE("cut off at " + call.line);
      ASSERT_TRUE(prepare(f, road));
      sync();
      killAt(call, f, road);
      if (const std::string missing = cutOff(f, true); !missing.empty()) GTEST_SKIP() << missing;
      ASSERT_TRUE(mounted_);
      expectOldOrNew(f, road);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

// A save that is reported is on storage: a power loss right after the run leaves the new
// strings under the name, whichever road the save took.
TEST_P(LinuxSavePowerLoss, AReportedSaveOutlivesAPowerLoss) {
  if (const std::string missing = makeFileSystem(); !missing.empty()) GTEST_SKIP() << missing;
  nobody_ = nobodyCommand();
  const fs::path f = mount_ / "f";
  std::vector<Road> unreadable = {kNewName};
  for (const Road& road : fileRoads(f)) unreadable.push_back(road);
  std::string skipped;
  for (const Road& road : rowsHere(roads(f, unreadable), f, skipped)) {
    SCOPED_TRACE(road.what);
    ASSERT_TRUE(prepare(f, road));
    sync();
    const RunResult r = runProgram(command(road), kInput, f.string());
    EXPECT_NE(r.out.find(kSaved + "s.txt\n"), std::string::npos) << r.out;
    if (const std::string missing = cutOff(f, false); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(mounted_);
    const std::string bytes = contentOf(f / "s.txt");
    EXPECT_TRUE(bytes.size() == kNewSize && newStart(bytes))
        << "the name holds "
        << (fs::exists(f / "s.txt") ? std::to_string(bytes.size()) + " bytes" : "no file");
    expectOldOrNew(f, road);
    // What the save made beside the name went before the success line, for good.
    for (const auto& entry : fs::directory_iterator(f)) {
      EXPECT_NE(entry.path().filename().string().rfind(".randstr-", 0), 0u)
          << "left beside the name: " << entry.path().filename();
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

INSTANTIATE_TEST_SUITE_P(, LinuxSavePowerLoss, ::testing::ValuesIn(kPowerLossSystems),
                         [](const ::testing::TestParamInfo<PowerLossSystem>& info) {
                           return info.param.type;
                         });

}  // namespace
