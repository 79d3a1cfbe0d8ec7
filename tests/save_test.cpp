#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fileoutput.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.hpp"
#include "fake_files.hpp"
#include "platform.hpp"
#include "stream.hpp"
#include "system_texts.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

namespace {

TEST(SaveContent, JoinsWithLineFeedsAndNoneAtTheEnd) {
  EXPECT_EQ(fileContent({"abc"}), "abc");
  EXPECT_EQ(fileContent({"abcd", "efgh", "ijkl"}), "abcd\nefgh\nijkl");
  EXPECT_EQ(fileContent({"abcd", "efgh", "ijkl"}).size(), 3u * 4u + 3u - 1u);
}

// A write that takes at most `most` units, and fails at the call numbered `failAt` from 1
// (0 for none), as the platforms' writes to a file or a console do.
template <class Unit>
struct PartialWrites {
  std::size_t most;
  int failAt;
  std::basic_string<Unit> written;
  int calls = 0;
  std::size_t operator()(std::basic_string_view<Unit> rest) {
    if (++calls == failAt) return 0;
    const std::size_t n = std::min(most, rest.size());
    written.append(rest.substr(0, n));
    return n;
  }
};

TEST(SaveWriteAll, GoesOnAfterAPartialWriteAndStopsAtAFailure) {
  const std::string text = "请输入 a partial write";
  struct Row {
    const char* what;
    std::size_t most;
    int failAt;
    bool whole;
    std::string written;
  };
  const std::vector<Row> rows = {
      {"at once", 100, 0, true, text},
      {"three bytes a call", 3, 0, true, text},
      {"a failure at the first call", 3, 1, false, ""},
      {"a failure after two partial writes", 3, 3, false, text.substr(0, 6)},
  };
  for (const Row& row : rows) {
    PartialWrites<char> writes{row.most, row.failAt, {}};
    EXPECT_EQ(writeAll(std::string_view(text), std::ref(writes)), row.whole) << row.what;
    EXPECT_EQ(writes.written, row.written) << row.what;
    if (!row.whole) {
      EXPECT_EQ(writes.calls, row.failAt) << row.what << ": a failed write is not tried again";
    }
  }
  // The units of a console that takes UTF-16.
  PartialWrites<wchar_t> wide{2, 0, {}};
  EXPECT_TRUE(writeAll(std::wstring_view(L"宽的 text"), std::ref(wide)));
  EXPECT_EQ(wide.written, L"宽的 text");
}

std::string save(SaveFileSystem& files, const std::string& name,
                 const std::vector<std::string>& results) {
  config settings;
  settings.toFile = true;
  settings.filename = name;
  return saveReport(saveResults(settings, results, files));
}

using Fault = FakeFiles::Fault;
using Kind = CallError::Kind;
const std::string kOld = "old bytes, longer than the new";
const std::string kStrings = "abcdef\nghijkl";

// The roads of a save: what is under the name, and what the file system cannot do.
struct Road {
  const char* what;
  std::optional<std::string> there;
  bool twoNames, fixed;
  std::vector<Fault> faults;  // of answers that the save goes on after
  bool inPlace;
  std::vector<std::string> steps;  // in order among the calls of a save that succeeds, with
                                   // each of its removals
};
const Fault kNoNoReplace{"rename-noreplace", 1, Kind::kUnsupported};
const Fault kNoExchange{"rename-exchange", 1, Kind::kUnsupported};
const Fault kNoLinks{"link", 1, Kind::kUnsupported, true};
const std::vector<Road> kRoads = {
    {"a new name",
     std::nullopt,
     false,
     false,
     {},
     false,
     {"make", "write", "flush", "close", "rename-noreplace", "flushFolder"}},
    {"a new name where no rename keeps from replacing: a second name",
     std::nullopt,
     false,
     false,
     {kNoNoReplace},
     false,
     {"close", "link", "flushFolder", "remove", "flushFolder"}},
    {"a new name where there are no second names either: a rename once the name is free",
     std::nullopt,
     false,
     false,
     {kNoNoReplace, kNoLinks},
     false,
     {"close", "check", "rename-replace", "flushFolder"}},
    {"a file replaced",
     kOld,
     false,
     false,
     {},
     false,
     {"make", "giveWhatItIs", "write", "flush", "close", "rename-exchange", "check", "flushFolder",
      "remove", "flushFolder"}},
    {"a file replaced where names cannot be exchanged: kept under a second name",
     kOld,
     false,
     false,
     {kNoExchange},
     false,
     {"close", "link", "rename-replace", "check", "flushFolder", "remove", "flushFolder"}},
    {"a file replaced where there are no second names either",
     kOld,
     false,
     false,
     {kNoExchange, kNoLinks},
     false,
     {"close", "link", "rename-replace", "flushFolder"}},
    {"a file of two names, in place",
     kOld,
     true,
     false,
     {},
     true,
     {"copyable", "make", "read", "write", "flush", "flushFolder", "reopenThere", "write", "cut",
      "flush", "close", "remove", "flushFolder"}},
    {"a file that keeps what it is only in place",
     kOld,
     false,
     true,
     {},
     true,
     {"copyable", "make", "reopenThere", "write", "cut", "flush", "close", "remove"}},
    {"a file that a new one cannot be all of, in place",
     kOld,
     false,
     false,
     {{"giveWhatItIs", 1, Kind::kUnsupported}},
     true,
     {"make", "giveWhatItIs", "remove", "copyable", "make", "reopenThere", "cut", "close",
      "remove"}},
    {"a file system that cannot flush a file or a folder",
     kOld,
     false,
     false,
     {{"flush", 1, Kind::kUnsupported, true}, {"flushFolder", 1, Kind::kUnsupported, true}},
     false,
     {"flush", "close", "rename-exchange", "flushFolder", "remove"}},
};

// The file system of `road`, whose writes and reads take three bytes at most.
FakeFiles filesOf(const Road& road) {
  FakeFiles files(road.there);
  if (road.twoNames) files.names["t.txt"] = files.names.at("");
  files.fixed = road.fixed;
  files.faults = road.faults;
  files.writeLimit = 3;
  return files;
}

// Saves the two strings of kStrings under out.txt; returns the report.
std::string saveTwo(FakeFiles& files) { return save(files, "out.txt", {"abcdef", "ghijkl"}); }

// Whether `steps` come in `log` in their order, with other calls between them.
bool inOrder(const std::vector<std::string>& log, const std::vector<std::string>& steps) {
  auto at = log.begin();
  for (const std::string& step : steps) {
    at = std::find(at, log.end(), step);
    if (at == log.end()) return false;
    ++at;
  }
  return true;
}

// What a save may leave behind but the name and its second name: nothing.
void expectNothingLeft(const FakeFiles& files) {
  EXPECT_EQ(files.own(), std::vector<std::string>{});
  EXPECT_FALSE(files.anyOpen());
  EXPECT_EQ(files.misuses, 0);
}

// The success line comes only once the file is written, flushed to storage, closed and put
// under its name, or written in place and cut where the strings end; the save's own files
// are then gone.
TEST(SaveResults, ReportsSuccessWithThePathOnEachRoad) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.what);
    FakeFiles files = filesOf(road);
    EXPECT_EQ(saveTwo(files), texts::saved("out.txt", "/home/user"));
    EXPECT_TRUE(inOrder(files.log, road.steps)) << testing::PrintToString(files.log);
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "remove"),
              std::count(road.steps.begin(), road.steps.end(), "remove"))
        << "a name is removed once, and only where the save has one left";
    EXPECT_EQ(files.log.back(), "release");
    EXPECT_EQ(files.opened, "out.txt");
    EXPECT_EQ(files.stored(), kStrings);
    if (road.twoNames) {
      EXPECT_EQ(files.at("t.txt"), kStrings) << "one file still";
    }
    expectNothingLeft(files);
  }
}

