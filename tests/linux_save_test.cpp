// The Linux save with its system calls made to fail, one at a time, in-process: on each road
// of a save, each call that fails leaves the folder as it was, byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.hpp"
#include "fileoutput.hpp"
#include "platform_linux.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

namespace {

using platform::linuxfs::FileCalls;

// A call that fails: from its `when`-th time (counted from 1) to its `until`-th, with `error`.
struct Fault {
  std::string call;
  int when;
  int error;
  int until = 0;  // 0: the `when`-th time only
};

// The faults of the running save, and how often each call was made; a test's own state,
// which the calls below read.
std::vector<Fault> faults;
std::map<std::string, int> made;
std::size_t writeLimit = 0;          // the most bytes that a write writes; 0 for no limit
std::function<void()> beforeRename;  // what another program does just before a rename
std::function<void()> beforeOpen;    // and just before the open of the file there
// What another program does once the save has asked how long the list of the file's
// attributes, or the value of its user.note, is, and before it reads it.
std::function<void()> afterListSized, afterValueSized;
std::vector<std::string> ownNames;  // the names of the save's own that it tried to make

// Where set, a folder that stands for the root of the names that the save looks at and
// opens by path, so that a test saves to / and to relative names without touching them.
std::string root;
std::string rooted(const char* name) {
  if (root.empty()) return name;
  return name[0] == '/' ? root + name : root + "/" + name;
}

bool fails(const std::string& call) {
  const int time = ++made[call];
  for (const Fault& fault : faults) {
    if (fault.call == call && time >= fault.when && time <= std::max(fault.when, fault.until)) {
      errno = fault.error;
      return true;
    }
  }
  return false;
}

const FileCalls kSystem;

FileCalls failingCalls() {
  FileCalls calls;
  calls.lstat = [](const char* name, struct stat* entry) {
    return fails("lstat") ? -1 : kSystem.lstat(rooted(name).c_str(), entry);
  };
  calls.openat = [](int dir, const char* name, int flags, mode_t mode) {
    if (beforeOpen && std::string_view(name) == "s.txt") std::exchange(beforeOpen, nullptr)();
    // "folder": a folder that may not be read, which only an open as a place gets.
    if (dir == AT_FDCWD && (flags & O_PATH) == 0 && fails("folder")) return -1;
    if (std::string_view(name).starts_with(".randstr-")) ownNames.push_back(name);
    if (fails("openat")) return -1;
    return kSystem.openat(dir, dir == AT_FDCWD ? rooted(name).c_str() : name, flags, mode);
  };
  calls.pread = [](int fd, void* data, size_t size, off_t at) -> ssize_t {
    return fails("pread") ? -1 : kSystem.pread(fd, data, size, at);
  };
  calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
    // An error of 0: a write that writes nothing.
    if (fails("write")) return errno == 0 ? 0 : -1;
    return kSystem.write(fd, data, writeLimit == 0 ? size : std::min(size, writeLimit));
  };
  calls.fsync = [](int fd) { return fails("fsync") ? -1 : kSystem.fsync(fd); };
  calls.syncfs = [](int fd) { return fails("syncfs") ? -1 : kSystem.syncfs(fd); };
  calls.close = [](int fd) {
    // A failed close releases the descriptor all the same, as Linux's does.
    const bool failed = fails("close");
    const int result = kSystem.close(fd);
    return failed ? -1 : result;
  };
  calls.ftruncate = [](int fd, off_t size) {
    return fails("ftruncate") ? -1 : kSystem.ftruncate(fd, size);
  };
  calls.renameat2 = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (beforeRename) std::exchange(beforeRename, nullptr)();
    return fails("renameat2") ? -1 : kSystem.renameat2(fromDir, from, toDir, to, flags);
  };
  calls.linkat = [](int fromDir, const char* from, int toDir, const char* to, int flags) {
    return fails("linkat") ? -1 : kSystem.linkat(fromDir, from, toDir, to, flags);
  };
  calls.fchown = [](int fd, uid_t owner, gid_t group) {
    return fails("fchown") ? -1 : kSystem.fchown(fd, owner, group);
  };
  calls.flistxattr = [](int fd, char* list, size_t size) -> ssize_t {
    const ssize_t length = kSystem.flistxattr(fd, list, size);
    if (size == 0 && afterListSized) std::exchange(afterListSized, nullptr)();
    return length;
  };
  calls.fgetxattr = [](int fd, const char* name, void* value, size_t size) -> ssize_t {
    if (fails("fgetxattr")) return -1;
    const ssize_t length = kSystem.fgetxattr(fd, name, value, size);
    if (size == 0 && std::string_view(name) == "user.note" && afterValueSized) {
      std::exchange(afterValueSized, nullptr)();
    }
    return length;
  };
  calls.fsetxattr = [](int fd, const char* name, const void* value, size_t size, int flags) {
    return fails("fsetxattr") ? -1 : kSystem.fsetxattr(fd, name, value, size, flags);
  };
  calls.fstat = [](int fd, struct stat* entry) {
    return fd == STDOUT_FILENO && fails("fstat-stdout") ? -1 : kSystem.fstat(fd, entry);
  };
  calls.statx = [](int dir, const char* name, int flags, unsigned mask, struct statx* entry) {
    return fails("statx") ? -1 : kSystem.statx(dir, name, flags, mask, entry);
  };
  calls.dup = [](int fd) { return fails("dup") ? -1 : kSystem.dup(fd); };
  calls.fremovexattr = [](int fd, const char* name) {
    return fails("fremovexattr") ? -1 : kSystem.fremovexattr(fd, name);
  };
  calls.fchmod = [](int fd, mode_t mode) {
    return fails("fchmod") ? -1 : kSystem.fchmod(fd, mode);
  };
  calls.unlinkat = [](int dir, const char* name, int flags) {
    return fails("unlinkat") ? -1 : kSystem.unlinkat(dir, name, flags);
  };
  calls.ioctl = [](int fd, unsigned long request, int* flags) {
    return fails("ioctl") ? -1 : kSystem.ioctl(fd, request, flags);
  };
  calls.fstatfs = [](int fd, struct statfs* system) {
    return fails("fstatfs") ? -1 : kSystem.fstatfs(fd, system);
  };
  return calls;
}

