// Runs the built program with a scripted standard input and checks what it prints, byte for
// byte, with the random strings checked by their shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#endif

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#endif

#include "process.hpp"
#include "system_message.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

const std::string kDigits = "0123456789";
const std::string kMixedAll =
    "0123456789abcdefghijklmnopqrstuvwxyz!@#$%^&*()-_=+[]{}|;:',.<>?/`~"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The program to run, the built one unless RANDSTR_PROGRAM names another, after the command
// named by RANDSTR_WRAPPER (words split at blanks), such as a memory checker, when that is set.
std::vector<std::string> programCommand() {
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("RANDSTR_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
  }
  const char* program = std::getenv("RANDSTR_PROGRAM");
  std::string path = program != nullptr ? program : RANDSTR_PROGRAM;
#ifdef _WIN32
  // Under Wine the build's Unix path is reached through the drive that maps the root.
  if (!path.empty() && path[0] == '/') {
    for (char& ch : path) ch = ch == '/' ? '\\' : ch;
    path = "Z:" + path;
  }
#endif
  command.push_back(path);
  return command;
}

// Splits `text` into lines, each without its line feed; a last line with none is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Checks that `strings` are `count` strings of `length` characters from `pool`.
void expectStrings(const std::vector<std::string>& strings, std::size_t count, std::size_t length,
                   const std::string& pool) {
  ASSERT_EQ(strings.size(), count);
  for (const std::string& s : strings) {
    EXPECT_EQ(s.size(), length) << s;
    EXPECT_EQ(s.find_first_not_of(pool), std::string::npos) << s;
  }
}

// Checks a console listing of `count` strings and returns them without their numbers.
std::vector<std::string> listed(const std::string& listing, std::size_t count) {
  std::vector<std::string> strings;
  std::size_t number = 0;
  for (const std::string& line : lines(listing)) {
    const std::string prefix = std::to_string(++number) + ": ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    strings.push_back(line.substr(prefix.size()));
  }
  EXPECT_EQ(strings.size(), count);
  EXPECT_EQ(listing.back(), '\n');
  return strings;
}

// Checks that `out` is the questions, each answered at once, and the listing of `count`
// strings of `length` characters from `pool`; returns the strings.
std::vector<std::string> listedAfterQuestions(const std::string& out, std::size_t count,
                                              std::size_t length, const std::string& pool) {
  const std::size_t start = kQuestions.size() + kHeading.size();
  EXPECT_EQ(out.substr(0, start), kQuestions + kHeading);
  if (out.size() <= start) return {};
  const std::vector<std::string> strings = listed(out.substr(start), count);
  expectStrings(strings, count, length, pool);
  return strings;
}

class EndToEnd : public TempDirTest {
 protected:
  RunResult run(std::string_view input) {
    RunResult r = runProgram(programCommand(), input, dir_.string());
    EXPECT_EQ(r.err, "") << "nothing goes to standard error";
    return r;
  }
  std::string file(const std::string& name) const {
    std::ifstream in(dir_ / std::filesystem::u8path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in `folder`, the test's own unless another is given, in order.
  std::vector<std::string> folderEntries(const std::filesystem::path& folder = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_ : folder)) {
      const std::u8string name = entry.path().filename().u8string();
      names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The directory as the program reports it on the path line.
  std::string reportedDir() const { return std::filesystem::canonical(dir_).string(); }
#ifndef _WIN32
  // The program run as the user nobody, from a copy that nobody can reach: the build's own
  // may lie in a folder that only its owner may enter.
  std::vector<std::string> nobodyProgram() {
    std::vector<std::string> command = programCommand();
    const std::filesystem::path copy = dir_ / "program" / "randstr";
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directory(copy.parent_path());
      std::filesystem::copy_file(command.back(), copy);
      std::filesystem::permissions(copy.parent_path(), std::filesystem::perms(0755));
      std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    command.back() = copy.string();
    return command;
  }
  // What runs a command as nobody; empty where this machine cannot, or nobody cannot run
  // the program (a test folder that only root may enter).
  std::vector<std::string> nobodyPrefix() {
    const std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "--"};
    if (::geteuid() != 0 || ::access(prefix[0].c_str(), X_OK) != 0) return {};
    std::vector<std::string> command = prefix;
    for (const std::string& word : nobodyProgram()) command.push_back(word);
    if (runProgram(command, "", dir_.string()).out != kLength + kEnded) return {};
    return prefix;
  }
#endif
};

TEST_F(EndToEnd, TypicalRunListsFiveStrings) {
  const RunResult r = run("12\n7\n3\n5\n1\n");
  EXPECT_EQ(r.status, 0);
  listedAfterQuestions(r.out, 5, 12, kMixedAll);
}

TEST_F(EndToEnd, InvalidAnswersAreAskedAgainWithTheMenusOnce) {
  const RunResult r = run("abc\n0\r\n1\n8\n1\n1\n1\n2\n");
  const std::string expected = kLength + kLengthError + kLength + kLengthError + kLength +
                               kCompositionMenu + kComposition + kCompositionError + kComposition +
                               kCaseMenu + kCase + kCount + kOutputMenu + kOutput + kFilename;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 0);
}

TEST_F(EndToEnd, SavesUnderTheTypedAndTheDefaultName) {
  for (const auto& [answer, name] : std::vector<std::pair<std::string, std::string>>{
           {"\n", "random_strings.txt"}, {"out.txt\n", "out.txt"}, {"随机.txt\n", "随机.txt"}}) {
    const RunResult r = run("1024\n1\n1\n3\n2\n" + answer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kQuestions + kFilename + "已成功写入文件: " + name +
                         "\n文件路径: " + reportedDir() + "\\" + name + "\n");
    const std::string content = file(name);
    EXPECT_EQ(content.size(), 3u * 1024u + 2u);
    expectStrings(lines(content), 3, 1024, kDigits);
  }
}

