#include "dialogue.hpp"

#include <array>
#include <vector>

#include "config.hpp"

namespace {

// The dialogue's texts, in the order in which they appear.
constexpr std::string_view kLengthPrompt = "请输入随机字符串长度（1-1024）: ";
constexpr std::string_view kLengthError = "输入不合法，请输入一个 1 到 1024 之间的整数";
constexpr std::array<std::string_view, 8> kCompositionMenu = {
    "\n请选择随机字符串的组成形式:",
    "1. 数字",
    "2. 字母",
    "3. 特殊字符 (如 &, *)",
    "4. 数字 + 字母",
    "5. 数字 + 特殊字符",
    "6. 字母 + 特殊字符",
    "7. 数字 + 字母 + 特殊字符",
};
constexpr std::string_view kCompositionPrompt = "请输入选项 (1-7): ";
constexpr std::string_view kCompositionError = "输入不合法，请输入 1-7 之间的数字";
constexpr std::array<std::string_view, 4> kCaseMenu = {
    "\n请选择大小写:",
    "1. 大写",
    "2. 小写",
    "3. 大小写混合",
};
constexpr std::string_view kCasePrompt = "请输入选项 (1-3): ";
constexpr std::string_view kCaseError = "输入不合法，请输入 1-3 之间的数字";
constexpr std::string_view kCountPrompt = "\n请输入要产生的字符串组数（1-30）: ";
constexpr std::string_view kCountError = "输入不合法，请输入 1 到 30 之间的整数";
constexpr std::array<std::string_view, 3> kOutputMenu = {
    "\n请选择输出方式:",
    "1. 输出在终端",
    "2. 存入到本目录的文件",
};
constexpr std::string_view kOutputPrompt = "请输入选项 (1-2): ";
constexpr std::string_view kOutputError = "输入不合法，请输入 1 或 2";
constexpr std::string_view kFilenamePrompt = "请输入文件名: ";
constexpr std::string_view kDefaultFilename = "random_strings.txt";
constexpr std::string_view kListingHeading = "\n生成的随机字符串:";
constexpr std::string_view kInputEnded = "\n输入已结束\n";

template <std::size_t N>
void printMenu(Dialogue& dialogue, const std::array<std::string_view, N>& lines) {
  for (const std::string_view line : lines) dialogue.say(line);
}

// The console listing: a blank line, the heading, and each string after its number from 1.
// Its size is reserved up front: growing it by doubling would touch twice the memory that
// the listing needs.
std::string listing(const std::vector<std::string>& results) {
  // No number is longer than the last one.
  const std::size_t digits = std::to_string(results.size()).size();
  std::size_t size = kListingHeading.size() + 1;
  for (const std::string& result : results) size += digits + 2 + result.size() + 1;
  std::string text;
  text.reserve(size);
  text.append(kListingHeading).append("\n");
  for (std::size_t i = 0; i < results.size(); ++i) {
    text.append(std::to_string(i + 1)).append(": ").append(results[i]).append("\n");
  }
  return text;
}

// Asks every question in order; nullopt when the input ended first.
std::optional<config> askQuestions(Dialogue& dialogue) {
  config answers;
  const auto length = dialogue.askNumber(kLengthPrompt, 1024, kLengthError);
  if (!length) return std::nullopt;
  answers.length = *length;

  printMenu(dialogue, kCompositionMenu);
  const auto composition = dialogue.askNumber(kCompositionPrompt, 7, kCompositionError);
  if (!composition) return std::nullopt;
  answers.charset = charsetFor(*composition);

  printMenu(dialogue, kCaseMenu);
  const auto caseChoice = dialogue.askNumber(kCasePrompt, 3, kCaseError);
  if (!caseChoice) return std::nullopt;
  const std::string baseCharset = answers.charset;
  answers.charset = applyCase(baseCharset, *caseChoice);

  const auto count = dialogue.askNumber(kCountPrompt, 30, kCountError);
  if (!count) return std::nullopt;
  answers.count = *count;

  printMenu(dialogue, kOutputMenu);
  const auto output = dialogue.askNumber(kOutputPrompt, 2, kOutputError);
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

void Dialogue::show(std::string_view text) {
  pending_.append(text);
  out_.write(pending_);
  pending_.clear();
}

std::optional<std::string> Dialogue::readAnswer(std::string_view prompt) {
  show(prompt);
  // The word needs no trim: the reader ends it at the first white space and begins it after
  // the last, so it has none at either end.
  return reader_.read();
}

std::optional<std::int64_t> Dialogue::askNumber(std::string_view prompt, std::int64_t upper,
                                                std::string_view message) {
  for (;;) {
    const std::optional<std::string> answer = readAnswer(prompt);
    if (!answer) return std::nullopt;
    const std::optional<std::int64_t> value = parseNumber(*answer);
    if (value && *value >= 1 && *value <= upper) return value;
    say(message);
  }
}

int runDialogue(ByteSource& in, TextSink& out, Engine& engine, FileApi& files) {
  Dialogue dialogue(in, out);
  const std::optional<config> answers = askQuestions(dialogue);
  if (!answers) {
    dialogue.show(kInputEnded);
    return kExitInputEnded;
  }
  std::vector<std::string> results(static_cast<std::size_t>(answers->count));
  for (std::string& result : results)
    result = generateString(answers->length, answers->charset, engine);
  if (answers->toFile) {
    saveResults(*answers, results, files, out);
  } else {
    out.write(listing(results));
  }
  return kExitDone;
}
