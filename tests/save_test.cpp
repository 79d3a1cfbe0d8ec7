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

// What a save reported, and the file calls made by the time the report was made.
struct ReportAfterCalls {
  std::string report, callsBefore;
};

// The roads of a save, each a file system that holds, or not, a file under the name.
struct Road {
  const char* what;
  std::optional<std::string> there;
  bool fixed, otherOwner;
  std::string steps;  // as FakeFiles::calls names them: what a save that succeeds ends with
};
const std::vector<Road> kRoads = {
    {"a new name", std::nullopt, false, false, "wfcpe"},
    {"a file replaced", "old bytes, longer than the new", false, false, "wfcpe"},
    {"a file of two names, in place", "old bytes, longer than the new", true, false, "wtfce"},
    {"a file of another owner, in place", "old", false, true, "wtfce"},
};

// Whether the last call of each of `steps` comes after the last call of the step before it,
// and the last of them ends `calls`.
bool endsWithSteps(const std::string& calls, const std::string& steps) {
  std::size_t previous = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::size_t at = calls.rfind(steps[i]);
    if (at == std::string::npos || (i > 0 && at <= previous)) return false;
    previous = at;
  }
  return previous + 1 == calls.size();
}

// The file system of `road`, whose writes take three bytes at most.
FakeFiles filesOf(const Road& road) {
  FakeFiles files(road.there);
  files.fixed = road.fixed;
  files.otherOwner = road.otherOwner;
  files.writeLimit = 3;
  return files;
}

// Saves two strings under `name` over `files`; returns the report, with the calls made by then.
ReportAfterCalls saveTwo(FakeFiles& files, const std::string& name = "out.txt") {
  config settings;
  settings.filename = name;
  const SaveOutcome outcome = saveResults(settings, {"abcdef", "ghijkl"}, files);
  const std::string callsBefore = files.calls;
  return {saveReport(outcome), callsBefore};
}

// The success line comes only once the file is written, flushed to storage, closed and put
// under its name, or written in place and cut where the strings end; the copy is then gone.
TEST(SaveResults, ReportsSuccessWithThePathOnEachRoad) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.what);
    FakeFiles files = filesOf(road);
    const ReportAfterCalls out = saveTwo(files);
    EXPECT_EQ(out.report, texts::saved("out.txt", "/home/user"));
    EXPECT_TRUE(endsWithSteps(out.callsBefore, road.steps)) << out.callsBefore;
    EXPECT_EQ(out.callsBefore.find('u'), std::string::npos) << out.callsBefore;
    EXPECT_EQ(files.opened, "out.txt");
    EXPECT_EQ(files.stored, "abcdef\nghijkl");
    EXPECT_FALSE(files.copy);
    EXPECT_EQ(files.misuses, 0);
  }
}

TEST(SaveResults, PrintsThePathLineWhenTheDirectoryIsUnknown) {
  FakeFiles files;
  files.directory.reset();
  EXPECT_EQ(save(files, "f.txt", {"x"}), texts::saved("f.txt", "."));
}

// Every step that fails gives the save up before the one failure line, which names the
// step, so that what was under the name is as it was: on each road where the step is made.
TEST(SaveResults, EachFailingStepLeavesWhatWasThere) {
  struct Step {
    const char* what;
    char call;  // as FakeFiles::calls names it
    MaybeError FakeFiles::*error;
    std::size_t writesBeforeError;
    std::string operation;
  };
  const std::vector<Step> steps = {
      {"look", 'l', &FakeFiles::openError, 0, "open"},
      {"make beside", 'b', &FakeFiles::makeError, 0, "open"},
      {"keep a copy", 'k', &FakeFiles::copyError, 0, "open"},
      {"write", 'w', &FakeFiles::writeError, 0, "write"},
      {"short write then failure", 'w', &FakeFiles::writeError, 2, "write"},
      {"cut", 't', &FakeFiles::cutError, 0, "write"},
      {"flush, a failed write-back", 'f', &FakeFiles::flushError, 0, "write"},
      {"close", 'c', &FakeFiles::closeError, 0, "close"},
      {"place", 'p', &FakeFiles::placeError, 0, "write"},
  };
  for (const Road& road : kRoads) {
    FakeFiles succeeding = filesOf(road);
    saveTwo(succeeding);
    for (const Step& step : steps) {
      if (succeeding.calls.find(step.call) == std::string::npos) continue;
      SCOPED_TRACE(std::string(road.what) + ", " + step.what);
      FakeFiles files = filesOf(road);
      files.*step.error = "Boom";
      files.writesBeforeError = step.writesBeforeError;
      const ReportAfterCalls out = saveTwo(files, "a/b.txt");
      EXPECT_EQ(out.report, texts::failed(step.operation, "a/b.txt", "Boom"));
      EXPECT_EQ(out.callsBefore.back(), 'u') << out.callsBefore;
      EXPECT_EQ(files.stored, road.there);
      EXPECT_FALSE(files.isOpen);
      EXPECT_EQ(files.misuses, 0);
    }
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