TEST_F(EndToEnd, FailedSaveIsReportedAndEndsNormally) {
  const RunResult r = run("4\n1\n1\n1\n2\nmissing/out.txt\n");
  EXPECT_EQ(r.status, 0);
  const std::string failure = "写入文件失败: open missing/out.txt: ";
  ASSERT_EQ(r.out.substr(0, kQuestions.size() + kFilename.size() + failure.size()),
            kQuestions + kFilename + failure);
  const std::string message = r.out.substr(kQuestions.size() + kFilename.size() + failure.size());
  EXPECT_EQ(lines(message).size(), 1u) << "one failure line and nothing else: " << message;
  EXPECT_EQ(message.back(), '\n');
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// The prompts written to an output that nobody reads are lost, but the save still happens.
TEST_F(EndToEnd, SavesWhenNobodyReadsTheOutput) {
  ChildProcess child(programCommand(), dir_.string(), ChildProcess::Output::kNoReader);
  child.write("12\n7\n3\n5\n2\np.txt\n");
  child.closeInput();
  EXPECT_EQ(child.readErrors(), "");
  EXPECT_EQ(child.wait(), 0);
  expectStrings(lines(file("p.txt")), 5, 12, kMixedAll);
}

TEST_F(EndToEnd, EndOfInputAtAQuestionEndsTheRun) {
  const RunResult r = run("12\n7\n");
  EXPECT_EQ(r.out,
            kLength + kCompositionMenu + kComposition + kCaseMenu + kCase + "\n输入已结束\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(EndToEnd, PromptsAppearOnAPipeBeforeTheAnswer) {
  ChildProcess child(programCommand(), dir_.string());
  EXPECT_EQ(child.readUntil(kLength), kLength);
  child.write("3\n");
  EXPECT_EQ(child.readUntil(kComposition), kCompositionMenu + kComposition);
  child.write("1\n2\n1\n1\n");
  child.closeInput();
  const std::string rest = child.readAll();
  EXPECT_EQ(rest.substr(0, kCaseMenu.size()), kCaseMenu);
  EXPECT_EQ(child.readErrors(), "");
  EXPECT_EQ(child.wait(), 0);
}

// The generator is seeded from the clock: two runs with the same answers, the largest
// ones, list different strings.
TEST_F(EndToEnd, TwoRunsListDifferentStrings) {
  const RunResult first = run("1024\n7\n3\n30\n1\n");
  const RunResult second = run("1024\n7\n3\n30\n1\n");
  const auto a = listedAfterQuestions(first.out, 30, 1024, kMixedAll);
  const auto b = listedAfterQuestions(second.out, 30, 1024, kMixedAll);
  EXPECT_NE(a, b);
}

TEST_F(EndToEnd, SavesOneStringOfOneCharacter) {
  const RunResult r = run("1\n1\n1\n1\n2\none.txt\n");
  EXPECT_EQ(r.out,
            kQuestions + kFilename + kSaved + "one.txt\n" + kPath + reportedDir() + "\\one.txt\n");
  const std::string content = file("one.txt");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_NE(kDigits.find(content[0]), std::string::npos) << content;
}

#ifndef _WIN32
// The path line names a folder longer than a first guess at its length whole.
TEST_F(EndToEnd, ThePathLineNamesALongFolderWhole) {
  const std::filesystem::path deep =
      dir_ / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
  std::filesystem::create_directories(deep);
  const RunResult r = runProgram(programCommand(), "1\n1\n1\n1\n2\none.txt\n", deep.string());
  EXPECT_EQ(r.out, kQuestions + kFilename + kSaved + "one.txt\n" + kPath +
                       std::filesystem::canonical(deep).string() + "\\one.txt\n");
}
#endif

#ifdef _WIN32
// Names that Windows sends to a device or into a hidden stream are refused, and nothing is
// made; names that only look alike are saved as files.
TEST_F(EndToEnd, WindowsDevicesAndStreamsAreRefused) {
  std::filesystem::create_directory(dir_ / "sub");
  const std::string drive = dir_.string().substr(0, 1);
  const std::string refusal = ": " + systemMessage(ERROR_INVALID_NAME) + "\n";
  for (const std::string name :
       {"nul", "NUL.txt", "aux.txt", "COM1", "con", "prn.log", "lpt9", "Com3.dat", "sub\\nul",
        "\\\\.\\nul", "CONOUT$", "conin$", "a.txt:s", "sub\\a.txt:s:$DATA", "1:x.txt", "\xff"}) {
    const RunResult r = run("4\n1\n1\n2\n2\n" + name + "\n");
    EXPECT_EQ(r.out, kQuestions + kFilename + "写入文件失败: open " + name + refusal) << name;
    EXPECT_EQ(r.status, 0) << name;
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
      made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"sub"}) << name;
  }
  for (const auto& [name, path] :
       std::vector<std::pair<std::string, std::string>>{{"null.txt", "null.txt"},
                                                        {"nul_1.txt", "nul_1.txt"},
                                                        {"console.txt", "console.txt"},
                                                        {"com10.txt", "com10.txt"},
                                                        {"a.txt", "a.txt"},
                                                        {"sub\\a.txt", "sub/a.txt"},
                                                        {drive + ":x.txt", "x.txt"}}) {
    const RunResult r = run("4\n1\n1\n2\n2\n" + name + "\n");
    EXPECT_EQ(r.out, kQuestions + kFilename + "已成功写入文件: " + name +
                         "\n文件路径: " + reportedDir() + "\\" + name + "\n");
    expectStrings(lines(file(path)), 2, 4, kDigits);
  }
}

