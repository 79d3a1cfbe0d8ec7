/*
 * Drives runDialogue directly, with in-memory byte sources and sinks, a Mt19937_64 engine seeded
 * with kSeed, and FakeFiles in place of the file system, so that each output can be compared byte
 * for byte. The expected strings are rebuilt by drawing from a second engine of the same seed
 * through generateString. Two ByteSource subclasses override refill to act like a terminal: one
 * hands over a line at a time and notes the output at each hand-over, and the other reports an end
 * after each part. Save faults are injected by setting one FakeFiles error member, picked through
 * a pointer to member.
 */
#include "dialogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fake_files.hpp"
#include "memory_streams.hpp"
#include "texts.hpp"

namespace {

using namespace texts;

// One run's printed text and exit status, and the fake files that runDialogue wrote into.
struct Outcome {
  std::string out;
  int status;
  FakeFiles files;
};

// Shared by run and expectedStrings: the listings match only when both engines start from this
// seed.
constexpr std::uint64_t kSeed = 42;

Outcome run(const std::string& input) {
  StringSource in(input);
  StringSink out;
  Mt19937_64 engine(kSeed);
  // Built before the call so that r.files is the very FakeFiles object that the dialogue saves
  // into.
  Outcome r;
  r.status = runDialogue(in, out, engine, r.files);
  r.out = out.text;
  return r;
}

// The strings that kSeed gives for these answers, drawn in order.
std::vector<std::string> expectedStrings(std::int64_t length, std::string_view pool,
                                         std::int64_t count) {
  // A fresh engine of the same seed: the comparisons hold only if the dialogue draws from its
  // engine for the strings alone, one string after another.
  Mt19937_64 engine(kSeed);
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

// Hands its input over a line at a time, as a terminal does, and notes at each hand-over what
// the output held by then.
class LineByLine : public ByteSource {
 public:
  LineByLine(const std::string& input, const StringSink& out) : out_(out) {
    for (std::size_t at = 0; at < input.size();) {
      // find gives npos on a last line without a line feed, and the min turns that into the
      // input's end. For "ab\ncd" the pieces are "ab\n" (end 3) and then "cd" (min(npos, 4) + 1 =
      // 5).
      const std::size_t end = std::min(input.find('\n', at), input.size() - 1) + 1;
      lines_.push_back(input.substr(at, end - at));
      at = end;
    }
  }
  std::vector<std::string> shown;  // the output at each hand-over

 protected:
  bool refill() override {
    // Noted before the end check, so a refill that finds no more lines adds one last entry as
    // well.
    shown.push_back(out_.text);
    if (next_ == lines_.size()) return false;
    const std::string& line = lines_[next_++];
    setBuffer(line.data(), line.data() + line.size());
    return true;
  }

 private:
  const StringSink& out_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// Each question is out whole before its answer is read, the questions asked again too.
TEST(Dialogue, EachQuestionIsShownBeforeItsAnswerIsRead) {
  StringSink out;
  LineByLine in("0\n12\n7\n3\n5\n1\n", out);
  Mt19937_64 engine(kSeed);
  FakeFiles files;
  EXPECT_EQ(runDialogue(in, out, engine, files), 0);
  std::vector<std::string> expected;
  std::string asked;
  for (const std::string& question :
       {kLength, kLengthError + kLength, kCompositionMenu + kComposition, kCaseMenu + kCase, kCount,
        kOutputMenu + kOutput}) {
    // Each entry is everything asked so far; the second is kLength + kLengthError + kLength, taken
    // when "12\n" is handed over.
    expected.push_back(asked += question);
  }
  EXPECT_EQ(in.shown, expected);
}

TEST(Dialogue, ThirtyStringsAreNumberedInOrder) {
  const Outcome r = run("1024\n1\n1\n30\n1\n");
  const std::string listing = r.out.substr(r.out.find(kHeading) + kHeading.size());
  std::istringstream lines(listing);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    const std::string prefix = std::to_string(++number) + ": ";
    // ASSERT stops the loop at the first line that lacks its number, because the length check
    // after it would mean nothing.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line.substr(0, 10);
    EXPECT_EQ(line.size(), prefix.size() + 1024);
  }
  EXPECT_EQ(number, 30);
}

TEST(Dialogue, InvalidAnswersAreAskedAgainWithTheMenusOnce) {
  // Length: the empty line, 0, 1025, 1024.0, 1e3 and -5 are refused and +0012 gives 12.
  // Composition: 8 and x are refused. Case: 4 is refused. Count: 31 and the empty line are
  // refused. Output: 3 is refused.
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

TEST(Dialogue, ThousandsOfInvalidAnswersAreEachAskedAgain) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += i % 2 == 0 ? "0\n" : "x y\n";
  const Outcome r = run(input + "1\n1\n1\n1\n1\n");
  // "x y" is two answers: "x", and then the empty rest of its line once the y is consumed.
  std::string expected;
  // 2500 "0" lines give one error each and 2500 "x y" lines give two each, for 7500 errors in all.
  for (int i = 0; i < 7500; ++i) expected += kLength + kLengthError;
  expected += kLength + kCompositionMenu;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 0);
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
    // Length 4, composition 1, case 1, three strings and answer 2 (to a file), then the name line
    // of each case.
    const Outcome r = run("4\n1\n1\n3\n2\n" + c.answer);
    EXPECT_EQ(r.out, kToFile + saved(c.file, "/home/user")) << c.name;
    EXPECT_EQ(r.files.opened, c.file) << c.name;
    const auto strings = expectedStrings(4, charsetFor(1), 3);
    // The strings are joined by line feeds, with none after the last one.
    EXPECT_EQ(r.files.written, strings[0] + "\n" + strings[1] + "\n" + strings[2]) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

struct FaultCase {
  const char* name;
  // Selects which step of FakeFiles fails: its open, write or close error.
  MaybeError FakeFiles::*step;
  std::string error;
  std::size_t writesBeforeError;
  std::string operation;
  std::size_t keptBytes;
};

TEST(Dialogue, InjectedSaveFaultsAreReportedAndTheRunEndsNormally) {
  const std::vector<FaultCase> cases = {
      {"open refused", &FakeFiles::openError, std::strerror(EACCES), 0, "open", 0},
      {"disk full", &FakeFiles::writeError, std::strerror(ENOSPC), 0, "write", 0},
      {"short write then I/O error", &FakeFiles::writeError, std::strerror(EIO), 2, "write", 20},
      {"close fails", &FakeFiles::closeError, std::strerror(EIO), 0, "close", 32 * 3 + 2},
  };
  for (const FaultCase& c : cases) {
    StringSource in("32\n4\n1\n3\n2\nout.txt\n");
    StringSink out;
    Mt19937_64 engine(kSeed);
    FakeFiles files;
    files.*c.step = c.error;
    // With writes of at most 10 bytes, the case with two writes before the error keeps 20 bytes.
    // The close case keeps all 32 * 3 + 2 = 98 bytes, yet nothing is stored under the name.
    files.writeLimit = 10;
    files.writesBeforeError = c.writesBeforeError;
    EXPECT_EQ(runDialogue(in, out, engine, files), 0) << c.name;
    EXPECT_EQ(out.text, kToFile + failed(c.operation, "out.txt", c.error)) << c.name;
    const auto strings = expectedStrings(32, applyCase(charsetFor(4), 1), 3);
    const std::string content = strings[0] + "\n" + strings[1] + "\n" + strings[2];
    EXPECT_EQ(files.written, content.substr(0, c.keptBytes)) << c.name;
    EXPECT_EQ(files.misuses, 0) << c.name;
    EXPECT_FALSE(files.anyOpen()) << c.name << ": the file is closed after any failure";
    EXPECT_FALSE(files.stored()) << c.name << ": nothing is saved under the name";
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
    EXPECT_TRUE(r.files.opened.empty());
  }
}

// Reports its end after each part of its text, as a terminal does after each Ctrl+D at the
// start of a line, and counts how often it was asked for more.
class TerminalLikeSource : public ByteSource {
 public:
  explicit TerminalLikeSource(std::vector<std::string> parts) : parts_(std::move(parts)) {}
  int refills = 0;

 protected:
  bool refill() override {
    ++refills;
    // After each part one refill reports the end and clears atEnd_, so a later refill would hand
    // over the next part.
    if (atEnd_ || next_ == parts_.size()) {
      atEnd_ = false;
      return false;
    }
    const std::string& part = parts_[next_++];
    atEnd_ = true;
    setBuffer(part.data(), part.data() + part.size());
    return true;
  }

 private:
  std::vector<std::string> parts_;
  std::size_t next_ = 0;
  bool atEnd_ = false;
};

TEST(Dialogue, TheEndOfTheInputIsNotAskedForAgain) {
  TerminalLikeSource in({"12", "7\n3\n5\n1\n"});
  // Reads '1' and '2', and then -1 from the second refill.
  for (int read = 0; read < 3; ++read) EXPECT_EQ(in.next(), read < 2 ? "12"[read] : -1);
  EXPECT_EQ(in.next(), -1) << "the end stays, although the source has more";
  EXPECT_EQ(in.refills, 2);

  TerminalLikeSource typed({"12", "7\n3\n5\n1\n"});
  StringSink out;
  Mt19937_64 engine(kSeed);
  FakeFiles files;
  // Status 1 although "7\n3\n5\n1\n" is still waiting: the end that was reported once is kept, and
  // the source is not read again.
  EXPECT_EQ(runDialogue(typed, out, engine, files), 1);
  EXPECT_EQ(out.text, kLength + kCompositionMenu + kComposition + kEnded);
  EXPECT_EQ(typed.refills, 2) << "no read after the end";
}

}  // namespace
