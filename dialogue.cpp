#include "dialogue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.hpp"
#include "input.hpp"

namespace {

// A text held in its question, so that one that names the number of a menu's options can be
// put together from the menu at compile time.
class QuestionText {
 public:
  constexpr QuestionText(const char* text) { append(text); }
  constexpr QuestionText(std::string_view before, std::size_t number, std::string_view after) {
    append(before);
    std::size_t digits = 1;
    for (std::size_t rest = number; rest >= 10; rest /= 10) ++digits;
    size_ += digits;
    for (std::size_t at = size_; digits-- > 0; number /= 10) {
      chars_.at(--at) = static_cast<char>('0' + number % 10);
    }
    append(after);
  }
  constexpr operator std::string_view() const { return {chars_.data(), size_}; }

 private:
  // A text longer than the room does not compile: at() has no value past the end.
  constexpr void append(std::string_view text) {
    for (const char ch : text) chars_.at(size_++) = ch;
  }

  std::array<char, 64> chars_{};
  std::size_t size_ = 0;
};

// A question whose answer is a number from 1 to `upper`.
struct Question {
  std::span<const std::string_view> menu;  // lines shown once, before the first prompt
  QuestionText prompt;
  std::int64_t upper;
  QuestionText error;  // shown after each answer that is not taken
};

// The question of a menu whose lines after the first are its options: it takes an answer for
// each option, and its prompt and error name them, two as a pair, more as a range.
constexpr Question menuQuestion(std::span<const std::string_view> menu) {
  const std::size_t options = menu.size() - 1;
  return {menu,
          {"请输入选项 (1-", options, "): "},
          static_cast<std::int64_t>(options),
          options == 2 ? QuestionText("输入不合法，请输入 1 或 2")
                       : QuestionText("输入不合法，请输入 1-", options, " 之间的数字")};
}

// The dialogue's texts, in the order in which they appear.
constexpr auto kCompositionMenu = std::to_array<std::string_view>({
    "\n请选择随机字符串的组成形式:",
    "1. 数字",
    "2. 字母",
    "3. 特殊字符 (如 &, *)",
    "4. 数字 + 字母",
    "5. 数字 + 特殊字符",
    "6. 字母 + 特殊字符",
    "7. 数字 + 字母 + 特殊字符",
});
constexpr auto kCaseMenu = std::to_array<std::string_view>({
    "\n请选择大小写:",
    "1. 大写",
    "2. 小写",
    "3. 大小写混合",
});
constexpr auto kOutputMenu = std::to_array<std::string_view>({
    "\n请选择输出方式:",
    "1. 输出在终端",
    "2. 存入到本目录的文件",
});
constexpr Question kLength = {
    {}, "请输入随机字符串长度（1-1024）: ", 1024, "输入不合法，请输入一个 1 到 1024 之间的整数"};
constexpr Question kComposition = menuQuestion(kCompositionMenu);
constexpr Question kCase = menuQuestion(kCaseMenu);
constexpr Question kCount = {
    {}, "\n请输入要产生的字符串组数（1-30）: ", 30, "输入不合法，请输入 1 到 30 之间的整数"};
constexpr Question kOutput = menuQuestion(kOutputMenu);
constexpr std::string_view kFilenamePrompt = "请输入文件名: ";
constexpr std::string_view kDefaultFilename = "random_strings.txt";
constexpr std::string_view kListingHeading = "\n生成的随机字符串:";
constexpr std::string_view kSaved = "已成功写入文件: ";
constexpr std::string_view kPath = "文件路径: ";
// Stands for the directory on the path line when the system cannot tell it.
constexpr std::string_view kUnknownDirectory = ".";
constexpr std::string_view kSaveFailed = "写入文件失败: ";
// The lines, after the outcome, of what a save could not clean up or put back.
constexpr std::string_view kOwnFileLeft = "未能删除临时文件: ";
constexpr std::string_view kNotPutBack = "未能恢复原文件: ";
constexpr std::string_view kOldBytesIn = "，原内容保存在: ";
constexpr std::string_view kNewStringsLeft = "未能撤销写入，文件中是新的字符串: ";
constexpr std::string_view kMayComeBack = "目录未能刷新到存储设备，断电后可能重新出现: ";
constexpr std::string_view kInputEnded = "\n输入已结束\n";

static_assert(kComposition.upper == std::ssize(kPools), "a line of the composition menu per pool");

// Whether each line of `menu` after the first begins with its number.
constexpr bool numbered(std::span<const std::string_view> menu) {
  for (std::size_t i = 1; i < menu.size(); ++i) {
    if (!menu[i].starts_with(QuestionText("", i, ". "))) return false;
  }
  return true;
}
static_assert(numbered(kCompositionMenu) && numbered(kCaseMenu) && numbered(kOutputMenu),
              "each option of a menu after its number");

// The questions of one run: text goes to `out`, answers come from `in`. Text is gathered
// and written out with the next prompt, so that each prompt is seen before its read.
class Dialogue {
 public:
  Dialogue(ByteSource& in, TextSink& out) : reader_(in), out_(out) {}

  // Shows `prompt` and reads one answer, which has no white space at either end; nullopt
  // when the input ended before the answer began.
  std::optional<std::string> readAnswer(std::string_view prompt) {
    flushWith(prompt);
    // The word needs no trim: the reader ends it at the first white space and begins it after
    // the last, so it has none at either end.
    return reader_.read();
  }

