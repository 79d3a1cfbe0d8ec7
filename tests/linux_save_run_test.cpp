// The Linux save of the built program: seen by strace, made to fail by it, over special files
// and in folders too small, and what it keeps of the file that was there. Rows that this
// machine cannot make (root's, strace's) skip and say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

class LinuxSaveRun : public ProgramTest {};

// The path line names a folder longer than a first guess at its length whole.
TEST_F(LinuxSaveRun, ThePathLineNamesALongFolderWhole) {
  const std::filesystem::path deep =
      dir_ / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
  std::filesystem::create_directories(deep);
  const RunResult r = runProgram(programCommand(), savingDigits(1, 1, "one.txt"), deep.string());
  EXPECT_EQ(r.out, savedRun("one.txt", deep));
}

// Seen by strace, a save writes a file of its own beside the name, puts it on storage,
// closes it, gives it the name and puts the folder on storage too, all before the success
// line is written: without replacing anything where there was no file, in an exchange with
// the file that was there, and for a link to a file in another folder, in that folder.
TEST_F(LinuxSaveRun, ASaveIsOnStorageBeforeItIsReported) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  std::filesystem::create_directory(dir_ / "sub");
  const std::string sub = std::filesystem::canonical(dir_ / "sub").string();
  struct Row {
    const char* what;
    std::function<void()> setUp;
    std::string folder;  // as the open of the folder names it
    std::string into;    // the name that the file written gets
    std::string how;     // the flag of the rename
  };
  const std::vector<Row> rows = {
      {"a new file", [] {}, ".", "s.txt", "RENAME_NOREPLACE"},
      {"a file that was there", [&] { std::ofstream(dir_ / "s.txt") << "old\n"; }, ".", "s.txt",
       "RENAME_EXCHANGE"},
      {"a link to a file in another folder",
       [&] {
         std::ofstream(dir_ / "sub" / "t.txt") << "old\n";
         std::filesystem::create_symlink("sub/t.txt", dir_ / "s.txt");
       },
       sub, "t.txt", "RENAME_EXCHANGE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(dir_ / "s.txt");
    std::filesystem::remove(dir_ / "sub" / "t.txt");
    row.setUp();
    const std::string log = (dir_ / "trace").string();
    std::vector<std::string> command = {
        strace, "-f", "-qq", "-e", "trace=openat,fsync,close,write,renameat2", "-o", log};
    for (const std::string& word : programCommand()) command.push_back(word);
    const RunResult r = runProgram(command, savingDigits(4, 2, "s.txt"), dir_.string());
    ASSERT_EQ(r.out, savedRun("s.txt"));
    // The calls in order, each without the process id and the blanks in front.
    std::vector<std::string> calls;
    for (const std::string& line : lines(file("trace")))
      calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
    // Where the first call from `from` on that begins with `call` stands; past the end when
    // none does. (An emulator that runs the program makes calls of its own before.)
    // Failed calls do not count.
    const auto at = [&](const std::string& call, std::ptrdiff_t from = 0) {
      return std::find_if(calls.begin() + from, calls.end(),
                          [&](const std::string& c) {
                            return c.rfind(call, 0) == 0 && c.find(" = -1") == std::string::npos;
                          }) -
             calls.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(calls.size());
    // The descriptor that the call at `at` returned, after its " = ".
    const auto fdOf = [&](std::ptrdiff_t at) { return calls[at].substr(calls[at].rfind(' ') + 1); };
    const auto folder =
        at("openat(AT_FDCWD, \"" + row.folder + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY");
    ASSERT_LT(folder, end) << "the folder is not opened";
    const std::string dir = fdOf(folder);
    const auto made = at("openat(" + dir + ", \".randstr-", folder);
    ASSERT_LT(made, end) << "no file is made beside the name";
    EXPECT_NE(calls[made].find("O_EXCL"), std::string::npos) << calls[made];
    const std::string fd = fdOf(made);
    const auto written = at("write(" + fd + ",", made);
    ASSERT_LT(written, end) << "nothing is written to the file made";
    const auto flushed = at("fsync(" + fd + ")", written);
    EXPECT_LT(flushed, end) << "the file is not flushed";
    const auto closed = at("close(" + fd + ")", written);
    EXPECT_LT(flushed, closed);
    const auto renamed = at("renameat2(" + dir + ", \".randstr-", closed);
    ASSERT_LT(renamed, end) << "the file written does not get the name";
    EXPECT_NE(calls[renamed].find(", " + dir + ", \"" + row.into + "\", " + row.how + ")"),
              std::string::npos)
        << calls[renamed];
    const auto folderFlushed = at("fsync(" + dir + ")", renamed);
    const auto reported = at("write(1, \"" + std::string("\\345\\267\\262"), made);  // 已
    EXPECT_LT(folderFlushed, reported);
    EXPECT_LT(reported, end);
  }
}

// A flush that fails, made to fail by strace, is a failed write, whether it is the file's or
// its folder's, and leaves what was there: no file where there was none, the old bytes where
// there was a file, even once the new file had taken its name. A flush that the file or its
// file system cannot do counts as done.
TEST_F(LinuxSaveRun, AFailedFlushIsAFailedWrite) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  enum class After { kNothing, kOld, kNew };
  struct Row {
    const char* error;  // as strace names it
    int call;           // which fsync fails: 1 the file's, 2 its folder's
    bool there;         // whether s.txt was there before
    std::string report;
    After after;  // what s.txt is after the run
  };
  const std::string success = saved("s.txt", reportedDir());
  const auto failure = [](int error) { return failed("write", "s.txt", std::strerror(error)); };
  const std::vector<Row> rows = {
      {"EIO", 1, false, failure(EIO), After::kNothing},
      {"ENOSPC", 2, false, failure(ENOSPC), After::kNothing},
      {"EIO", 1, true, failure(EIO), After::kOld},
      {"EIO", 2, true, failure(EIO), After::kOld},
      {"EINVAL", 1, false, success, After::kNew},
      {"EOPNOTSUPP", 2, true, success, After::kNew},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.error) + " " + std::to_string(row.call) +
                 (row.there ? " over a file" : ""));
    std::filesystem::remove(dir_ / "s.txt");
    if (row.there) std::ofstream(dir_ / "s.txt") << "old\n";
    std::vector<std::string> command = {
        strace,
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "inject=fsync:error=" + std::string(row.error) + ":when=" + std::to_string(row.call)};
    for (const std::string& word : programCommand()) command.push_back(word);
    const RunResult r = runProgram(command, savingDigits(4, 2, "s.txt"), dir_.string());
    EXPECT_EQ(r.out, kToFile + row.report);
    EXPECT_EQ(folderEntries(), row.after == After::kNothing ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"s.txt"});
    if (row.after == After::kOld) {
      EXPECT_EQ(file("s.txt"), "old\n");
    } else if (row.after == After::kNew) {
      expectFile("s.txt", 2, 4, kDigits);
    }
  }
}