// Windows drops the dots at the end of a name's last part: such a name would put the strings
// under another name, over another file. It is refused, and nothing is made or changed.
// Names that resolve without a change to their last part are saved under it.
TEST_F(EndToEnd, WindowsSavesOnlyUnderTheTypedName) {
  std::filesystem::create_directory(dir_ / "sub");
  { std::ofstream(dir_ / "a.txt", std::ios::binary) << "old bytes"; }
  const std::string refusal = ": " + systemMessage(ERROR_INVALID_NAME) + "\n";
  const std::string full = std::filesystem::canonical(dir_).string();
  for (const std::string& name : std::vector<std::string>{"a.txt.", "a.txt..", "b.", "sub\\c.txt.",
                                                          "\\\\?\\" + full + "\\a.txt."}) {
    const RunResult r = run("4\n1\n1\n2\n2\n" + name + "\n");
    EXPECT_EQ(r.out, kQuestions + kFilename + kFailed + "open " + name + refusal) << name;
    EXPECT_EQ(file("a.txt"), "old bytes") << name;
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
      made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"a.txt", "sub"})) << name;
  }
  const std::string drive = dir_.string().substr(0, 2);
  for (const auto& [name, path] :
       std::vector<std::pair<std::string, std::string>>{{"a.txt", "a.txt"},
                                                        {drive + "x.txt", "x.txt"},
                                                        {"sub/a.txt", "sub/a.txt"},
                                                        {"sub\\..\\b.txt", "b.txt"},
                                                        {".\\c.txt", "c.txt"},
                                                        {"\\\\?\\" + full + "\\q.txt", "q.txt"}}) {
    const RunResult r = run("4\n1\n1\n2\n2\n" + name + "\n");
    EXPECT_EQ(r.out, kQuestions + kFilename + kSaved + name + "\n" + kPath + reportedDir() + "\\" +
                         name + "\n");
    expectStrings(lines(file(path)), 2, 4, kDigits);
  }
}

// The short (8.3) name of an existing file names that file, where the system has one.
TEST_F(EndToEnd, WindowsSavesUnderTheShortNameOfAFile) {
  const std::wstring longName = (dir_ / "random_strings.txt").wstring();
  { std::ofstream(dir_ / "random_strings.txt", std::ios::binary) << "old bytes"; }
  std::wstring shortName(MAX_PATH, L'\0');
  shortName.resize(GetShortPathNameW(longName.c_str(), shortName.data(), MAX_PATH));
  const std::string typed = std::filesystem::path(shortName).filename().string();
  if (shortName.empty() || typed == "random_strings.txt") {
    GTEST_SKIP() << "this file system gives no short name (short names are off on it)";
  }
  const RunResult r = run("4\n1\n1\n2\n2\n" + typed + "\n");
  EXPECT_EQ(r.out, kQuestions + kFilename + kSaved + typed + "\n" + kPath + reportedDir() + "\\" +
                       typed + "\n");
  expectStrings(lines(file("random_strings.txt")), 2, 4, kDigits);
}

// A name longer than the file system holds is saved under exactly that name, or refused
// with nothing left behind: never kept cut short under a report of the whole name.
TEST_F(EndToEnd, WindowsNeverSavesUnderAShortenedName) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "随";
  name += ".txt";
  const RunResult r = run("4\n1\n1\n2\n2\n" + name + "\n");
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::u8string made8 = entry.path().filename().u8string();
    made.emplace_back(made8.begin(), made8.end());
  }
  if (r.out.find(kSaved) != std::string::npos) {
    EXPECT_EQ(r.out, kQuestions + kFilename + kSaved + name + "\n" + kPath + reportedDir() + "\\" +
                         name + "\n");
    EXPECT_EQ(made, std::vector<std::string>{name});
  } else {
    const std::string failure = kQuestions + kFilename + kFailed + "open " + name + ": ";
    EXPECT_EQ(r.out.substr(0, failure.size()), failure);
    EXPECT_EQ(lines(r.out.substr(failure.size())).size(), 1u) << r.out;
    EXPECT_EQ(made, std::vector<std::string>{});
  }
}

// Under Wine, the shell of the host, for what a Windows program there cannot do itself: make
// a symbolic link (Wine's CreateSymbolicLinkW makes nothing) and tell a link from a file.
// Wine neither waits for a host program nor gives its exit status: the shell's script ends
// by making a file, which the test waits for, and what it finds is written to a file.
const std::string kHostShell = "Z:\\bin\\sh";

// Runs `script` in the host's shell in `folder`, and waits for it to end.
void hostShell(const std::filesystem::path& folder, const std::string& script) {
  const std::filesystem::path done = folder / "done";
  runProgram({kHostShell, "-c", "export LC_ALL=C.UTF-8; (" + script + "); : > done"}, "",
             folder.string());
  for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i) Sleep(10);
  ASSERT_TRUE(std::filesystem::remove(done)) << "the host's shell did not end: " << script;
}

