// A save by the built program, on every system: the file under the name typed and the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"
#include "program.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

// The fixture supplies run, file, lines and dir_, the fresh directory that the program runs in.
class SaveRun : public ProgramTest {};

TEST_F(SaveRun, SavesUnderTheTypedAndTheDefaultName) {
  // An empty answer takes the default name, and the non-ASCII name checks that the file appears
  // under exactly the bytes typed.
  for (const auto& [answer, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "random_strings.txt"}, {"out.txt", "out.txt"}, {"随机.txt", "随机.txt"}}) {
    const RunResult r = run(savingDigits(1024, 3, answer));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, savedRun(name));
    const std::string content = file(name);
    // Three strings of 1024 characters joined by two line feeds, with none at the end: 3074 bytes.
    EXPECT_EQ(content.size(), 3u * 1024u + 2u);
    expectStrings(lines(content), 3, 1024, kDigits);
  }
}

TEST_F(SaveRun, FailedSaveIsReportedAndEndsNormally) {
  // The directory "missing" does not exist, so opening the file fails.
  const RunResult r = run(savingDigits(4, 1, "missing/out.txt"));
  EXPECT_EQ(r.status, 0);
  const std::string failure = kToFile + kFailed + "open missing/out.txt: ";
  ASSERT_EQ(r.out.substr(0, failure.size()), failure);
  const std::string message = r.out.substr(failure.size());
  // Only the system's message may follow the prefix, and it must be a single line ending in a line
  // feed.
  EXPECT_EQ(lines(message).size(), 1u) << "one failure line and nothing else: " << message;
  EXPECT_EQ(message.back(), '\n');
  // The empty directory shows that the failed save left no file of its own behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// The prompts written to an output that nobody reads are lost, but the save still happens.
TEST_F(SaveRun, SavesWhenNobodyReadsTheOutput) {
  // kNoReader starts the child with an output that nothing reads.
  ChildProcess child(programCommand(), dir_.string(), ChildProcess::Output::kNoReader);
  child.write("12\n7\n3\n5\n2\np.txt\n");
  // Closing the input lets the program see the end of its answers and finish.
  child.closeInput();
  EXPECT_EQ(child.readErrors(), "");
  EXPECT_EQ(child.wait(), 0);
  expectFile("p.txt", 5, 12, kMixedAll);
}

TEST_F(SaveRun, SavesOneStringOfOneCharacter) {
  const RunResult r = run(savingDigits(1, 1, "one.txt"));
  EXPECT_EQ(r.out, savedRun("one.txt"));
  const std::string content = file("one.txt");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_NE(kDigits.find(content[0]), std::string::npos) << content;
}

}  // namespace
