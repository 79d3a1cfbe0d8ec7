/*
 * Tests of the console input layer. WordReader takes bytes from a ByteSource, decodes them as
 * UTF-8 and gives one word per read, or nullopt once the input is spent. Unicode white space, the
 * ideographic space among it, separates words, and an invalid byte counts as one character.
 * trimWhiteSpace cuts that same white space from both ends of a string, and parseNumber turns a
 * whole word into an int64_t or nothing.
 */
#include "input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory_streams.hpp"

namespace {

// Stands for a read that found the input at its end.
const std::string kEnd = "<end>";

// Makes exactly `reads` reads from a fresh reader over `input` and writes kEnd for each read that
// returns nullopt, so a case that lists kEnd twice checks that reads past the end keep returning
// nothing.
std::vector<std::string> readAll(const std::string& input, std::size_t reads) {
  StringSource source(input);
  WordReader reader(source);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < reads; ++i) words.push_back(reader.read().value_or(kEnd));
  return words;
}

struct ReadCase {
  const char* name;
  std::string input;
  std::vector<std::string> words;  // the successive reads
};

TEST(WordReader, FollowsTheReadingRule) {
  // After a word, the reader drops the next character of the line, whole even where it is
  // multi-byte or invalid: "5 17" then gives "7". The next read takes what is left of that line.
  const std::vector<ReadCase> cases = {
      {"plain lines", "12\n7\n", {"12", "7", kEnd}},
      {"blanks around the word", "  \t 12  \t\n3\n", {"12", "3"}},
      {"empty line gives an empty word", "\n5\n", {"", "5"}},
      {"blank line gives an empty word", "   \t\n5\n", {"", "5"}},
      {"ideographic spaces only", "\u3000\u3000\n5\n", {"", "5"}},
      {"ideographic spaces around the word", "\u30005\u3000\n6\n", {"5", "6"}},
      {"every other white space",
       "\v\f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f7\n",
       {"7"}},
      {"CR LF is one line end", "12\r\n\r\n3\r\n", {"12", "", "3", kEnd}},
      {"lone CR is white space", "1\r2\n", {"1", "", kEnd}},
      {"lone CR before a word", "\r5\n", {"5", kEnd}},
      {"second word loses its first character", "5 17\n", {"5", "7", kEnd}},
      {"rest of the line is read at once", "my file.txt\nx\n", {"my", "ile.txt", "x"}},
      {"multi-byte character after the word", "5 随机\n", {"5", "机", kEnd}},
      {"multi-byte word", "随机字符串.txt\n", {"随机字符串.txt"}},
      {"invalid byte is one character",
       "5 \xff"
       "8\n",
       {"5", "8", kEnd}},
      {"invalid byte inside a word", "a\xc3(b\n", {"a\xc3(b"}},
      {"truncated sequence before a space", "5 \xe3\x80 \n9\n", {"5", "\x80", "9"}},
      {"broken sequence decodes the rest again",
       "5 \xe3\xc2\xa0"
       "9\n",
       {"5", "9"}},
      {"overlong NUL is not white space", "\xc0\x80\n", {"\xc0\x80"}},
      {"input ends inside a word", "12", {"12", kEnd, kEnd}},
      {"input ends after blanks", "  ", {kEnd}},
      {"empty input", "", {kEnd, kEnd}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(readAll(c.input, c.words.size()), c.words) << c.name;
  }
}

// The reader must not ask the stream for anything past the line end of the answer: at a
// console that would wait for the next line before the next prompt is shown.
TEST(WordReader, StopsAtTheLineEnd) {
  // `line` is a std::string so that `line + "rest"` and its size work for each literal. given()
  // must equal the line's size, so no byte of "rest" is taken, even for "5 1", where the reader
  // stops at the character it drops.
  for (const std::string line : {"12\n", "12   \n", "12\r\n", "\n", " \r\n", "5 1"}) {
    StringSource source(line + "rest", 1);
    WordReader reader(source);
    reader.read();
    EXPECT_EQ(source.given(), line.size()) << line;
  }
}

// Gives `blanks` blanks and then `tail`, a chunk at a time, without holding them all.
class BlankStream : public ByteSource {
 public:
  BlankStream(std::size_t blanks, std::string tail) : left_(blanks), tail_(std::move(tail)) {}

 protected:
  // Each call hands out up to 65536 blanks from chunk_ until left_ runs out, then the tail once,
  // then false for the end; 48 MiB of blanks thus takes 768 refills. The buffer points into
  // members that live as long as the stream.
  bool refill() override {
    if (left_ > 0) {
      const std::size_t n = std::min(left_, chunk_.size());
      left_ -= n;
      setBuffer(chunk_.data(), chunk_.data() + n);
    } else if (!tailGiven_) {
      tailGiven_ = true;
      setBuffer(tail_.data(), tail_.data() + tail_.size());
    } else {
      return false;
    }
    return true;
  }

 private:
  std::size_t left_;
  std::string tail_;
  bool tailGiven_ = false;
  std::string chunk_ = std::string(1 << 16, ' ');
};

// Over fifty million blanks stand before "12", so a run of leading blanks of any length must be
// passed over before the first word.
TEST(WordReader, SkipsTensOfMegabytesOfBlanks) {
  BlankStream in(std::size_t{48} << 20, "12  \n7\n");
  WordReader reader(in);
  EXPECT_EQ(reader.read(), "12");
  EXPECT_EQ(reader.read(), "7");
  EXPECT_EQ(reader.read(), std::nullopt);
}

TEST(TrimWhiteSpace, RemovesOnlyTheEnds) {
  EXPECT_EQ(trimWhiteSpace(" \u3000a b\u00a0\t"), "a b");
  EXPECT_EQ(trimWhiteSpace("\u3000 \n"), "");
  // A truncated sequence is not white space and is left as it is.
  EXPECT_EQ(trimWhiteSpace("\xe3\x80"), "\xe3\x80");
  EXPECT_EQ(trimWhiteSpace(""), "");
}

struct NumberCase {
  const char* text;
  std::optional<std::int64_t> value;
};

TEST(ParseNumber, AcceptsOnlySignAndDigits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Leading zeros of any count are allowed, and the range is exactly that of int64_t: one past
  // either end fails. Any other character, even a leading blank or a full-width digit, makes the
  // whole word fail.
  const std::vector<NumberCase> cases = {
      {"1024", 1024},
      {"+1024", 1024},
      {"01024", 1024},
      {"007", 7},
      {"0", 0},
      {"-5", -5},
      {"-0", 0},
      {"000000000000000000000000000000000000000000000000000000000000000042", 42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1024.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"１２", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}

}  // namespace
