// The Windows save of the built program: names that the system treats as no file, or as
// another, what a save leaves of the file that was there, and the program's own output never
// saved into. Under Wine, the host's shell makes what a Windows program there cannot.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"
#include "program.hpp"
#include "system_texts.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

class WindowsSaveRun : public ProgramTest {};

// Names that Windows sends to a device or into a hidden stream are refused, and nothing is
// made; names that only look alike are saved as files.
TEST_F(WindowsSaveRun, DevicesAndStreamsAreRefused) {
  std::filesystem::create_directory(dir_ / "sub");
  const std::string drive = dir_.string().substr(0, 1);
  const std::string refusal = systemMessage(ERROR_INVALID_NAME);
  for (const std::string name :
       {"nul", "NUL.txt", "aux.txt", "COM1", "con", "prn.log", "lpt9", "Com3.dat", "sub\\nul",
        "\\\\.\\nul", "CONOUT$", "conin$", "a.txt:s", "sub\\a.txt:s:$DATA", "1:x.txt", "\xff"}) {
    const RunResult r = run(savingDigits(4, 2, name));
    EXPECT_EQ(r.out, kToFile + failed("open", name, refusal)) << name;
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
    const RunResult r = run(savingDigits(4, 2, name));
    EXPECT_EQ(r.out, savedRun(name));
    expectFile(path, 2, 4, kDigits);
  }
}

// Windows drops the dots at the end of a name's last part: such a name would put the strings
// under another name, over another file. It is refused, and nothing is made or changed.
// Names that resolve without a change to their last part are saved under it.
TEST_F(WindowsSaveRun, SavesOnlyUnderTheTypedName) {
  std::filesystem::create_directory(dir_ / "sub");
  { std::ofstream(dir_ / "a.txt", std::ios::binary) << "old bytes"; }
  const std::string refusal = systemMessage(ERROR_INVALID_NAME);
  const std::string full = std::filesystem::canonical(dir_).string();
  for (const std::string& name : std::vector<std::string>{"a.txt.", "a.txt..", "b.", "sub\\c.txt.",
                                                          "\\\\?\\" + full + "\\a.txt."}) {
    const RunResult r = run(savingDigits(4, 2, name));
    EXPECT_EQ(r.out, kToFile + failed("open", name, refusal)) << name;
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
    const RunResult r = run(savingDigits(4, 2, name));
    EXPECT_EQ(r.out, savedRun(name));
    expectFile(path, 2, 4, kDigits);
  }
}

// The short (8.3) name of an existing file names that file, where the system has one.
TEST_F(WindowsSaveRun, SavesUnderTheShortNameOfAFile) {
  const std::wstring longName = (dir_ / "random_strings.txt").wstring();
  { std::ofstream(dir_ / "random_strings.txt", std::ios::binary) << "old bytes"; }
  std::wstring shortName(MAX_PATH, L'\0');
  shortName.resize(GetShortPathNameW(longName.c_str(), shortName.data(), MAX_PATH));
  const std::string typed = std::filesystem::path(shortName).filename().string();
  if (shortName.empty() || typed == "random_strings.txt") {
    GTEST_SKIP() << "this file system gives no short name (short names are off on it)";
  }
  const RunResult r = run(savingDigits(4, 2, typed));
  EXPECT_EQ(r.out, savedRun(typed));
  expectFile("random_strings.txt", 2, 4, kDigits);
}

// A name longer than the file system holds is saved under exactly that name, or refused
// with nothing left behind: never kept cut short under a report of the whole name.
TEST_F(WindowsSaveRun, NeverSavesUnderAShortenedName) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "随";
  name += ".txt";
  const RunResult r = run(savingDigits(4, 2, name));
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::u8string made8 = entry.path().filename().u8string();
    made.emplace_back(made8.begin(), made8.end());
  }
  if (r.out.find(kSaved) != std::string::npos) {
    EXPECT_EQ(r.out, savedRun(name));
    EXPECT_EQ(made, std::vector<std::string>{name});
  } else {
    const std::string failure = kToFile + kFailed + "open " + name + ": ";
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
TEST_F(WindowsSaveRun, SavesOverWhatTheFolderHolds) {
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
    const RunResult r = runProgram(programCommand(), savingDigits(4, 2, row.name), folder.string());
    EXPECT_EQ(r.status, 0) << row.what;
    std::string expected = row.kept;
    if (r.out.find(kSaved) != std::string::npos) {
      EXPECT_NE(row.saved, "") << row.what << ": saved, and should have been refused";
      EXPECT_EQ(r.out, savedRun(row.name, folder)) << row.what;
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
      EXPECT_EQ(r.out, kToFile + failed("open", row.name, systemMessage(row.error))) << row.what;
    }
    EXPECT_EQ(entries(), expected) << row.what;
  }
  hostShell(dir_, "rm -rf f");
}