TEST(SaveResults, PrintsThePathLineWhenTheDirectoryIsUnknown) {
  FakeFiles files;
  files.directory.reset();
  EXPECT_EQ(save(files, "f.txt", {"x"}), texts::saved("f.txt", "."));
}

// A name that the system would cut short at a NUL byte is refused before any call.
TEST(SaveResults, RefusesANameWithANulByte) {
  FakeFiles files;
  const std::string name("a\0b", 3);
  EXPECT_EQ(save(files, name, {"x"}), texts::failed("open", name, "Invalid name"));
  EXPECT_EQ(files.log, std::vector<std::string>{"release"});
}

// Each call of each road that fails, up to the last step of the save, gives the save up
// before the one failure line, which names the step: what was under the name is as it was,
// under each of its names, and nothing of the save's own is left. The steps before the first
// write of the strings are "open", the close of the file written "close", the rest "write".
// (A failed removal fails no save, and a file replaced where there are no second names cannot
// be put back once it is: both are told, below.)
TEST(SaveResults, EachFailingCallLeavesWhatWasThere) {
  for (const Road& road : kRoads) {
    FakeFiles succeeding = filesOf(road);
    saveTwo(succeeding);
    const std::vector<std::string>& log = succeeding.log;
    const auto reopened = std::find(log.begin(), log.end(), "reopenThere");
    const std::size_t writing =
        reopened != log.end()
            ? static_cast<std::size_t>(reopened - log.begin()) + 1
            : static_cast<std::size_t>(std::find(log.begin(), log.end(), "write") - log.begin());
    const std::size_t closing = static_cast<std::size_t>(
        std::find(log.begin() + writing, log.end(), "close") - log.begin());
    // The last step: the close of a file written in place, or the folder's flush once the
    // file has the name.
    const std::size_t last =
        road.inPlace
            ? closing
            : static_cast<std::size_t>(std::find(log.begin() + closing, log.end(), "flushFolder") -
                                       log.begin());
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i <= last; ++i) {
      const std::string& call = log[i];
      const int nth = ++seen[call];
      if (call == "remove" || (&road == &kRoads[5] && call == "flushFolder")) {
        continue;
      }
      const std::string operation = i < writing ? "open" : i == closing ? "close" : "write";
      SCOPED_TRACE(testing::Message() << road.what << ": " << call << " #" << nth);
      FakeFiles files = filesOf(road);
      files.faults.insert(files.faults.begin(), {call, nth});
      EXPECT_EQ(saveTwo(files), texts::failed(operation, "out.txt", "Boom"));
      EXPECT_EQ(files.stored(), road.there);
      if (road.twoNames) {
        EXPECT_EQ(files.at("t.txt"), road.there);
      }
      expectNothingLeft(files);
    }
  }
}