  // Shows the menu of `question`, then asks until the answer is one that it takes; nullopt
  // when the input ended first.
  std::optional<std::int64_t> ask(const Question& question) {
    for (const std::string_view line : question.menu) queueLine(line);
    for (;;) {
      const std::optional<std::string> answer = readAnswer(question.prompt);
      if (!answer) return std::nullopt;
      const std::optional<std::int64_t> value = parseNumber(*answer);
      if (value && *value >= 1 && *value <= question.upper) return value;
      queueLine(question.error);
    }
  }

  // Adds a line, or lines, to what the next prompt writes out.
  void queueLine(std::string_view text) { pending_.append(text).append("\n"); }

  // Writes out the queued lines, followed by `text`.
  void flushWith(std::string_view text) {
    // With nothing queued, as after the last answer, the text goes out as it is: the listing
    // is not copied once more.
    if (pending_.empty()) {
      out_.write(text);
      return;
    }
    pending_.append(text);
    out_.write(pending_);
    pending_.clear();
  }

 private:
  WordReader reader_;
  TextSink& out_;
  std::string pending_;
};

// The console listing: a blank line, the heading, and each string after its number from 1,
// each drawn in its place, first to last. Its size is reserved up front: growing it by
// doubling would touch twice the memory that the listing needs.
std::string listing(const config& answers, Mt19937_64& engine) {
  const auto count = static_cast<std::size_t>(answers.count);
  // No number is longer than the last one.
  const std::size_t digits = std::to_string(count).size();
  const auto length = static_cast<std::size_t>(answers.length);
  std::string text;
  text.reserve(kListingHeading.size() + 1 + count * (digits + 2 + length + 1));
  text.append(kListingHeading).append("\n");
  for (std::size_t i = 1; i <= count; ++i) {
    text.append(std::to_string(i)).append(": ");
    appendString(text, answers.length, answers.charset, engine);
    text.append("\n");
  }
  return text;
}

// Asks every question in order; nullopt when the input ended first.
std::optional<config> askQuestions(Dialogue& dialogue) {
  config answers;
  const auto length = dialogue.ask(kLength);
  if (!length) return std::nullopt;
  answers.length = *length;

  const auto composition = dialogue.ask(kComposition);
  if (!composition) return std::nullopt;
  answers.charset = charsetFor(*composition);

  const auto caseChoice = dialogue.ask(kCase);
  if (!caseChoice) return std::nullopt;
  const std::string baseCharset = answers.charset;
  answers.charset = applyCase(baseCharset, *caseChoice);

  const auto count = dialogue.ask(kCount);
  if (!count) return std::nullopt;
  answers.count = *count;

  const auto output = dialogue.ask(kOutput);
  if (!output) return std::nullopt;
  answers.toFile = *output == 2;

  if (answers.toFile) {
    // The end of the input reads as an empty answer here, which asks for the default name.
    const std::string name = dialogue.readAnswer(kFilenamePrompt).value_or("");
    answers.filename = name.empty() ? std::string(kDefaultFilename) : name;
  }
  return answers;
}

}  // namespace

namespace {

// A line for each thing that a save of `name` left.
void appendLeftovers(std::string& report, const std::string& name,
                     const std::vector<Leftover>& left) {
  for (const Leftover& leftover : left) {
    switch (leftover.kind) {
      case Leftover::Kind::kOwnFile:
        report.append(kOwnFileLeft).append(leftover.path);
        break;
      case Leftover::Kind::kNotPutBack:
        report.append(kNotPutBack).append(name).append(kOldBytesIn).append(leftover.path);
        break;
      case Leftover::Kind::kNewStrings:
        report.append(kNewStringsLeft).append(name);
        break;
      case Leftover::Kind::kMayComeBack:
        report.append(kMayComeBack).append(leftover.path.empty() ? name : leftover.path);
        break;
    }
    report.append("\n");
  }
}

}  // namespace

std::string saveReport(const SaveOutcome& outcome) {
  std::string report;
  if (const auto* failed = std::get_if<SaveFailed>(&outcome)) {
    report.append(kSaveFailed).append(failed->operation).append(" ").append(failed->name);
    report.append(": ").append(failed->message).append("\n");
    appendLeftovers(report, failed->name, failed->left);
  } else {
    const Saved& saved = std::get<Saved>(outcome);
    report.append(kSaved).append(saved.name).append("\n");
    report.append(kPath).append(saved.directory ? *saved.directory : kUnknownDirectory);
    report.append("\\").append(saved.name).append("\n");
    appendLeftovers(report, saved.name, saved.left);
  }
  return report;
}

int runDialogue(ByteSource& in, TextSink& out, Mt19937_64& engine, SaveFileSystem& files) {
  Dialogue dialogue(in, out);
  const std::optional<config> answers = askQuestions(dialogue);
  if (!answers) {
    dialogue.flushWith(kInputEnded);
    return kExitInputEnded;
  }
  if (answers->toFile) {
    std::vector<std::string> results(static_cast<std::size_t>(answers->count));
    for (std::string& result : results)
      result = generateString(answers->length, answers->charset, engine);
    dialogue.flushWith(saveReport(saveResults(*answers, results, files)));
  } else {
    dialogue.flushWith(listing(*answers, engine));
  }
  return kExitDone;
}