// A save over a file that was there keeps its access list, protected from the folder's or
// not (under Wine, what the host's mode bits let others do), and saves a file that another
// program holds open (in place, as it cannot be replaced while it is open); nothing of the
// save's own is left beside it.
TEST_F(WindowsSaveRun, ASaveKeepsWhatTheFileWas) {
  const std::filesystem::path name = dir_ / "s.txt";
  std::ofstream(name, std::ios::binary) << "old bytes";
  PSECURITY_DESCRIPTOR own = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", SDDL_REVISION_1, &own, nullptr));
  ASSERT_TRUE(SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, own));
  LocalFree(own);
  const std::wstring before = accessList(name);
  ASSERT_NE(before, L"");
  RunResult r = run(savingDigits(4, 2, "s.txt"));
  EXPECT_EQ(r.out, savedRun("s.txt"));
  expectFile("s.txt", 2, 4, kDigits);
  EXPECT_EQ(accessList(name), before);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"s.txt"});
  // Under Wine the access list stands for the host's mode bits: a file that others may read,
  // and no more, stays so, and one that they may not read stays so.
  if (GetFileAttributesW(std::filesystem::path(kHostShell).c_str()) != INVALID_FILE_ATTRIBUTES) {
    for (const std::string mode : {"644", "600"}) {
      hostShell(dir_, "chmod " + mode + " s.txt");
      r = run(savingDigits(4, 2, "s.txt"));
      EXPECT_EQ(r.out, savedRun("s.txt"));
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
    r = run(savingDigits(4, 3, "s.txt"));
    CloseHandle(held);
    EXPECT_EQ(r.out, savedRun("s.txt")) << share;
    expectFile("s.txt", 3, 4, kDigits);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"s.txt"});
  }
}

// A save that cannot be completed for lack of room is reported and changes nothing that was
// there: the file that was there keeps every byte, and nothing that the save made is left.
// What fits, beside the file that is there, is still saved over it. The small file system is
// a tmpfs that the host's shell mounts, which only root can.
TEST_F(WindowsSaveRun, AFailedSaveKeepsWhatWasThere) {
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
        runProgram(programCommand(), savingDigits(1024, 30, "keep.txt"), small.string());
    EXPECT_EQ(r.out, kToFile + failed("write", "keep.txt", systemMessage(ERROR_DISK_FULL)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folderEntries(small),
              there ? std::vector<std::string>{"keep.txt"} : std::vector<std::string>{});
    if (there) {
      EXPECT_EQ(file("small/keep.txt"), "the user's own bytes\n");
    }
  }
  std::ofstream(small / "keep.txt", std::ios::binary) << "the user's own bytes\n";
  const RunResult r =
      runProgram(programCommand(), savingDigits(1024, 4, "keep.txt"), small.string());
  EXPECT_EQ(r.out, savedRun("keep.txt", small));
  expectFile("small/keep.txt", 4, 1024, kDigits);
  hostShell(dir_, "umount small");
}

// The program's own standard output is never written in place, where the dialogue would mix
// with the strings: a save to another name of that file is refused at open, and the file keeps
// its bytes. Opened to be written to, as a shell's redirection opens it, the file cannot be
// opened by the save, which shares no writing, and that refuses it with a sharing violation,
// which the program prints into the file; opened for no writing at all, where the program can
// print nothing, it is refused as the program's output.
TEST_F(WindowsSaveRun, NeverSavesIntoItsOwnOutput) {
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
    const int status =
        runWithOutput(programCommand(), dir_.string(), savingDigits(4, 2, "link.txt"), output);
    CloseHandle(output);
    EXPECT_EQ(status, 0);
    const std::string printed =
        kToFile + failed("open", "link.txt", systemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(file("link.txt"), old + (access == GENERIC_READ ? "" : printed));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"link.txt", "out.txt"}));
  }
}

// A standard output that the host's shell opened, as in `wine randstr.exe > f`, is a file that
// Wine cannot place on a drive, and which it gives a volume of serial number 0: it is told from
// the file saved to by its number alone. A save to that file, which has a second name and so
// would be written in place, is refused at open, and the file keeps what the dialogue wrote. With
// the output in another file, the save to the file of two names is written in place.
TEST_F(WindowsSaveRun, NeverSavesIntoAnOutputThatTheHostOpened) {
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
      EXPECT_EQ(file("s/f"), kToFile + failed("open", "f", systemMessage(ERROR_SHARING_VIOLATION)))
          << file("err");
    } else {
      EXPECT_EQ(file("out"), savedRun("f", folder)) << file("err");
      expectFile("s/f", 2, 4, kDigits);
    }
    EXPECT_EQ(file("s/g"), file("s/f"));
  }
}

}  // namespace