// Only a regular file counts as saved: a name that is none, or a link to one, is refused at
// the open, the run does not wait for a reader, and not a byte reaches it. A link to no file
// names no file either, and is refused without making one.
TEST_F(LinuxSaveRun, SpecialFilesAreRefused) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir_ / "read").c_str(), 0644), 0);
  const int reader = ::open((dir_ / "read").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir_ / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Devices of the test's own where it may make them, so that a save that went wrong could
  // harm no device of the system's.
  std::filesystem::create_directory(dir_ / "dev");
  const bool own = ::mknod((dir_ / "dev" / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                   ::mknod((dir_ / "dev" / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  const std::string null = own ? "dev/null" : "/dev/null", full = own ? "dev/full" : "/dev/full";
  for (const std::string& target : {std::string("fifo"), std::string("read"), std::string("socket"),
                                    null, full, std::string("nothing")})
    std::filesystem::create_symlink(target, dir_ / ("to-" + target.substr(target.rfind('/') + 1)));
  const std::vector<std::string> before = folderEntries();
  const std::string notAFile = std::strerror(ENOTSUP);
  for (const auto& [name, message] :
       std::vector<std::pair<std::string, std::string>>{{"fifo", notAFile},
                                                        {"read", notAFile},
                                                        {"socket", notAFile},
                                                        {null, notAFile},
                                                        {full, notAFile},
                                                        {"/proc/self/comm", notAFile},
                                                        {"to-fifo", notAFile},
                                                        {"to-read", notAFile},
                                                        {"to-socket", notAFile},
                                                        {"to-null", notAFile},
                                                        {"to-full", notAFile},
                                                        {"to-nothing", std::strerror(ENOENT)}}) {
    const RunResult r = runProgram(programCommand(), savingDigits(4, 2, name), dir_.string());
    EXPECT_EQ(r.out, kToFile + failed("open", name, message)) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
    char byte;
    EXPECT_LT(::read(reader, &byte, 1), 1) << name << ": the strings went into the FIFO";
    EXPECT_EQ(folderEntries(), before) << name;
    for (const std::string& device : {null, full}) {
      struct stat info {};
      EXPECT_TRUE(::stat((dir_ / device).c_str(), &info) == 0 && S_ISCHR(info.st_mode)) << name;
    }
  }
  ::close(reader);
  ::close(socket);
}

// A save that cannot be completed, for lack of room or for a file-size limit, is reported
// and changes nothing that was there: the file that was there keeps every byte, and nothing
// that the save made is left. What fits, beside the file that is there, is still saved over
// it. The small file system is a tmpfs of the test's own, which only root can mount.
TEST_F(LinuxSaveRun, AFailedSaveKeepsWhatWasThere) {
  const std::filesystem::path small = dir_ / "small";
  std::filesystem::create_directory(small);
  const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") == 0;
  const std::vector<std::string> limited = {"/usr/bin/prlimit", "--fsize=8192", "--"};
  struct Limit {
    const char* what;
    std::filesystem::path folder;
    std::vector<std::string> prefix;
    int error;
  };
  std::vector<Limit> limits;
  if (mounted) limits.push_back({"a file system too small", small, {}, ENOSPC});
  if (::access(limited[0].c_str(), X_OK) == 0)
    limits.push_back({"a file-size limit", dir_ / "f", limited, EFBIG});
  std::filesystem::create_directory(dir_ / "f");
  for (const Limit& limit : limits) {
    // A new name, a file replaced, and a file of two names, written in place.
    for (const int names : {0, 1, 2}) {
      SCOPED_TRACE(std::string(limit.what) + ", " + std::to_string(names) + " names");
      const std::filesystem::path keep = limit.folder / "keep.txt";
      std::filesystem::remove(keep);
      std::filesystem::remove(limit.folder / "other.txt");
      if (names > 0) std::ofstream(keep, std::ios::binary) << "the user's own bytes\n";
      if (names > 1) std::filesystem::create_hard_link(keep, limit.folder / "other.txt");
      const std::vector<std::string> before = folderEntries(limit.folder);
      const RunResult r = runProgram(limit.prefix + programCommand(),
                                     savingDigits(1024, 30, "keep.txt"), limit.folder.string());
      EXPECT_EQ(r.out, kToFile + failed("write", "keep.txt", std::strerror(limit.error)));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(folderEntries(limit.folder), before);
      for (const char* name : {"keep.txt", "other.txt"}) {
        if (!std::filesystem::exists(limit.folder / name)) continue;
        EXPECT_EQ(contentOf(limit.folder / name), "the user's own bytes\n");
      }
    }
    std::filesystem::remove(limit.folder / "other.txt");
    std::ofstream(limit.folder / "keep.txt", std::ios::binary) << "the user's own bytes\n";
    const RunResult r = runProgram(limit.prefix + programCommand(),
                                   savingDigits(1024, 4, "keep.txt"), limit.folder.string());
    EXPECT_EQ(r.out, savedRun("keep.txt", limit.folder)) << limit.what;
    expectStrings(lines(contentOf(limit.folder / "keep.txt")), 4, 1024, kDigits);
  }
  if (mounted) ::umount2(small.c_str(), MNT_DETACH);
  if (!mounted) GTEST_SKIP() << "no file system too small: mounting a tmpfs takes root";
}

// A save over a file that was there keeps what its users rely on: its mode and owner, its
// extended attributes (an access list and capabilities among them), no access list where it
// had none, its flags, its other names, a link to it as a link; and a file that is a mount
// point is still saved, in place. Nothing of the save's own is left beside it. Rows that this
// machine cannot make (another user's, without root) are skipped, and said so.
TEST_F(LinuxSaveRun, ASaveKeepsWhatTheFileWas) {
  const std::filesystem::path f = dir_ / "f";
  const auto mode = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
  };
  const auto owner = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0
               ? std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid)
               : std::string();
  };
  const auto attribute = [](const std::filesystem::path& path, const char* name) {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
    return n < 0 ? std::string() : value.substr(0, static_cast<std::size_t>(n));
  };
  const auto give = [](const std::filesystem::path& path, const char* name,
                       const std::string& value) {
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
  };
  // An access list that lets the user 12345 write the file too, as the system stores it:
  // its version, then each entry's tag, rights and user.
  std::string access = {2, 0, 0, 0};
  for (const auto& [tag, rights, id] : std::vector<std::array<unsigned, 3>>{
           {0x01, 6, ~0u}, {0x02, 6, 12345}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}}) {
    for (const unsigned word : {tag | rights << 16, id})
      for (int byte = 0; byte < 4; ++byte) access += static_cast<char>(word >> (8 * byte));
  }
  const char* const kAccess = "system.posix_acl_access";
  // Capabilities as the system stores them: version 2, effective, and the right to bind
  // the ports below 1024 permitted.
  const char* const kCapability = "security.capability";
  const std::string capability = {1, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool root = ::geteuid() == 0;
  const std::vector<std::string> asNobody = nobodyPrefix();
  struct Row {
    const char* what;
    std::function<bool()> setUp;  // false: the row cannot be made here
    std::vector<std::string> prefix;
    std::string saved;  // the file that the strings are in
    bool inPlace;       // whether the strings are written into that file, or a new one
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {"a file of its own mode",
       [&] { return ::chmod((f / "s.txt").c_str(), 0640) == 0; },
       {},
       "s.txt",
       false,
       [&] { EXPECT_EQ(mode(f / "s.txt") & 07777, 0640u); }},
      {"a file of another owner",
       [&] { return root && ::chown((f / "s.txt").c_str(), 12345, 12346) == 0; },
       {},
       "s.txt",
       false,
       [&] { EXPECT_EQ(owner(f / "s.txt"), "12345:12346"); }},
      {"a file with an access list and an attribute of its own",
       [&] { return give(f / "s.txt", kAccess, access) && give(f / "s.txt", "user.note", "kept"); },
       {},
       "s.txt",
       false,
       [&] {
         EXPECT_EQ(attribute(f / "s.txt", kAccess), access);
         EXPECT_EQ(attribute(f / "s.txt", "user.note"), "kept");
       }},
      {"a file without an access list in a folder that gives new files one",
       [&] { return give(f, "system.posix_acl_default", access); },
       {},
       "s.txt",
       false,
       [&] { EXPECT_EQ(attribute(f / "s.txt", kAccess), ""); }},
      {"a file with flags of its own",
       [&] {
         const int fd = ::open((f / "s.txt").c_str(), O_RDONLY);
         int flags = FS_NODUMP_FL | FS_NOATIME_FL;
         const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
         ::close(fd);
         return set;
       },
       {},
       "s.txt",
       false,
       [&] {
         const int fd = ::open((f / "s.txt").c_str(), O_RDONLY);
         int flags = 0;
         EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
         ::close(fd);
         EXPECT_EQ(flags & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
       }},
      {"a file with a second name",
       [&] {
         std::filesystem::create_hard_link(f / "s.txt", f / "other.txt");
         return true;
       },
       {},
       "other.txt",
       true,
       [&] { EXPECT_EQ(std::filesystem::hard_link_count(f / "s.txt"), 2u); }},
      {"a link to a file",
       [&] {
         std::filesystem::rename(f / "s.txt", f / "t.txt");
         std::filesystem::create_symlink("t.txt", f / "s.txt");
         return true;
       },
       {},
       "t.txt",
       false,
       [&] { EXPECT_TRUE(S_ISLNK(mode(f / "s.txt"))); }},
      {"a file that is a mount point",
       [&] {
         std::ofstream(f / "src.txt") << "old";
         return root && ::mount((f / "src.txt").c_str(), (f / "s.txt").c_str(), nullptr, MS_BIND,
                                nullptr) == 0;
       },
       {},
       "s.txt",
       true,
       [&] { EXPECT_EQ(::umount2((f / "s.txt").c_str(), MNT_DETACH), 0); }},
      {"a file on a file system that has no flags",
       [&] {
         if (!root || ::mount("ramfs", f.c_str(), "ramfs", 0, nullptr) != 0) return false;
         std::ofstream(f / "s.txt", std::ios::binary) << "old bytes";
         return true;
       },
       {},
       "s.txt",
       false,
       [&] { EXPECT_EQ(::umount2(f.c_str(), MNT_DETACH), 0); }},
      {"a file of another user that the user may write",
       [&] {
         return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 12345, 12346) == 0 &&
                ::chmod((f / "s.txt").c_str(), 0666) == 0 && ::chmod(f.c_str(), 0777) == 0;
       },
       asNobody, "s.txt", true, [&] { EXPECT_EQ(owner(f / "s.txt"), "12345:12346"); }},
      {"a file of the user's own that sets its user's id",
       [&] {
         return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 65534, 65534) == 0 &&
                ::chmod((f / "s.txt").c_str(), 04755) == 0 && ::chown(f.c_str(), 65534, 65534) == 0;
       },
       asNobody, "s.txt", false, [&] { EXPECT_EQ(mode(f / "s.txt") & 07777, 04755u); }},
      {"a file of the user's own with a second name that sets its group's id",
       [&] {
         std::filesystem::create_hard_link(f / "s.txt", f / "other.txt");
         return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 65534, 65534) == 0 &&
                ::chmod((f / "s.txt").c_str(), 02755) == 0 && ::chown(f.c_str(), 65534, 65534) == 0;
       },
       asNobody, "s.txt", true, [&] { EXPECT_EQ(mode(f / "s.txt") & 07777, 02755u); }},
      {"a file of another user in a sticky folder that only the user may write",
       [&] {
         return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 12345, 12346) == 0 &&
                ::chmod((f / "s.txt").c_str(), 0666) == 0 &&
                ::chown(f.c_str(), 65534, 65534) == 0 && ::chmod(f.c_str(), 01755) == 0;
       },
       asNobody, "s.txt", true, [&] { EXPECT_EQ(owner(f / "s.txt"), "12345:12346"); }},
      {"a file with capabilities",
       [&] { return root && give(f / "s.txt", kCapability, capability); },
       {},
       "s.txt",
       false,
       [&] { EXPECT_EQ(attribute(f / "s.txt", kCapability), capability); }},
      {"another owner's file with capabilities in a folder that gives new files an access list",
       [&] {
         return root && ::chown((f / "s.txt").c_str(), 12345, 12346) == 0 &&
                give(f / "s.txt", kCapability, capability) &&
                give(f, "system.posix_acl_default", access);
       },
       {},
       "s.txt",
       false,
       [&] {
         EXPECT_EQ(owner(f / "s.txt"), "12345:12346");
         EXPECT_EQ(attribute(f / "s.txt", kCapability), capability);
         EXPECT_EQ(attribute(f / "s.txt", kAccess), "");
       }},
      {"a file with capabilities and a second name",
       [&] {
         std::filesystem::create_hard_link(f / "s.txt", f / "other.txt");
         return root && give(f / "s.txt", kCapability, capability);
       },
       {},
       "s.txt",
       true,
       [&] { EXPECT_EQ(attribute(f / "s.txt", kCapability), capability); }},
  };
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(f);
    std::filesystem::create_directory(f);
    std::ofstream(f / "s.txt", std::ios::binary) << "old bytes, more of them than the new";
    if (!row.setUp()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + row.what;
      continue;
    }
    const std::filesystem::path folder = (f / row.saved).parent_path();
    const std::vector<std::string> before = folderEntries(folder);
    const auto fileId = [&] {
      struct stat info {};
      ::stat((f / row.saved).c_str(), &info);
      return info.st_ino;
    };
    const ino_t old = fileId();
    const RunResult r =
        runProgram(row.prefix + (row.prefix.empty() ? programCommand() : nobodyProgram()),
                   savingDigits(4, 2, "s.txt"), f.string());
    EXPECT_EQ(fileId() == old, row.inPlace) << "the strings went into another file than that";
    EXPECT_EQ(r.out, savedRun("s.txt", f));
    expectFile("f/" + row.saved, 2, 4, kDigits);
    row.check();
    EXPECT_EQ(folderEntries(folder), before) << "a file of the save's own is left";
  }
  std::filesystem::remove_all(f);
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