// What a save cannot remove or put back is told, after its outcome, a line for each: where
// the old bytes are, or which file of its own is left. Rare as they are, each of these paths
// is a user's file.
TEST(SaveResults, TellsWhatItCouldNotRemoveOrPutBack) {
  const Road& newName = kRoads[0];
  const Road& linked = kRoads[1];
  const Road& replaced = kRoads[3];
  const Road& secondName = kRoads[4];
  const Road& replacedOutright = kRoads[5];
  const Road& twoNames = kRoads[6];
  const Road& otherOwner = kRoads[8];
  struct Row {
    const char* what;
    const Road& road;
    std::vector<Fault> faults;
    bool saved;                        // whether the save succeeded
    std::string left;                  // the lines after the outcome, with X for the own file
    std::optional<std::string> under;  // what is under the name after it
    std::optional<std::string> own;    // what the save's own file left holds, if any
  };
  // The writes of the copy, three bytes each, before those of the strings.
  const int kCopyWrites = static_cast<int>(kOld.size() / 3);
  const std::string ownLeft = texts::kOwnFileLeft + "dir/X\n";
  const std::string notPutBack = texts::kNotPutBack + "out.txt" + texts::kOldBytesIn + "dir/X\n";
  const std::string newStrings = texts::kNewStringsLeft + "out.txt\n";
  const std::vector<Row> rows = {
      {"the copy's removal fails", twoNames, {{"remove", 1}}, true, ownLeft, kStrings, kOld},
      {"the old file's removal after the exchange fails",
       replaced,
       {{"remove", 1}},
       true,
       ownLeft,
       kStrings,
       kOld},
      {"the first name's removal after a second one fails",
       linked,
       {{"remove", 1}},
       true,
       ownLeft,
       kStrings,
       kStrings},
      {"the folder's flush after the removal fails",
       replaced,
       {{"flushFolder", 2}},
       true,
       texts::kMayComeBack + "dir/X\n",
       kStrings,
       std::nullopt},
      {"the removal of a file that cannot be all of the old one fails",
       otherOwner,
       {{"remove", 1}},
       true,
       ownLeft,
       kStrings,
       ""},
      {"written in place, the write and the restore fail",
       twoNames,
       {{"write", kCopyWrites + 2, Kind::kFailed, true}},
       false,
       notPutBack,
       "abc" + kOld.substr(3),
       kOld},
      {"replaced, the folder's flush and the exchange back fail",
       replaced,
       {{"flushFolder", 1}, {"rename-exchange", 2}},
       false,
       notPutBack,
       kStrings,
       kOld},
      {"kept under a second name, the folder's flush and the rename back fail",
       secondName,
       {{"flushFolder", 1}, {"rename-replace", 2}},
       false,
       notPutBack,
       kStrings,
       kOld},
      {"replaced where there are no second names, the folder's flush fails",
       replacedOutright,
       {{"flushFolder", 1}},
       false,
       newStrings,
       kStrings,
       std::nullopt},
      {"a new name, the folder's flush and the name's removal fail",
       newName,
       {{"flushFolder", 1}, {"remove", 1}},
       false,
       newStrings,
       kStrings,
       std::nullopt},
      {"a new name, the folder's flush fails, and the undo's too",
       newName,
       {{"flushFolder", 1, Kind::kFailed, true}},
       false,
       texts::kMayComeBack + "out.txt\n",
       std::nullopt,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFiles files = filesOf(row.road);
    files.faults.insert(files.faults.end(), row.faults.begin(), row.faults.end());
    std::string report = saveTwo(files);
    const std::vector<std::string> own = files.own();
    ASSERT_EQ(own.size(), row.own ? 1u : 0u);
    std::string expected = row.saved ? texts::saved("out.txt", "/home/user")
                                     : texts::failed("write", "out.txt", "Boom");
    expected += row.left;
    if (row.own) {
      const std::size_t at = expected.find("dir/X");
      if (at != std::string::npos) expected.replace(at, 5, "dir/" + own[0]);
      EXPECT_EQ(files.at(own[0]), row.own);
    } else if (const std::size_t at = report.find("dir/.randstr-"); at != std::string::npos) {
      report.replace(at + 4, 15, "X");
    }
    EXPECT_EQ(report, expected);
    EXPECT_EQ(files.stored(), row.under);
    EXPECT_FALSE(files.anyOpen());
    EXPECT_EQ(files.misuses, 0);
  }
}

// A file written in place that the save gives up before its first write is not written back
// from its copy: nothing of it changed.
TEST(SaveResults, AFileNotYetWrittenIsNotWrittenBack) {
  FakeFiles files = filesOf(kRoads[6]);
  files.faults = {{"reopenThere", 1}, {"rewind", 1}};
  EXPECT_EQ(saveTwo(files), texts::failed("open", "out.txt", "Boom"));
  EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "rewind"), 0);
  EXPECT_EQ(files.stored(), kOld);
  expectNothingLeft(files);
}

