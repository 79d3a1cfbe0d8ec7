// Runs the built program with a scripted standard input and checks what it prints, byte for
// byte, with the random strings checked by their shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  // The directory as the program reports it on the path line.
  std::string reportedDir() const { return std::filesystem::canonical(dir_).string(); }
};

TEST_F(EndToEnd, TypicalRunListsFiveStrings) {
  const RunResult r = run("12\n7\n3\n5\n1\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.substr(0, kQuestions.size() + kHeading.size()), kQuestions + kHeading);
  expectStrings(listed(r.out.substr(kQuestions.size() + kHeading.size()), 5), 5, 12, kMixedAll);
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

#ifdef _WIN32
// Names that Windows sends to a device or into a hidden stream are refused, and nothing is
// made; names that only look alike are saved as files.
TEST_F(EndToEnd, WindowsDevicesAndStreamsAreRefused) {
  std::filesystem::create_directory(dir_ / "sub");
  const std::string drive = dir_.string().substr(0, 1);
  const std::string refusal = ": " + systemMessage(ERROR_INVALID_NAME) + "\n";
  for (const std::string name :
       {"nul", "NUL.txt", "aux.txt", "COM1", "con", "prn.log", "lpt9", "Com3.dat", "sub\\nul",
        "\\\\.\\nul", "CONOUT$", "conin$", "a.txt:s", "sub\\a.txt:s:$DATA"}) {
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
#endif

}  // namespace
