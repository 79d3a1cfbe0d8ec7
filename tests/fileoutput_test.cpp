/*
 * Tests the save of generated strings to a file. It checks the joined content, the one report line
 * pair, and the order of file calls against a scripted FakeFiles. It also checks real saves in a
 * fresh directory: exact bytes, complete replacement, platform error messages and the mode of new
 * files. A shared helper, save, runs saveResults with file output on and returns everything
 * written to the output.
 */
#include "fileoutput.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_files.hpp"
#include "memory_streams.hpp"
#include "platform.hpp"
#include "system_message.hpp"
#include "temp_dir.hpp"

namespace {

TEST(FileContent, JoinsWithLineFeedsAndNoneAtTheEnd) {
  EXPECT_EQ(fileContent({"abc"}), "abc");
  EXPECT_EQ(fileContent({"abcd", "efgh", "ijkl"}), "abcd\nefgh\nijkl");
  // Three strings of four characters joined by two line feeds give 3*4 + 3 - 1 = 14 bytes.
  EXPECT_EQ(fileContent({"abcd", "efgh", "ijkl"}).size(), 3u * 4u + 3u - 1u);
}

// Runs one file save of `results` under `name` and returns what was printed. It fails the test
// unless the whole report came in a single write.
std::string save(FileApi& files, const std::string& name, const std::vector<std::string>& results) {
  config settings;
  settings.toFile = true;
  settings.filename = name;
  StringSink out;
  saveResults(settings, results, files, out);
  EXPECT_EQ(out.writes, 1) << "the report is written at once";
  return out.text;
}

// Output that notes which file calls had been made when the report came.
struct ReportAfterCalls : TextSink {
  explicit ReportAfterCalls(const FakeFiles& f) : files(f) {}
  // Each write overwrites callsBefore, so after a single-write report it holds the file calls made
  // before that report.
  void write(std::string_view text) override {
    report += text;
    callsBefore = files.calls;
  }
  const FakeFiles& files;
  std::string report, callsBefore;
};

// The success line comes only once the file is written, flushed to storage, closed and put
// under its name.
TEST(SaveResults, ReportsSuccessWithThePath) {
  FakeFiles files("old");
  config settings;
  settings.filename = "out.txt";
  ReportAfterCalls out(files);
  saveResults(settings, {"ab", "cd"}, files, out);
  EXPECT_EQ(out.report, "已成功写入文件: out.txt\n文件路径: /home/user\\out.txt\n");
  EXPECT_EQ(out.callsBefore, "owfcm");
  EXPECT_EQ(files.opened, "out.txt");
  EXPECT_EQ(files.stored, "ab\ncd");
  EXPECT_EQ(files.misuses, 0);
}

TEST(SaveResults, RetriesShortWrites) {
  FakeFiles files;
  // With every write capped at three bytes, the 21-byte content takes seven writes. The stored
  // text must still be whole.
  files.writeLimit = 3;
  save(files, "f", {"0123456789", "abcdefghij"});
  EXPECT_EQ(files.stored, "0123456789\nabcdefghij");
}

TEST(SaveResults, PrintsThePathLineWhenTheDirectoryIsUnknown) {
  FakeFiles files;
  files.directory.reset();
  // Without a known directory, the path line falls back to "." joined with the name.
  EXPECT_EQ(save(files, "f.txt", {"x"}), "已成功写入文件: f.txt\n文件路径: .\\f.txt\n");
}

struct FailureCase {
  const char* name;
  // A pointer to the FakeFiles error field that the case sets to "Boom", so one loop can fail each
  // step in turn.
  SysError FakeFiles::*step;
  std::size_t writesBeforeError;
  std::string expected;
  std::string calls;
};

// Every step that fails after the open gives the save up before the one failure line, so
// that what was under the name stays as it was.
TEST(SaveResults, ReportsEachFailingStepOnly) {
  // Flush and commit failures are expected to be reported as a write error. "abcdef\nghijkl" is 13
  // bytes, which makes five capped writes (3, 3, 3, 3, 1), hence the five w's.
  const std::vector<FailureCase> cases = {
      {"open", &FakeFiles::openError, 0, "写入文件失败: open a/b.txt: Boom\n", "o"},
      {"write", &FakeFiles::writeError, 0, "写入文件失败: write a/b.txt: Boom\n", "owd"},
      {"short write then failure", &FakeFiles::writeError, 1, "写入文件失败: write a/b.txt: Boom\n",
       "owwd"},
      {"flush, a failed write-back", &FakeFiles::flushError, 0,
       "写入文件失败: write a/b.txt: Boom\n", "owwwwwfd"},
      {"close", &FakeFiles::closeError, 0, "写入文件失败: close a/b.txt: Boom\n", "owwwwwfcd"},
      {"commit, the file not put in place", &FakeFiles::commitError, 0,
       "写入文件失败: write a/b.txt: Boom\n", "owwwwwfcmd"},
  };
  for (const FailureCase& c : cases) {
    // A fresh fake preloaded with "old" for each case, so the check that "old" survives applies to
    // that case alone.
    FakeFiles files("old");
    files.*c.step = "Boom";
    files.writeLimit = 3;
    files.writesBeforeError = c.writesBeforeError;
    config settings;
    settings.filename = "a/b.txt";
    ReportAfterCalls out(files);
    saveResults(settings, {"abcdef", "ghijkl"}, files, out);
    EXPECT_EQ(out.report, c.expected) << c.name;
    EXPECT_EQ(out.callsBefore, c.calls) << c.name;
    EXPECT_EQ(files.calls, c.calls) << c.name;
    EXPECT_EQ(files.stored, "old") << c.name;
    EXPECT_FALSE(files.isOpen) << c.name;
    EXPECT_EQ(files.misuses, 0) << c.name;
  }
}

// The real file system, in a fresh directory of its own.
class SystemSave : public TempDirTest {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string saveTo(const std::string& name, const std::vector<std::string>& results) {
    return save(*files_, name, results);
  }
  static std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<FileApi> files_ = platform::systemFiles();
};

TEST_F(SystemSave, WritesExactlyTheContent) {
  const std::string name = path("out.txt");
  const std::string report = saveTo(name, {"abcd", "efgh", "ijkl"});
  EXPECT_EQ(contents(name), "abcd\nefgh\nijkl");
  // Only the start of the report is compared, because the directory printed after "文件路径: " depends
  // on the system.
  EXPECT_EQ(report.rfind("已成功写入文件: " + name + "\n文件路径: ", 0), 0u) << report;
}

TEST_F(SystemSave, ReplacesALongerFileCompletely) {
  const std::string name = path("old.txt");
  // A 5000-byte file that is longer than the new content, to show no tail of it is left behind.
  std::ofstream(name) << std::string(5000, 'z');
  saveTo(name, {"ab"});
  EXPECT_EQ(contents(name), "ab");
}

#ifdef _WIN32
// The messages the system gives for each open failure, so the expected report text matches on
// either platform.
const std::string kMissingDirectory = systemMessage(ERROR_PATH_NOT_FOUND);
const std::string kIsDirectory = systemMessage(ERROR_ACCESS_DENIED);
const std::string kInvalidName = systemMessage(ERROR_INVALID_NAME);
#else
const std::string kMissingDirectory = std::strerror(ENOENT);
const std::string kIsDirectory = std::strerror(EISDIR);
const std::string kInvalidName = std::strerror(EINVAL);
#endif

TEST_F(SystemSave, ReportsOpenFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {path("missing/out.txt"), kMissingDirectory},
      {dir_.string(), kIsDirectory},
      {path("nul") + std::string(1, '\0') + ".txt", kInvalidName},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(saveTo(name, {"x"}), "写入文件失败: open " + name + ": " + message + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path("nul"))) << "no file under the shortened name";
}

TEST_F(SystemSave, NewFilesAreReadableByAllAndWritableByTheOwner) {
#ifdef _WIN32
  // Windows has no permission bits: the file must simply not be read-only.
  saveTo(path("mode.txt"), {"x"});
  const DWORD attributes = GetFileAttributesW((dir_ / "mode.txt").wstring().c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
#else
  // A zero umask keeps the process mask from hiding bits, so the mode is exactly what the save
  // asked for. The old mask is restored right after.
  const mode_t old = ::umask(0);
  saveTo(path("mode.txt"), {"x"});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path("mode.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

}  // namespace