// After a failure, the undo puts the folder on storage too, so that no power loss brings back
// the name it took away.
TEST(SaveResults, TheUndoPutsTheFolderOnStorage) {
  struct Row {
    const Road& road;
    std::vector<std::string> steps;  // in order among the calls, from the folder's failed flush
  };
  const std::vector<Row> rows = {
      {kRoads[0], {"flushFolder", "remove", "flushFolder"}},
      // The old file back under the name by a rename, with nothing of the save's own to remove.
      {kRoads[4], {"flushFolder", "rename-replace", "flushFolder"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.road.what);
    FakeFiles files = filesOf(row.road);
    files.faults.insert(files.faults.begin(), {"flushFolder", 1});
    EXPECT_EQ(saveTwo(files), texts::failed("write", "out.txt", "Boom"));
    const auto failed = std::find(files.log.begin(), files.log.end(), "flushFolder");
    EXPECT_TRUE(inOrder(std::vector<std::string>(failed, files.log.end()), row.steps))
        << testing::PrintToString(files.log);
    EXPECT_EQ(files.stored(), row.road.there);
    expectNothingLeft(files);
  }
}

// A name that another program takes while the save runs is not the save's to remove or to
// take: a file put under a new name before the undo stays, and so does one made under it
// between the look of a rename that cannot keep from replacing and that rename.
TEST(SaveResults, AFileThatAnotherProgramPutsUnderTheNameStays) {
  {
    SCOPED_TRACE("before the undo");
    FakeFiles files = filesOf(kRoads[0]);
    files.faults.push_back({"flushFolder", 1});
    files.onCall = [&](const std::string& call) {
      if (call == "remove") files.names[""] = files.add("another program's");
    };
    EXPECT_EQ(saveTwo(files), texts::failed("write", "out.txt", "Boom"));
    EXPECT_EQ(files.stored(), "another program's");
    expectNothingLeft(files);
  }
  {
    SCOPED_TRACE("before the look of a rename that replaces");
    FakeFiles files = filesOf(kRoads[2]);
    files.onCall = [&](const std::string& call) {
      if (call == "check") files.names[""] = files.add("another program's");
    };
    EXPECT_EQ(saveTwo(files), texts::failed("write", "out.txt", "Exists"));
    EXPECT_EQ(files.stored(), "another program's");
    expectNothingLeft(files);
  }
}

// The real file system, in a fresh directory of its own.
class SaveOnDisk : public TempDirTest {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string saveTo(const std::string& name, const std::vector<std::string>& results) {
    return save(*files_, name, results);
  }
  static std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<SaveFileSystem> files_ = platform::systemFiles();
};

TEST_F(SaveOnDisk, WritesExactlyTheContent) {
  const std::string name = path("out.txt");
  const std::string report = saveTo(name, {"abcd", "efgh", "ijkl"});
  EXPECT_EQ(contents(name), "abcd\nefgh\nijkl");
  EXPECT_EQ(report.rfind(texts::kSaved + name + "\n" + texts::kPath, 0), 0u) << report;
}

TEST_F(SaveOnDisk, ReplacesALongerFileCompletely) {
  const std::string name = path("old.txt");
  std::ofstream(name) << std::string(5000, 'z');
  saveTo(name, {"ab"});
  EXPECT_EQ(contents(name), "ab");
}

#ifdef _WIN32
const std::string kMissingDirectory = systemMessage(ERROR_PATH_NOT_FOUND);
const std::string kIsDirectory = systemMessage(ERROR_ACCESS_DENIED);
const std::string kInvalidName = systemMessage(ERROR_INVALID_NAME);
#else
const std::string kMissingDirectory = std::strerror(ENOENT);
const std::string kIsDirectory = std::strerror(EISDIR);
const std::string kInvalidName = std::strerror(EINVAL);
#endif

TEST_F(SaveOnDisk, ReportsOpenFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path("missing/out.txt"), kMissingDirectory},
      {dir_.string(), kIsDirectory},
      {path("nul") + std::string(1, '\0') + ".txt", kInvalidName},
#ifndef _WIN32
      {dir_.string() + "/", kIsDirectory},
      {path("to-folder"), kIsDirectory},
#endif
  };
#ifndef _WIN32
  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::create_directory_symlink("folder", dir_ / "to-folder");
#endif
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(saveTo(name, {"x"}), texts::failed("open", name, message));
  }
  EXPECT_FALSE(std::filesystem::exists(path("nul"))) << "no file under the shortened name";
}

TEST_F(SaveOnDisk, NewFilesAreReadableByAllAndWritableByTheOwner) {
#ifdef _WIN32
  // Windows has no permission bits: the file must simply not be read-only.
  saveTo(path("mode.txt"), {"x"});
  const DWORD attributes = GetFileAttributesW((dir_ / "mode.txt").wstring().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
#else
  const mode_t old = ::umask(0);
  saveTo(path("mode.txt"), {"x"});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path("mode.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

}  // namespace