// Saves over what a folder already holds, with the folder made by the host's shell: a save
// through a symbolic link writes the link's target, and a refused save changes nothing.
// After each run the folder is compared whole, as the host sees it.
TEST_F(EndToEnd, WindowsSavesOverWhatTheFolderHolds) {
  if (GetFileAttributesW(std::filesystem::path(kHostShell).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no shell of a host: links are made from the host's side under Wine";
  }
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "随";
  const std::string cut = longName.substr(0, 85 * 3);  // as Wine stores the long name
  longName += ".txt";
  const std::string old = "old bytes, more of them than the new";
  const std::string make = "printf '" + old + "' > ";
  struct Row {
    const char* what;
    std::string setup;   // a script for the host's shell, run in the empty folder
    std::string marked;  // a file that the setup made, given `attributes` before the run
    DWORD attributes;
    std::string name;   // the name typed
    std::string saved;  // the folder after a save, {} for the strings; empty: a save is wrong
    std::string kept;   // the folder after a refusal; empty: a refusal is wrong
    DWORD error;        // the system's error that a refusal reports
  };
  const std::vector<Row> rows = {
      {"a link to a file", make + "target.txt && ln -s target.txt link.txt", "", 0, "link.txt",
       "link.txt -> target.txt\ntarget.txt: {}\n", "", 0},
      {"a file with a second name", make + "a.txt && ln a.txt b.txt", "", 0, "a.txt",
       "a.txt: {}\nb.txt: {}\n", "", 0},
      {"a link to nothing", "ln -s new.txt dangling.txt", "", 0, "dangling.txt",
       "dangling.txt -> new.txt\nnew.txt: {}\n", "dangling.txt -> new.txt\n", ERROR_INVALID_NAME},
      {"a file under the name cut short", make + cut, "", 0, longName, "", cut + ": " + old + "\n",
       ERROR_INVALID_NAME},
      {"a hidden file", make + "h.txt", "h.txt", FILE_ATTRIBUTE_HIDDEN, "h.txt", "",
       "h.txt: " + old + "\n", ERROR_ACCESS_DENIED},
      {"a system file", make + "s.txt", "s.txt", FILE_ATTRIBUTE_SYSTEM, "s.txt", "",
       "s.txt: " + old + "\n", ERROR_ACCESS_DENIED},
      {"a read-only file", make + "r.txt", "r.txt", FILE_ATTRIBUTE_READONLY, "r.txt", "",
       "r.txt: " + old + "\n", ERROR_ACCESS_DENIED},
  };
  const std::filesystem::path folder = dir_ / "f";
  // A line for each entry, dot files too: a link and its target, or a file and its bytes.
  const auto entries = [&] {
    hostShell(
        dir_,
        "cd f && for e in $(ls -A); do if [ -L $e ]; then printf '%s -> %s\\n' $e $(readlink $e); "
        "elif [ -e $e ]; then printf '%s: ' $e; cat $e; echo; fi; done > ../entries");
    return file("entries");
  };
  for (const Row& row : rows) {
    hostShell(dir_, "rm -rf f && mkdir f && cd f && " + row.setup);
    if (!row.marked.empty()) {
      ASSERT_TRUE(SetFileAttributesW((folder / row.marked).c_str(), row.attributes));
    }
    const RunResult r =
        runProgram(programCommand(), "4\n1\n1\n2\n2\n" + row.name + "\n", folder.string());
    EXPECT_EQ(r.status, 0) << row.what;
    std::string expected = row.kept;
    if (r.out.find(kSaved) != std::string::npos) {
      EXPECT_NE(row.saved, "") << row.what << ": saved, and should have been refused";
      EXPECT_EQ(r.out, kQuestions + kFilename + kSaved + row.name + "\n" + kPath +
                           std::filesystem::canonical(folder).string() + "\\" + row.name + "\n")
          << row.what;
      const std::string strings = file("f/" + row.name);
      expectStrings(lines(strings), 2, 4, kDigits);
      expected = row.saved;
      for (std::size_t at; (at = expected.find("{}")) != std::string::npos;)
        expected.replace(at, 2, strings);
    } else {
      if (row.kept.empty()) {
        ADD_FAILURE() << row.what << ": refused, and should have been saved: " << r.out;
        continue;
      }
      EXPECT_EQ(r.out, kQuestions + kFilename + kFailed + "open " + row.name + ": " +
                           systemMessage(row.error) + "\n")
          << row.what;
    }
    EXPECT_EQ(entries(), expected) << row.what;
  }
  hostShell(dir_, "rm -rf f");
}

// The access list of a file, as text; empty when it cannot be read.
std::wstring accessList(const std::filesystem::path& path) {
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string buffer(size, '\0');
  wchar_t* text = nullptr;
  if (size == 0 ||
      !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return {};
  }
  std::wstring list = text;
  LocalFree(text);
  return list;
}

// A save over a file that was there keeps its access list, protected from the folder's or
// not (under Wine, what the host's mode bits let others do), and saves a file that another
// program holds open (in place, as it cannot be replaced while it is open); nothing of the
// save's own is left beside it.
TEST_F(EndToEnd, WindowsASaveKeepsWhatTheFileWas) {
  const std::filesystem::path name = dir_ / "s.txt";
  std::ofstream(name, std::ios::binary) << "old bytes";
  PSECURITY_DESCRIPTOR own = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", SDDL_REVISION_1, &own, nullptr));
  ASSERT_TRUE(SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, own));
  LocalFree(own);
  const std::wstring before = accessList(name);
  ASSERT_NE(before, L"");
  RunResult r = run("4\n1\n1\n2\n2\ns.txt\n");
  EXPECT_EQ(r.out,
            kQuestions + kFilename + kSaved + "s.txt\n" + kPath + reportedDir() + "\\s.txt\n");
  expectStrings(lines(file("s.txt")), 2, 4, kDigits);
  EXPECT_EQ(accessList(name), before);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"s.txt"});
  // Under Wine the access list stands for the host's mode bits: a file that others may read,
  // and no more, stays so, and one that they may not read stays so.
  if (GetFileAttributesW(std::filesystem::path(kHostShell).c_str()) != INVALID_FILE_ATTRIBUTES) {
    for (const std::string mode : {"644", "600"}) {
      hostShell(dir_, "chmod " + mode + " s.txt");
      r = run("4\n1\n1\n2\n2\ns.txt\n");
      EXPECT_EQ(r.out.find(kSaved), kQuestions.size() + kFilename.size()) << r.out;
      hostShell(dir_, "stat -c %A s.txt > mode");
      const std::string shown = file("mode");
      std::filesystem::remove(dir_ / "mode");
      if (mode == "644") {
        EXPECT_EQ(shown.substr(0, 10), "-rw-r--r--");
      } else {
        EXPECT_EQ(shown.substr(7, 3), "---") << shown;
      }
    }
  }
  // Held open to be read by another program, sharing the right to delete it or not.
  for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE},
                            DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    const HANDLE held =
        CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    r = run("4\n1\n1\n3\n2\ns.txt\n");
    CloseHandle(held);
    EXPECT_EQ(r.out,
              kQuestions + kFilename + kSaved + "s.txt\n" + kPath + reportedDir() + "\\s.txt\n")
        << share;
    expectStrings(lines(file("s.txt")), 3, 4, kDigits);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"s.txt"});
  }
}