const std::string kOld = "the old bytes, more of them than the new";
const std::string kNew = "abcd\nefgh";

// What is under a name before the save: each road of a save starts from one of these.
enum class Start { kNothing, kFile, kTwoNames, kOtherOwner };

class LinuxSave : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    faults.clear();
    made.clear();
    writeLimit = 0;
    beforeRename = nullptr;
    beforeOpen = nullptr;
    afterListSized = nullptr;
    afterValueSized = nullptr;
    ownNames.clear();
    root.clear();
  }
  void TearDown() override {
    root.clear();
    TempDirTest::TearDown();
  }

  std::string name() const { return (dir_ / "s.txt").string(); }

  void setUp(Start start) {
    if (start == Start::kNothing) return;
    std::ofstream(dir_ / "s.txt", std::ios::binary) << kOld;
    ASSERT_EQ(::setxattr(name().c_str(), "user.note", "kept", 4, 0), 0);
    if (start == Start::kTwoNames)
      std::filesystem::create_hard_link(dir_ / "s.txt", dir_ / "t.txt");
    // No new file can have the owner of the file there: as for another user's file.
    if (start == Start::kOtherOwner) faults.push_back({"fchown", 1, EPERM, 1000});
  }

  // Empties the folder, forgets the faults and counts of an earlier row, and puts there what
  // `start` saves over, with the row's `rowFaults`.
  void startRow(Start start, const std::vector<Fault>& rowFaults = {}) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    faults.clear();
    made.clear();
    setUp(start);
    faults.insert(faults.end(), rowFaults.begin(), rowFaults.end());
  }

  // Saves the two strings of kNew to s.txt and returns what was printed.
  std::string save() { return saveTo(name()); }
  std::string saveTo(const std::string& typed) {
    config settings;
    settings.toFile = true;
    settings.filename = typed;
    const auto files = platform::linuxfs::systemFiles(failingCalls());
    return saveReport(saveResults(settings, {"abcd", "efgh"}, *files));
  }

  // Each name in the folder with its bytes.
  std::map<std::string, std::string> folder() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
  }

  std::string failed(const std::string& operation, int error) const {
    return texts::kFailed + operation + " " + name() + ": " + std::strerror(error) + "\n";
  }
  std::string saved() const { return texts::kSaved + name() + "\n"; }
};