// A save that could not keep the old bytes safe until its end is refused at the open, and
// changes nothing: a file in a folder where no copy of it can be made, and a file written in
// place that is the program's own output, which would mix the dialogue into the strings.
// So is another user's file in a sticky folder that others may write, such as /tmp, and
// another user's set-ID file, whose bit a write by the user would take.
TEST_F(LinuxSaveRun, SavesThatCannotKeepTheOldBytesAreRefused) {
  const std::filesystem::path f = dir_ / "f";
  const std::vector<std::string> asNobody = nobodyPrefix();
  struct Row {
    const char* what;
    std::function<bool()> setUp;  // false: the row cannot be made here
    bool nobody;                  // run as nobody
    bool intoTheFile;             // the program's output goes to f/s.txt
    int error;
  };
  const std::vector<Row> rows = {
      {"a file that the user may write in a folder where the user may not",
       [&] { return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 65534, 65534) == 0; }, true,
       false, EACCES},
      {"another user's file in a sticky folder",
       [&] {
         return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 12345, 12346) == 0 &&
                ::chmod((f / "s.txt").c_str(), 0666) == 0 && ::chmod(f.c_str(), 01777) == 0;
       },
       true, false, EACCES},
      {"another user's set-group-ID file that the user may write and its group may run, "
       "which a write by the user would take the bit from",
       [&] {
         return !asNobody.empty() && ::chown((f / "s.txt").c_str(), 12345, 65534) == 0 &&
                ::chmod((f / "s.txt").c_str(), 02775) == 0 && ::chown(f.c_str(), 65534, 65534) == 0;
       },
       true, false, EPERM},
      {"the program's own output, a file of two names",
       [&] {
         std::filesystem::create_hard_link(f / "s.txt", f / "t.txt");
         return true;
       },
       false, true, EBUSY},
  };
  std::string skipped;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(f);
    std::filesystem::create_directory(f);
    std::ofstream(f / "s.txt", std::ios::binary) << "old bytes";
    if (!row.setUp()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + row.what;
      continue;
    }
    std::vector<std::string> command = row.nobody ? asNobody : std::vector<std::string>{};
    for (const std::string& word : row.nobody ? nobodyProgram() : programCommand())
      command.push_back(word);
    const std::string input = savingDigits(4, 2, "s.txt");
    const std::string report = kToFile + failed("open", "s.txt", std::strerror(row.error));
    if (row.intoTheFile) {
      const int out = ::open((f / "s.txt").c_str(), O_WRONLY | O_TRUNC);
      int in[2];
      ASSERT_TRUE(out >= 0 && ::pipe(in) == 0);
      const int pid = startWith(command, f.string(), in[0], out, out);
      ::close(in[0]);
      ::close(out);
      EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
      ::close(in[1]);
      EXPECT_EQ(waitFor(pid), 0);
      EXPECT_EQ(folderEntries(f), (std::vector<std::string>{"s.txt", "t.txt"}));
      EXPECT_EQ(file("f/t.txt"), report);
    } else {
      const std::vector<std::string> before = folderEntries(f);
      struct stat was {
      }, is{};
      ::stat((f / "s.txt").c_str(), &was);
      const RunResult r = runProgram(command, input, f.string());
      EXPECT_EQ(r.out, report);
      EXPECT_EQ(folderEntries(f), before);
      EXPECT_EQ(file("f/s.txt"), "old bytes");
      ::stat((f / "s.txt").c_str(), &is);
      EXPECT_EQ(is.st_mode, was.st_mode) << "the file keeps its mode";
    }
  }
  std::filesystem::remove_all(f);
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

}  // namespace