// A save that cannot be completed for lack of room is reported and changes nothing that was
// there: the file that was there keeps every byte, and nothing that the save made is left.
// What fits, beside the file that is there, is still saved over it. The small file system is
// a tmpfs that the host's shell mounts, which only root can.
TEST_F(EndToEnd, WindowsAFailedSaveKeepsWhatWasThere) {
  if (GetFileAttributesW(std::filesystem::path(kHostShell).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no shell of a host to mount a small file system with";
  }
  const std::filesystem::path small = dir_ / "small";
  hostShell(dir_, "mkdir small && mount -t tmpfs -o size=16k tmpfs small && : > small/mounted");
  if (!std::filesystem::exists(small / "mounted")) {
    GTEST_SKIP() << "no file system too small: mounting a tmpfs takes root";
  }
  std::filesystem::remove(small / "mounted");
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "over a file" : "a new file");
    std::filesystem::remove(small / "keep.txt");
    if (there) std::ofstream(small / "keep.txt", std::ios::binary) << "the user's own bytes\n";
    const RunResult r =
        runProgram(programCommand(), "1024\n1\n1\n30\n2\nkeep.txt\n", small.string());
    EXPECT_EQ(r.out, kQuestions + kFilename + kFailed +
                         "write keep.txt: " + systemMessage(ERROR_DISK_FULL) + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folderEntries(small),
              there ? std::vector<std::string>{"keep.txt"} : std::vector<std::string>{});
    if (there) {
      EXPECT_EQ(file("small/keep.txt"), "the user's own bytes\n");
    }
  }
  std::ofstream(small / "keep.txt", std::ios::binary) << "the user's own bytes\n";
  const RunResult r = runProgram(programCommand(), "1024\n1\n1\n4\n2\nkeep.txt\n", small.string());
  EXPECT_EQ(r.out.find(kSaved), kQuestions.size() + kFilename.size()) << r.out;
  expectStrings(lines(file("small/keep.txt")), 4, 1024, kDigits);
  hostShell(dir_, "umount small");
}

// Runs the program in `folder` with `input` as its standard input and `output`, an inheritable
// handle of a file, as its standard output, as a shell's redirection gives it; standard error
// goes nowhere. Returns the exit status.
int runWithOutput(const std::filesystem::path& folder, const std::string& input, HANDLE output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = nullptr, typed = nullptr;
  if (!CreatePipe(&in, &typed, &inherit, 0)) return -1;
  SetHandleInformation(typed, HANDLE_FLAG_INHERIT, 0);
  DWORD put = 0;
  WriteFile(typed, input.data(), static_cast<DWORD>(input.size()), &put, nullptr);
  CloseHandle(typed);
  const HANDLE none = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = output;
  startup.hStdError = none;
  std::wstring line;
  for (const std::string& arg : programCommand())
    line += (line.empty() ? L"\"" : L" \"") + std::filesystem::u8path(arg).wstring() + L"\"";
  PROCESS_INFORMATION info{};
  DWORD status = static_cast<DWORD>(-1);
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     folder.wstring().c_str(), &startup, &info)) {
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(in);
  CloseHandle(none);
  return static_cast<int>(status);
}

// The program's own standard output is never written in place, where the dialogue would mix
// with the strings: a save to another name of that file is refused at open, and the file keeps
// its bytes. Opened to be written to, as a shell's redirection opens it, the file cannot be
// opened by the save, which shares no writing, and that refuses it with a sharing violation,
// which the program prints into the file; opened for no writing at all, where the program can
// print nothing, it is refused as the program's output.
TEST_F(EndToEnd, WindowsNeverSavesIntoItsOwnOutput) {
  const std::string old = "old bytes\n";
  for (const DWORD access : {DWORD{FILE_APPEND_DATA}, DWORD{GENERIC_READ}}) {
    SCOPED_TRACE(access);
    std::filesystem::remove(dir_ / "out.txt");
    std::filesystem::remove(dir_ / "link.txt");
    std::ofstream(dir_ / "out.txt", std::ios::binary) << old;
    ASSERT_TRUE(CreateHardLinkW((dir_ / "link.txt").c_str(), (dir_ / "out.txt").c_str(), nullptr));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = CreateFileW((dir_ / "out.txt").c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    const int status = runWithOutput(dir_, "4\n1\n1\n2\n2\nlink.txt\n", output);
    CloseHandle(output);
    EXPECT_EQ(status, 0);
    const std::string printed = kQuestions + kFilename + kFailed +
                                "open link.txt: " + systemMessage(ERROR_SHARING_VIOLATION) + "\n";
    EXPECT_EQ(file("link.txt"), old + (access == GENERIC_READ ? "" : printed));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"link.txt", "out.txt"}));
  }
}