// Each call of a save that can fail, on each road where it is made: the failure line names
// the step, and the folder is as it was: no file where there was none, the old bytes where
// there was a file, through every name of it, and nothing of the save's own.
TEST_F(LinuxSave, EachFailedCallLeavesTheFolderAsItWas) {
  struct Row {
    const char* what;
    Start start;
    std::vector<Fault> faults;  // the last one's error is the one reported
    std::string operation;
  };
  const std::vector<Row> rows = {
      {"a new name: its file beside cannot be made",
       Start::kNothing,
       {{"openat", 2, ENOSPC}},
       "open"},
      {"a new name: its file, once made, cannot be held open to the end",
       Start::kNothing,
       {{"dup", 1, EMFILE}},
       "open"},
      {"a new name: every name beside it taken",
       Start::kNothing,
       {{"openat", 2, EEXIST, 999}},
       "open"},
      {"a new name: the write", Start::kNothing, {{"write", 1, ENOSPC}}, "write"},
      {"a new name: a write that writes nothing", Start::kNothing, {{"write", 1, 0}}, "write"},
      {"a new name: the flush", Start::kNothing, {{"fsync", 1, EIO}}, "write"},
      {"a new name: the close", Start::kNothing, {{"close", 1, EIO}}, "close"},
      {"a new name: the name given", Start::kNothing, {{"renameat2", 1, EEXIST}}, "write"},
      {"a new name: the name given by a second link",
       Start::kNothing,
       {{"renameat2", 1, EINVAL}, {"linkat", 1, EMLINK}},
       "write"},
      {"a new name: its folder's flush", Start::kNothing, {{"fsync", 2, EIO}}, "write"},
      {"a new name in a folder that cannot be read: its file system's flush",
       Start::kNothing,
       {{"folder", 1, EACCES, 9}, {"syncfs", 1, EIO}},
       "write"},
      {"two names in a folder that cannot be read: its file system's flush",
       Start::kTwoNames,
       {{"folder", 1, EACCES, 9}, {"syncfs", 1, EIO}},
       "open"},
      {"a file: looked at", Start::kFile, {{"lstat", 1, EIO}}, "open"},
      {"a file: opened", Start::kFile, {{"openat", 2, EIO}}, "open"},
      {"a file: its attribute cannot be given for lack of room",
       Start::kFile,
       {{"fsetxattr", 1, ENOSPC}},
       "open"},
      {"a file: its file beside cannot be made", Start::kFile, {{"openat", 3, EDQUOT}}, "open"},
      {"a file: the write", Start::kFile, {{"write", 1, EFBIG}}, "write"},
      {"a file: the flush", Start::kFile, {{"fsync", 1, EIO}}, "write"},
      {"a file: the close", Start::kFile, {{"close", 1, EIO}}, "close"},
      {"a file: the exchange", Start::kFile, {{"renameat2", 1, EIO}}, "write"},
      {"a file that cannot be exchanged: its second name",
       Start::kFile,
       {{"renameat2", 1, EINVAL}, {"linkat", 1, EIO}},
       "write"},
      {"a file that cannot be exchanged: the rename",
       Start::kFile,
       {{"renameat2", 1, EINVAL}, {"renameat2", 2, EIO}},
       "write"},
      {"a file that cannot be exchanged: its folder's flush after the rename",
       Start::kFile,
       {{"renameat2", 1, EINVAL}, {"fsync", 2, EIO}},
       "write"},
      {"a file: its capabilities cannot be read", Start::kFile, {{"fgetxattr", 1, EIO}}, "open"},
      {"a file: the access list that its folder gives a new file cannot be taken away",
       Start::kFile,
       {{"fremovexattr", 1, EIO}},
       "open"},
      {"a file: its mode cannot be given to the new file",
       Start::kFile,
       {{"fchmod", 1, EIO}},
       "write"},
      {"a file: whether it is a mount point cannot be told",
       Start::kFile,
       {{"statx", 1, EIO}},
       "open"},
      {"a file: its folder's flush after the exchange", Start::kFile, {{"fsync", 2, EIO}}, "write"},
      {"two names: the program's output cannot be looked at",
       Start::kTwoNames,
       {{"fstat-stdout", 1, EIO}},
       "open"},
      {"two names: a file that may be written but not read",
       Start::kTwoNames,
       {{"openat", 2, EACCES}},
       "open"},
      {"two names: the copy cannot be made", Start::kTwoNames, {{"openat", 3, ENOSPC}}, "open"},
      {"two names: a read for the copy", Start::kTwoNames, {{"pread", 1, EIO}}, "open"},
      {"two names: the copy's write", Start::kTwoNames, {{"write", 1, ENOSPC}}, "open"},
      {"two names: the copy's write writes nothing", Start::kTwoNames, {{"write", 1, 0}}, "open"},
      {"two names: the copy's flush", Start::kTwoNames, {{"fsync", 1, EIO}}, "open"},
      {"two names: the folder's flush after the copy",
       Start::kTwoNames,
       {{"fsync", 2, EIO}},
       "open"},
      {"two names: the write in place", Start::kTwoNames, {{"write", 2, ENOSPC}}, "write"},
      {"two names: the cut", Start::kTwoNames, {{"ftruncate", 1, EIO}}, "write"},
      {"two names: the flush", Start::kTwoNames, {{"fsync", 3, EIO}}, "write"},
      {"two names: the close", Start::kTwoNames, {{"close", 1, EIO}}, "close"},
      {"another owner: the copy cannot be made",
       Start::kOtherOwner,
       {{"openat", 4, ENOSPC}},
       "open"},
      {"another owner: the write in place", Start::kOtherOwner, {{"write", 2, EIO}}, "write"},
      {"another owner: the flush", Start::kOtherOwner, {{"fsync", 3, EIO}}, "write"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    startRow(row.start, row.faults);
    const auto before = folder();
    const int error = row.faults.back().error;
    EXPECT_EQ(save(), failed(row.operation, error == 0 ? EIO : error));
    EXPECT_EQ(folder(), before);
    if (row.start == Start::kTwoNames) {
      EXPECT_EQ(std::filesystem::hard_link_count(dir_ / "s.txt"), 2u) << "one file still";
    }
  }
}

// Where the old bytes cannot be put back into a file written in place, the copy that holds
// them is kept beside it, and the failure says where.
TEST_F(LinuxSave, ACopyThatCannotBePutBackIsKept) {
  setUp(Start::kTwoNames);
  writeLimit = 7;                          // the copy made and put back in short writes
  faults.push_back({"fsync", 3, EIO, 4});  // the flush of the strings, and of the old bytes
  const std::string report = save();
  std::map<std::string, std::string> after = folder();
  ASSERT_EQ(after.size(), 3u);
  const auto copy = std::find_if(after.begin(), after.end(), [](const auto& entry) {
    return entry.first != "s.txt" && entry.first != "t.txt";
  });
  EXPECT_EQ(copy->first.rfind(".randstr-", 0), 0u) << copy->first;
  EXPECT_EQ(copy->first.size(), 15u) << copy->first;
  EXPECT_EQ(copy->first.find_first_not_of(
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 9),
            std::string::npos)
      << copy->first;
  EXPECT_EQ(copy->second, kOld);
  EXPECT_EQ(report, failed("write", EIO) + texts::kNotPutBack + name() + texts::kOldBytesIn +
                        (dir_ / copy->first).string() + "\n")
      << "the failure tells where the old bytes are";
  struct stat copied {};
  ASSERT_EQ(::stat((dir_ / copy->first).c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 07777, 0600u) << "the copy is the user's alone";
}

// Failures that a save goes on after: a call interrupted by a signal is made again, a file
// system that cannot flush or exchange or be asked what it is still holds the file, and a
// file whose owner a new file cannot have is written in place. Each save ends with the
// strings under the name, every name of the file there the same file, and nothing else.
TEST_F(LinuxSave, FailuresThatTheSaveGoesOnAfter) {
  struct Row {
    const char* what;
    Start start;
    std::vector<Fault> faults;
    bool inPlace;
  };
  const std::vector<Row> rows = {
      {"interrupted writes, flushes and a cut",
       Start::kTwoNames,
       {{"write", 1, EINTR}, {"fsync", 1, EINTR}, {"ftruncate", 1, EINTR}},
       true},
      {"a file system that cannot flush a file or a folder",
       Start::kFile,
       {{"fsync", 1, EINVAL, 2}},
       false},
      {"a file system that cannot say what it is", Start::kFile, {{"fstatfs", 1, EIO}}, false},
      {"a file system that cannot exchange two names",
       Start::kFile,
       {{"renameat2", 1, EINVAL}},
       false},
      {"a file system that can neither exchange names nor give a file a second one",
       Start::kFile,
       {{"renameat2", 1, EINVAL}, {"linkat", 1, EPERM}},
       false},
      {"a file system that cannot exchange names, where all but the last second name are taken",
       Start::kFile,
       {{"renameat2", 1, EINVAL}, {"linkat", 1, EEXIST, 99}},
       false},
      {"a file system that cannot give a name without replacing",
       Start::kNothing,
       {{"renameat2", 1, EINVAL}},
       false},
      {"a file whose owner a new file cannot have", Start::kOtherOwner, {}, true},
      {"an interrupted look at the name", Start::kFile, {{"lstat", 1, EINTR}}, false},
      {"an interrupted rename and change of owner",
       Start::kFile,
       {{"renameat2", 1, EINTR}, {"fchown", 1, EINTR}},
       false},
      {"a kernel that cannot tell a mount point", Start::kFile, {{"statx", 1, ENOSYS}}, false},
      {"a file system without flags, which answers their call with EINVAL (NTFS through FUSE)",
       Start::kFile,
       {{"ioctl", 1, EINVAL}},
       false},
      {"a file system without owners, which answers a change of owner with ENOSYS (FAT through "
       "FUSE)",
       Start::kFile,
       {{"fchown", 1, ENOSYS}},
       false},
      {"a new name where the file system can neither rename without replacing nor give a second "
       "name (exFAT through FUSE)",
       Start::kNothing,
       {{"renameat2", 1, EINVAL}, {"linkat", 1, EPERM}},
       false},
      {"a file in a folder that cannot be read", Start::kFile, {{"folder", 1, EACCES, 9}}, false},
      {"a new name in a folder that cannot be read",
       Start::kNothing,
       {{"folder", 1, EACCES, 9}},
       false},
      {"a file whose attributes a new file cannot have",
       Start::kFile,
       {{"fsetxattr", 1, ENOTSUP, 1000}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    startRow(row.start, row.faults);
    struct stat before {};
    ::stat(name().c_str(), &before);
    const std::string out = save();
    EXPECT_EQ(out.substr(0, saved().size()), saved()) << out;
    std::map<std::string, std::string> expected = {{"s.txt", kNew}};
    if (row.start == Start::kTwoNames) expected["t.txt"] = kNew;
    EXPECT_EQ(folder(), expected);
    struct stat after {};
    ::stat(name().c_str(), &after);
    if (row.start != Start::kNothing) {
      EXPECT_EQ(after.st_ino == before.st_ino, row.inPlace) << "written in place or not";
    }
    // A folder that cannot be read is flushed with its file system.
    EXPECT_EQ(made["syncfs"] > 0, !row.faults.empty() && row.faults[0].call == "folder");
    char value[8] = {};
    if (row.start != Start::kNothing) {
      EXPECT_EQ(::getxattr(name().c_str(), "user.note", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
  }
}

// What a save cannot remove or put back is told after its outcome, with where it is: the
// file of its own that is left, where the old bytes are, or that the name holds the new
// strings after a failure.
TEST_F(LinuxSave, WhatCannotBeRemovedOrPutBackIsTold) {
  struct Row {
    const char* what;
    Start start;
    std::vector<Fault> faults;
    bool saved;
    std::string line;                 // what follows the outcome, with X for the file left
    std::optional<std::string> left;  // what the file of the save's own left holds
  };
  const std::vector<Row> rows = {
      {"the copy's removal",
       Start::kTwoNames,
       {{"unlinkat", 1, EIO}},
       true,
       texts::kOwnFileLeft + "X\n",
       kOld},
      {"the removal of the file made for a file whose owner it cannot have",
       Start::kOtherOwner,
       {{"unlinkat", 1, EIO}},
       true,
       texts::kOwnFileLeft + "X\n",
       ""},
      {"the removal of the old file exchanged",
       Start::kFile,
       {{"unlinkat", 1, EIO}},
       true,
       texts::kOwnFileLeft + "X\n",
       kOld},
      {"the folder's flush after the exchange, and the exchange back",
       Start::kFile,
       {{"fsync", 2, EIO}, {"renameat2", 2, EIO}},
       false,
       texts::kNotPutBack + name() + texts::kOldBytesIn + "X\n",
       kOld},
      {"the folder's flush after a new name, and the name's removal",
       Start::kNothing,
       {{"fsync", 2, EIO}, {"unlinkat", 1, EIO}},
       false,
       texts::kNewStringsLeft + name() + "\n",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    startRow(row.start, row.faults);
    const std::string report = save();
    std::map<std::string, std::string> after = folder();
    std::string line = row.line;
    if (row.left) {
      const auto own = std::find_if(after.begin(), after.end(), [](const auto& entry) {
        return entry.first.starts_with(".randstr-");
      });
      ASSERT_NE(own, after.end());
      EXPECT_EQ(own->second, *row.left);
      line.replace(line.find('X'), 1, (dir_ / own->first).string());
      after.erase(own);
    }
    const std::string outcome = row.saved ? saved() : failed("write", EIO);
    EXPECT_EQ(report.substr(0, outcome.size()), outcome) << report;
    EXPECT_TRUE(report.ends_with("\n" + line)) << report;
    std::map<std::string, std::string> expected = {{"s.txt", kNew}};
    if (row.start == Start::kTwoNames) expected["t.txt"] = kNew;
    EXPECT_EQ(after, expected);
  }
}

// A save that fails after a new name was given takes it away and puts the folder on storage
// again, so that no power loss brings it back; a save that succeeds removes no name of its
// own that a rename already took.
TEST_F(LinuxSave, TheUndoFlushesTheFolderAndNoNameIsRemovedTwice) {
  faults.push_back({"fsync", 2, EIO});
  EXPECT_EQ(save(), failed("write", EIO));
  EXPECT_EQ(made["fsync"], 3) << "the file, the folder, and the folder again after the undo";
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{}));
  faults.clear();
  made.clear();
  EXPECT_EQ(save().substr(0, saved().size()), saved());
  EXPECT_EQ(made["unlinkat"], 0) << "the rename took the save's own name";
}

// A file that another program puts under the name while the strings are written is not
// taken out of it: the save fails, and that file stays.
TEST_F(LinuxSave, AFilePutUnderTheNameMeanwhileStays) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "kept under a second name");
    startRow(Start::kFile);
    if (!exchange) faults.push_back({"renameat2", 1, EINVAL});
    beforeRename = [&] {
      std::ofstream(dir_ / "other", std::ios::binary) << "another program's";
      std::filesystem::rename(dir_ / "other", dir_ / "s.txt");
    };
    EXPECT_EQ(save(), failed("write", EAGAIN));
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", "another program's"}}));
  }
}

// A file that another program puts under the name between its check and its open is the one
// saved over, with its own mode.
TEST_F(LinuxSave, AFilePutUnderTheNameBeforeTheOpenIsTheOneSavedOver) {
  setUp(Start::kFile);
  beforeOpen = [&] {
    std::ofstream(dir_ / "other", std::ios::binary) << "another program's";
    std::filesystem::permissions(dir_ / "other", std::filesystem::perms(0640));
    std::filesystem::rename(dir_ / "other", dir_ / "s.txt");
  };
  EXPECT_EQ(save().substr(0, saved().size()), saved());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", kNew}}));
  EXPECT_EQ(std::filesystem::status(dir_ / "s.txt").permissions(), std::filesystem::perms(0640));
}

// A FIFO put under the name between its check and its open is not written, and the open does
// not wait for a reader of it: the save is refused, and not a byte reaches a reader.
TEST_F(LinuxSave, AFifoPutUnderTheNameBeforeTheOpenIsRefused) {
  struct Row {
    const char* what;
    bool read;      // whether the FIFO has a reader
    bool readable;  // whether the save may open it to read it too
    int error;
  };
  const std::vector<Row> rows = {
      {"a FIFO that nobody reads", false, true, ENOTSUP},
      {"a FIFO with a reader", true, true, ENOTSUP},
      {"a FIFO that nobody reads, which the save may only write", false, false, ENXIO},
      {"a FIFO with a reader, which the save may only write", true, false, ENOTSUP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    startRow(Start::kFile);
    if (!row.readable) faults.push_back({"openat", 2, EACCES});
    int reader = -1;
    beforeOpen = [&] {
      std::filesystem::remove(dir_ / "s.txt");
      ASSERT_EQ(::mkfifo(name().c_str(), 0644), 0);
      if (row.read) reader = ::open(name().c_str(), O_RDONLY | O_NONBLOCK);
    };
    EXPECT_EQ(save(), failed("open", row.error));
    char byte;
    if (row.read) {
      EXPECT_LT(::read(reader, &byte, 1), 1) << "the strings went into the FIFO";
    }
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(std::filesystem::status(dir_ / "s.txt").type(), std::filesystem::file_type::fifo);
  }
}

// Capabilities that the user cannot give a file again refuse a save that would write it in
// place, as the write would take them: the file keeps them and its bytes.
TEST_F(LinuxSave, CapabilitiesThatCannotBeGivenAgainRefuse) {
  setUp(Start::kTwoNames);
  const std::string capability = {1, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (::setxattr(name().c_str(), "security.capability", capability.data(), capability.size(), 0) !=
      0) {
    GTEST_SKIP() << "capabilities are given by root alone";
  }
  const auto before = folder();
  faults.push_back({"fsetxattr", 1, EPERM, 1000});
  EXPECT_EQ(save(), failed("open", EPERM));
  EXPECT_EQ(folder(), before);
  EXPECT_EQ(::getxattr(name().c_str(), "security.capability", nullptr, 0), 20);
}

// A save over a file with an attribute whose value is empty keeps the attribute.
TEST_F(LinuxSave, KeepsAnAttributeWithAnEmptyValue) {
  setUp(Start::kFile);
  ASSERT_EQ(::setxattr(name().c_str(), "user.empty", "", 0, 0), 0);
  EXPECT_EQ(save().substr(0, saved().size()), saved());
  EXPECT_EQ(::getxattr(name().c_str(), "user.empty", nullptr, 0), 0);
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", kNew}}));
}

// Attributes that another program changes while the save reads them are given to the new
// file as they were read: a value shortened between the call that sizes it and the one that
// reads it keeps its new length, and a list of attributes emptied in between gives none.
TEST_F(LinuxSave, AttributesChangedWhileTheyAreReadAreGivenAsRead) {
  struct Row {
    const char* what;
    bool listOnly;     // whether the list is emptied, rather than the value shortened
    ssize_t expected;  // the length of the new file's user.note; -1 for none
  };
  const std::vector<Row> rows = {{"a value shortened", false, 2}, {"the list emptied", true, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    setUp(Start::kFile);
    const std::string path = name();
    if (row.listOnly) {
      afterListSized = [path] { ::removexattr(path.c_str(), "user.note"); };
    } else {
      afterValueSized = [path] { ::setxattr(path.c_str(), "user.note", "ke", 2, 0); };
    }
    EXPECT_EQ(save().substr(0, saved().size()), saved());
    EXPECT_EQ(::getxattr(name().c_str(), "user.note", nullptr, 0), row.expected);
    EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", kNew}}));
  }
}

// The names of the save's own that it tries, one after another where a name is taken, all
// differ: a name left by an earlier save, or taken by another program, is not tried again.
TEST_F(LinuxSave, EachNameTriedBesideTheFileIsANewOne) {
  setUp(Start::kNothing);
  faults.push_back({"openat", 2, EEXIST, 41});  // the first, the look at the name, finds none
  EXPECT_EQ(save().substr(0, saved().size()), saved());
  ASSERT_EQ(ownNames.size(), 41u);
  EXPECT_EQ(std::set<std::string>(ownNames.begin(), ownNames.end()).size(), ownNames.size());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", kNew}}));
}

// A name's folder is all of it before its last slash: a folder of one letter, and the root
// folder, whose name is the slash alone.
TEST_F(LinuxSave, TheFolderIsTheNameUpToItsLastSlash) {
  root = dir_.string();
  std::filesystem::create_directory(dir_ / "a");
  for (const auto& [typed, file] : {std::pair{"a/x", "a/x"}, std::pair{"/x", "x"}}) {
    SCOPED_TRACE(typed);
    const std::string saved = texts::kSaved + typed + "\n";
    EXPECT_EQ(saveTo(typed).substr(0, saved.size()), saved);
    std::ifstream in(dir_ / file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kNew);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "a")) << "nothing saved elsewhere";
}

// A link whose kind cannot be told is not taken for a file: the save is refused, and the link
// and its target stay.
TEST_F(LinuxSave, ALinkThatCannotBeLookedAtIsRefused) {
  std::ofstream(dir_ / "t.txt", std::ios::binary) << kOld;
  std::filesystem::create_symlink("t.txt", dir_ / "s.txt");
  faults.push_back({"lstat", 1, EIO});
  EXPECT_EQ(save(), failed("open", EIO));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "s.txt"));
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"s.txt", kOld}, {"t.txt", kOld}}));
}

}  // namespace
