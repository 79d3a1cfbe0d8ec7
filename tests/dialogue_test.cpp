#include "dialogue.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The dialogue's texts, byte for byte.
const std::string kLength = "请输入随机字符串长度（1-1024）: ";
const std::string kLengthError = "输入不合法，请输入一个 1 到 1024 之间的整数\n";
const std::string kCompositionMenu =
    "\n请选择随机字符串的组成形式:\n1. 数字\n2. 字母\n3. 特殊字符 (如 &, *)\n4. 数字 + 字母\n"
    "5. 数字 + 特殊字符\n6. 字母 + 特殊字符\n7. 数字 + 字母 + 特殊字符\n";
const std::string kComposition = "请输入选项 (1-7): ";
const std::string kCompositionError = "输入不合法，请输入 1-7 之间的数字\n";
const std::string kCaseMenu = "\n请选择大小写:\n1. 大写\n2. 小写\n3. 大小写混合\n";
const std::string kCase = "请输入选项 (1-3): ";
const std::string kCaseError = "输入不合法，请输入 1-3 之间的数字\n";
const std::string kCount = "\n请输入要产生的字符串组数（1-30）: ";
const std::string kCountError = "输入不合法，请输入 1 到 30 之间的整数\n";
const std::string kOutputMenu = "\n请选择输出方式:\n1. 输出在终端\n2. 存入到本目录的文件\n";
const std::string kOutput = "请输入选项 (1-2): ";
const std::string kOutputError = "输入不合法，请输入 1 或 2\n";
const std::string kFilename = "请输入文件名: ";
const std::string kHeading = "\n生成的随机字符串:\n";
const std::string kEnded = "\n输入已结束\n";

const std::string kQuestions =
    kLength + kCompositionMenu + kComposition + kCaseMenu + kCase + kCount + kOutputMenu + kOutput;

// Saves into memory.
class MemoryFiles : public FileApi {
 public:
  std::string name, content;
  SysError open(const std::string& n) override {
    name = n;
    return std::nullopt;
  }
  Written write(std::string_view data) override {
    content.append(data);
    return {data.size(), std::nullopt};
  }
  SysError close() override { return std::nullopt; }
  std::optional<std::string> currentDirectory() override { return "/work"; }
};

struct Outcome {
  std::string out;
  int status;
  MemoryFiles files;
};

constexpr std::uint64_t kSeed = 42;

Outcome run(const std::string& input) {
  std::stringbuf in(input);
  std::ostringstream out;
  Engine engine(kSeed);
  Outcome r;
  r.status = runDialogue(in, out, engine, r.files);
  r.out = out.str();
  return r;
}

// The strings that kSeed gives for these answers, drawn in order.
std::vector<std::string> expectedStrings(std::int64_t length, std::string_view pool,
                                         std::int64_t count) {
  Engine engine(kSeed);
  std::vector<std::string> strings;
  for (std::int64_t i = 0; i < count; ++i) strings.push_back(generateString(length, pool, engine));
  return strings;
}

TEST(Dialogue, TypicalRunListsTheStrings) {
  const Outcome r = run("12\n7\n3\n5\n1\n");
  std::string expected = kQuestions + kHeading;
  const auto strings = expectedStrings(12, applyCase(charsetFor(7), 3), 5);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    expected += std::to_string(i + 1) + ": " + strings[i] + "\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

TEST(Dialogue, ThirtyStringsAreNumberedInOrder) {
  const Outcome r = run("1024\n1\n1\n30\n1\n");
  const std::string listing = r.out.substr(r.out.find(kHeading) + kHeading.size());
  std::istringstream lines(listing);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    const std::string prefix = std::to_string(++number) + ": ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line.substr(0, 10);
    EXPECT_EQ(line.size(), prefix.size() + 1024);
  }
  EXPECT_EQ(number, 30);
}

TEST(Dialogue, InvalidAnswersAreAskedAgainWithTheMenusOnce) {
  const Outcome r = run("\n0\n1025\n1024.0\n1e3\n-5\n+0012\n8\nx\n7\n4\n3\n31\n\n2\n3\n1\n");
  const std::string expected =
      kLength + kLengthError + kLength + kLengthError + kLength + kLengthError + kLength +
      kLengthError + kLength + kLengthError + kLength + kLengthError + kLength + kCompositionMenu +
      kComposition + kCompositionError + kComposition + kCompositionError + kComposition +
      kCaseMenu + kCase + kCaseError + kCase + kCount + kCountError + kCount + kCountError +
      kCount + kOutputMenu + kOutput + kOutputError + kOutput + kHeading;
  ASSERT_EQ(r.out.substr(0, expected.size()), expected);
  const auto strings = expectedStrings(12, applyCase(charsetFor(7), 3), 2);
  EXPECT_EQ(r.out.substr(expected.size()), "1: " + strings[0] + "\n2: " + strings[1] + "\n");
}

TEST(Dialogue, RestOfALineAnswersTheNextQuestion) {
  // "5 17": the length is 5, the 1 is consumed, and the 7 answers the composition at once.
  const Outcome r = run("5 17\n2\n1\n1\n");
  EXPECT_EQ(r.out.substr(0, kQuestions.size()), kQuestions);
  EXPECT_EQ(r.out.substr(kQuestions.size()),
            kHeading + "1: " + expectedStrings(5, applyCase(charsetFor(7), 2), 1)[0] + "\n");
}

struct SaveCase {
  const char* name;
  std::string answer;
  std::string file;
};

TEST(Dialogue, SavesUnderTheTypedOrDefaultName) {
  const std::vector<SaveCase> cases = {
      {"typed", "out.txt\n", "out.txt"},
      {"empty line", "\n", "random_strings.txt"},
      {"end of input", "", "random_strings.txt"},
      {"first word only", "my file.txt\n", "my"},
      {"Chinese name", "随机字符串.txt\n", "随机字符串.txt"},
  };
  for (const SaveCase& c : cases) {
    const Outcome r = run("4\n1\n1\n3\n2\n" + c.answer);
    EXPECT_EQ(r.out, kQuestions + kFilename + "已成功写入文件: " + c.file + "\n文件路径: /work\\" +
                         c.file + "\n")
        << c.name;
    EXPECT_EQ(r.files.name, c.file) << c.name;
    const auto strings = expectedStrings(4, charsetFor(1), 3);
    EXPECT_EQ(r.files.content, strings[0] + "\n" + strings[1] + "\n" + strings[2]) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

TEST(Dialogue, EndOfInputAtAQuestionEndsTheRun) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kLength},
      {"12\n", kLength + kCompositionMenu + kComposition},
      {"12\nabc", kLength + kCompositionMenu + kComposition + kCompositionError + kComposition},
      {"12\n7\n3\n5\n   ", kQuestions},
  };
  for (const auto& [input, shown] : cases) {
    const Outcome r = run(input);
    EXPECT_EQ(r.out, shown + kEnded) << input;
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_TRUE(r.files.name.empty());
  }
}

}  // namespace