// A standard output that the host's shell opened, as in `wine randstr.exe > f`, is a file that
// Wine cannot place on a drive, and which it gives a volume of serial number 0: it is told from
// the file saved to by its number alone. A save to that file, which has a second name and so
// would be written in place, is refused at open, and the file keeps what the dialogue wrote. With
// the output in another file, the save to the file of two names is written in place.
TEST_F(EndToEnd, WindowsNeverSavesIntoAnOutputThatTheHostOpened) {
  if (GetFileAttributesW(std::filesystem::path(kHostShell).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no shell of a host to redirect the program's output from";
  }
  hostShell(dir_, "command -v wine > wine");
  if (file("wine").empty()) GTEST_SKIP() << "no wine in the host's shell to start the program";
  std::filesystem::remove(dir_ / "wine");
  const std::string program = programCommand().back();
  const std::filesystem::path folder = dir_ / "s";
  for (const bool intoTheFile : {true, false}) {
    SCOPED_TRACE(intoTheFile ? "the output is the file saved to" : "the output is another file");
    // The program's standard error and exit status, and whether f and g are still one file,
    // are kept outside the folder, which holds f and g alone.
    const std::string setup =
        "rm -rf s out && mkdir s && cd s && "
        "printf 'old bytes, more of them than the new\\n' > f && ln f g";
    const std::string output = intoTheFile ? "f" : "../out";
    hostShell(dir_, setup + " && printf '4\\n1\\n1\\n2\\n2\\nf\\n' | wine '" + program + "' > " +
                        output + " 2> ../err; echo $? > ../status; [ f -ef g ] && : > ../same");
    EXPECT_EQ(file("status"), "0\n") << file("err");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "same")) << "f and g are one file";
    std::filesystem::remove(dir_ / "same");
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"f", "g"}));
    if (intoTheFile) {
      EXPECT_EQ(file("s/f"), kQuestions + kFilename + kFailed +
                                 "open f: " + systemMessage(ERROR_SHARING_VIOLATION) + "\n")
          << file("err");
    } else {
      EXPECT_EQ(file("out"), kQuestions + kFilename + kSaved + "f\n" + kPath +
                                 std::filesystem::canonical(folder).string() + "\\f\n")
          << file("err");
      expectStrings(lines(file("s/f")), 2, 4, kDigits);
    }
    EXPECT_EQ(file("s/g"), file("s/f"));
  }
}
#endif

#ifndef _WIN32
// Reads `fd` until what was read ends with `text` (empty: to the end), the end, or ten
// seconds: a program that waits for more input ends the read instead of hanging the test.
std::string readUntil(int fd, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (text.empty() || got.size() < text.size() ||
         got.compare(got.size() - text.size(), text.size(), text) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The child's exit status, or a failure and the child ended when it has not exited in ten
// seconds.
int exitStatus(int pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ADD_FAILURE() << "the program was still running";
  return waitFor(pid);
}

// The program at a terminal of its own, a pseudo-terminal that reads a line at a time, with
// its echo off, so that only the program's own output is read, and its line ends as written.
class TerminalRun {
 public:
  explicit TerminalRun(const std::string& workdir) {
    int side = -1;
    if (::openpty(&terminal_, &side, nullptr, nullptr, nullptr) != 0 ||
        ::tcgetattr(side, &modes_) != 0) {
      throw std::runtime_error("openpty");
    }
    modes_.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    modes_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(side, TCSANOW, &modes_) != 0) throw std::runtime_error("tcsetattr");
    pid_ = startWith(programCommand(), workdir, side, side, side);
    ::close(side);
  }
  ~TerminalRun() { ::close(terminal_); }

  char endKey() const { return static_cast<char>(modes_.c_cc[VEOF]); }
  void type(std::string_view keys) {
    ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string readUntil(std::string_view text) { return ::readUntil(terminal_, text); }
  int exitStatus() { return ::exitStatus(pid_); }

 private:
  int terminal_ = -1;
  termios modes_{};
  int pid_ = -1;
};

// At a terminal, Ctrl+D after a word hands the word over, and a second Ctrl+D ends the
// input, once: the terminal does not say it again, so the program must remember it.
TEST_F(EndToEnd, TheEndOfATerminalsInputStaysEnded) {
  TerminalRun run(dir_.string());
  EXPECT_EQ(run.readUntil(kLength), kLength);
  run.type(std::string("12") + run.endKey() + run.endKey());
  EXPECT_EQ(run.readUntil(kEnded), kCompositionMenu + kComposition + kEnded);
  EXPECT_EQ(run.exitStatus(), 1);
}

// At a terminal, Enter alone is a read of one byte: an empty answer, asked again, not the
// end of the input.
TEST_F(EndToEnd, EnterAloneAtATerminalIsAskedAgain) {
  TerminalRun run(dir_.string());
  EXPECT_EQ(run.readUntil(kLength), kLength);
  run.type("\n");
  EXPECT_EQ(run.readUntil(kLength), kLengthError + kLength);
  for (const std::string_view answer : {"3\n", "1\n", "1\n", "2\n", "1\n"}) run.type(answer);
  listedAfterQuestions(kLength + run.readUntil({}), 2, 3, kDigits);
  EXPECT_EQ(run.exitStatus(), 0);
}

// Runs the program with standard input and output the pipes `in` and `out`, whose other ends
// the test keeps, and with standard error a pipe that must stay empty.
class PipedRun {
 public:
  PipedRun(const std::string& workdir, int in, int out) {
    // A program that ends before it has read all its input must not end the test with it.
    ::signal(SIGPIPE, SIG_IGN);
    int err[2];
    if (::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = startWith(programCommand(), workdir, in, out, err[1]);
    ::close(in);
    ::close(out);
    ::close(err[1]);
    err_ = err[0];
  }
  // The exit status, after standard error was found empty.
  int finish() {
    EXPECT_EQ(readUntil(err_, {}), "") << "nothing goes to standard error";
    ::close(err_);
    return exitStatus(pid_);
  }
  // Waits, ten seconds at the most, until the program sleeps in a call: with nothing on a
  // non-blocking input, the poll that waits for more. False when it never does.
  bool waitUntilAsleep() const {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
      const std::string text((std::istreambuf_iterator<char>(stat)), {});
      const std::size_t close = text.rfind(')');
      if (close != std::string::npos && text.compare(close + 1, 3, " S ") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The processor time that the program has used so far, user and system, in clock ticks.
  long ticksUsed() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The fields after the program's name, which stands in parentheses: state first, then
    // utime and stime as the 12th and 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    return field.size() > 12 ? std::stol(field[11]) + std::stol(field[12]) : -1;
  }

 private:
  int pid_;
  int err_;
};

// A parent may hand over a non-blocking output that a slow reader drains: the program waits
// until the pipe has room, without spinning, and the listing arrives whole. While the pipe
// stays full for half a second, a program that polls uses no processor time, and one that
// retries at once uses all of it.
TEST_F(EndToEnd, ANonBlockingOutputGetsTheWholeListing) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_GE(::fcntl(out[1], F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  const std::string answers = "1024\n7\n3\n30\n1\n";
  ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(in[1]);
  PipedRun run(dir_.string(), in[0], out[1]);
  char buffer[1024];
  // The first bytes: the program has started and writes; it then fills the pipe and waits.
  ssize_t n = ::read(out[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::string got(buffer, static_cast<std::size_t>(n));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = run.ticksUsed();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long used = run.ticksUsed() - before;
  EXPECT_GE(before, 0) << "no processor time of the program to read";
  EXPECT_LT(used * 1000 / ::sysconf(_SC_CLK_TCK), 100) << "the program spins while it waits";
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 0);
  listedAfterQuestions(got, 30, 1024, kMixedAll);
}

// A non-blocking input that has nothing yet is not its end: the program waits for the
// answers that the test gives one at a time.
TEST_F(EndToEnd, ANonBlockingInputIsWaitedFor) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  PipedRun run(dir_.string(), in[0], out[1]);
  for (const std::string answer : {"12\n", "7\n", "3\n", "5\n", "1\n"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(in[1], answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  }
  ::close(in[1]);
  const std::string got = readUntil(out[0], {});
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 0);
  listedAfterQuestions(got, 5, 12, kMixedAll);
}

// A wait for a non-blocking input or output that a signal interrupts, here made to by strace,
// is waited again: the run neither ends its input there nor waits for ever.
TEST_F(EndToEnd, AnInterruptedWaitIsWaitedAgain) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << strace;
  if (std::getenv("RANDSTR_WRAPPER") != nullptr) GTEST_SKIP() << "strace would trace the emulator";
  int in[2], out[2], err[2];
  ASSERT_TRUE(::pipe(in) == 0 && ::pipe(out) == 0 && ::pipe(err) == 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  const std::string log = (dir_ / "trace").string();
  std::vector<std::string> command = {strace, "-qq",        "-o", log,
                                      "-e",   "trace=poll", "-e", "inject=poll:error=EINTR:when=1"};
  for (const std::string& word : programCommand()) command.push_back(word);
  ::signal(SIGPIPE, SIG_IGN);
  const int pid = startWith(command, dir_.string(), in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const std::string answers = "12\n7\n3\n5\n1\n";
  // The program finds nothing to read, waits, and is interrupted before the answers come.
  for (int i = 0; i < 1000 && file("trace").find("INJECTED") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(file("trace").find("INJECTED"), std::string::npos) << "the wait was not interrupted";
  ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(in[1]);
  const std::string got = readUntil(out[0], {});
  ::close(out[0]);
  ::close(err[0]);  // where a leak checker reports that it cannot work under strace
  exitStatus(pid);
  listedAfterQuestions(got, 5, 12, kMixedAll);
}

// A non-blocking input whose writer pauses, until the program has found nothing to read and
// waits, and then closes it, ends there: the run ends with the input instead of waiting for
// more.
TEST_F(EndToEnd, ANonBlockingInputEndsWhenItsWriterCloses) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  PipedRun run(dir_.string(), in[0], out[1]);
  ASSERT_EQ(::write(in[1], "12\n", 3), 3);
  EXPECT_EQ(readUntil(out[0], kComposition), kLength + kCompositionMenu + kComposition);
  EXPECT_TRUE(run.waitUntilAsleep()) << "the program does not wait for more input";
  ::close(in[1]);
  EXPECT_EQ(readUntil(out[0], {}), kEnded);
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 1);
}

// Seen by strace, a save writes a file of its own beside the name, puts it on storage,
// closes it, gives it the name and puts the folder on storage too, all before the success
// line is written: without replacing anything where there was no file, in an exchange with
// the file that was there, and for a link to a file in another folder, in that folder.
TEST_F(EndToEnd, ASaveIsOnStorageBeforeItIsReported) {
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
    const RunResult r = runProgram(command, "4\n1\n1\n2\n2\ns.txt\n", dir_.string());
    ASSERT_EQ(r.out.find(kSaved + "s.txt\n"), kQuestions.size() + kFilename.size()) << r.out;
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
TEST_F(EndToEnd, AFailedFlushIsAFailedWrite) {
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
  const std::string saved = kSaved + "s.txt\n" + kPath;
  const std::string failed = kFailed + "write s.txt: ";
  const std::vector<Row> rows = {
      {"EIO", 1, false, failed + std::strerror(EIO) + "\n", After::kNothing},
      {"ENOSPC", 2, false, failed + std::strerror(ENOSPC) + "\n", After::kNothing},
      {"EIO", 1, true, failed + std::strerror(EIO) + "\n", After::kOld},
      {"EIO", 2, true, failed + std::strerror(EIO) + "\n", After::kOld},
      {"EINVAL", 1, false, saved, After::kNew},
      {"EOPNOTSUPP", 2, true, saved, After::kNew},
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
    const RunResult r = runProgram(command, "4\n1\n1\n2\n2\ns.txt\n", dir_.string());
    const std::string report =
        r.out.substr(std::min(r.out.size(), kQuestions.size() + kFilename.size()));
    EXPECT_EQ(report.substr(0, row.report.size()), row.report);
    EXPECT_EQ(folderEntries(), row.after == After::kNothing ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"s.txt"});
    if (row.after == After::kOld) {
      EXPECT_EQ(file("s.txt"), "old\n");
    } else if (row.after == After::kNew) {
      expectStrings(lines(file("s.txt")), 2, 4, kDigits);
    }
  }
}

// Runs `command` in `workdir` with `input` as its standard input, for ten seconds at the most:
// the output, and the exit status after standard error was found empty.
RunResult boundedRun(const std::vector<std::string>& command, std::string_view input,
                     const std::string& workdir) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  ::signal(SIGPIPE, SIG_IGN);
  const int pid = startWith(command, workdir, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    ADD_FAILURE() << "the input was not taken";
  ::close(in[1]);
  RunResult r;
  r.out = readUntil(out[0], {});
  r.err = readUntil(err[0], {});
  ::close(out[0]);
  ::close(err[0]);
  r.status = exitStatus(pid);
  return r;
}

// Only a regular file counts as saved: a name that is none, or a link to one, is refused at
// the open, the run does not wait for a reader, and not a byte reaches it. A link to no file
// names no file either, and is refused without making one.
TEST_F(EndToEnd, SpecialFilesAreRefused) {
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
    const RunResult r =
        boundedRun(programCommand(), "4\n1\n1\n2\n2\n" + name + "\n", dir_.string());
    EXPECT_EQ(r.out, kQuestions + kFilename + kFailed + "open " + name + ": " + message + "\n")
        << name;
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
TEST_F(EndToEnd, AFailedSaveKeepsWhatWasThere) {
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
      std::vector<std::string> command = limit.prefix;
      for (const std::string& word : programCommand()) command.push_back(word);
      const RunResult r =
          boundedRun(command, "1024\n1\n1\n30\n2\nkeep.txt\n", limit.folder.string());
      EXPECT_EQ(r.out, kQuestions + kFilename + kFailed +
                           "write keep.txt: " + std::strerror(limit.error) + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(folderEntries(limit.folder), before);
      for (const char* name : {"keep.txt", "other.txt"}) {
        if (!std::filesystem::exists(limit.folder / name)) continue;
        std::ifstream in(limit.folder / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own bytes\n");
      }
    }
    std::filesystem::remove(limit.folder / "other.txt");
    std::ofstream(limit.folder / "keep.txt", std::ios::binary) << "the user's own bytes\n";
    std::vector<std::string> command = limit.prefix;
    for (const std::string& word : programCommand()) command.push_back(word);
    const RunResult r = boundedRun(command, "1024\n1\n1\n4\n2\nkeep.txt\n", limit.folder.string());
    EXPECT_EQ(r.out.find(kSaved), kQuestions.size() + kFilename.size()) << limit.what << r.out;
    std::ifstream in(limit.folder / "keep.txt", std::ios::binary);
    expectStrings(lines(std::string(std::istreambuf_iterator<char>(in), {})), 4, 1024, kDigits);
  }
  if (mounted) ::umount2(small.c_str(), MNT_DETACH);
  if (!mounted) GTEST_SKIP() << "no file system too small: mounting a tmpfs takes root";
}

// A save over a file that was there keeps what its users rely on: its mode and owner, its
// extended attributes (an access list and capabilities among them), no access list where it
// had none, its flags, its other names, a link to it as a link; and a file that is a mount
// point is still saved, in place. Nothing of the save's own is left beside it. Rows that this
// machine cannot make (another user's, without root) are skipped, and said so.
TEST_F(EndToEnd, ASaveKeepsWhatTheFileWas) {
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
    std::vector<std::string> command = row.prefix;
    for (const std::string& word : row.prefix.empty() ? programCommand() : nobodyProgram())
      command.push_back(word);
    const RunResult r = boundedRun(command, "4\n1\n1\n2\n2\ns.txt\n", f.string());
    EXPECT_EQ(fileId() == old, row.inPlace) << "the strings went into another file than that";
    EXPECT_EQ(r.out, kQuestions + kFilename + kSaved + "s.txt\n" + kPath +
                         std::filesystem::canonical(f).string() + "\\s.txt\n");
    std::ifstream in(f / row.saved, std::ios::binary);
    expectStrings(lines(std::string(std::istreambuf_iterator<char>(in), {})), 2, 4, kDigits);
    row.check();
    EXPECT_EQ(folderEntries(folder), before) << "a file of the save's own is left";
  }
  std::filesystem::remove_all(f);
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

// A save that could not keep the old bytes safe until its end is refused at the open, and
// changes nothing: a file in a folder where no copy of it can be made, and a file written in
// place that is the program's own output, which would mix the dialogue into the strings.
// So is another user's file in a sticky folder that others may write, such as /tmp.
TEST_F(EndToEnd, SavesThatCannotKeepTheOldBytesAreRefused) {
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
    const std::string input = "4\n1\n1\n2\n2\ns.txt\n";
    const std::string report = kFailed + "open s.txt: " + std::strerror(row.error) + "\n";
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
      EXPECT_EQ(file("f/t.txt"), kQuestions + kFilename + report);
    } else {
      const std::vector<std::string> before = folderEntries(f);
      const RunResult r = boundedRun(command, input, f.string());
      EXPECT_EQ(r.out, kQuestions + kFilename + report);
      EXPECT_EQ(folderEntries(f), before);
      EXPECT_EQ(file("f/s.txt"), "old bytes");
    }
  }
  std::filesystem::remove_all(f);
  if (!skipped.empty()) GTEST_SKIP() << "rows that this machine cannot make: " << skipped;
}

// A read error, here from a directory given as standard input, ends the input.
TEST_F(EndToEnd, AReadErrorEndsTheInput) {
  const int in = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(in, 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  PipedRun run(dir_.string(), in, out[1]);
  EXPECT_EQ(readUntil(out[0], {}), kLength + kEnded);
  ::close(out[0]);
  EXPECT_EQ(run.finish(), 1);
}
#endif

}  // namespace
