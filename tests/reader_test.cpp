/*
 * Checks the reading rule of WordReader and the number rule of parseNumber against tables of
 * inputs and expected results. readAll gives each case a fresh StringSource and WordReader, so no
 * case sees another's state. A custom ByteSource feeds blanks in chunks to check long runs of
 * blanks. Another test counts the bytes a source has handed out to show that a read takes nothing
 * past its own line. Each table row names itself in the failure message, so one bad row does not
 * hide the others.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "input.hpp"
#include "memory_streams.hpp"

namespace {

// Stands for a read that found the input at its end.
const std::string kEnd = "<end>";

// Calls read() exactly `reads` times and turns each empty optional into kEnd, so a case lists only
// the reads it checks. For example, "12" with three reads gives {"12", kEnd, kEnd}.
std::vector<std::string> readAll(const std::string& input, std::size_t reads) {
  StringSource source(input);
  WordReader reader(source);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < reads; ++i) words.push_back(reader.read().value_or(kEnd));
  return words;
}

// The size of `words` sets how many reads readAll makes, and `name` is streamed into each failure
// message.
struct ReadCase {
  const char* name;
  std::string input;
  std::vector<std::string> words;  // the successive reads
};

TEST(Reader, FollowsTheReadingRule) {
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
  // Rows are checked with EXPECT rather than ASSERT, so every failing row is reported in one run.
  for (const ReadCase& c : cases) {
    EXPECT_EQ(readAll(c.input, c.words.size()), c.words) << c.name;
  }
}

// At each edge of the UTF-8 classes, what follows "5 " is dropped whole when it is one well-
// formed character and as its first byte when it is not, which the next read shows: "7"
// alone, or the bytes after the first before the "7". And at each edge of the white-space table, a
// character either ends a word or belongs to it.
TEST(Reader, DropsWholeCharactersAtTheEdgesOfUtf8) {
  // "5 " ends the first word, so the character that follows is the one dropped, and `rest` holds
  // whatever bytes are left after it.
  struct Edge {
    const char* name;
    std::string after;  // what follows "5 ", before "7\n"
    std::string rest;   // what the next read gives before the "7"
  };
  const std::vector<Edge> edges = {
      {"C1 begins no sequence", "\xC1\xBF", "\xBF"},
      {"C2 80, U+0080", "\xC2\x80", ""},
      {"DF BF, U+07FF", "\xDF\xBF", ""},
      {"C2 then 7F", "\xC2\x7F", "\x7F"},
      {"C2 then C0", "\xC2\xC0", "\xC0"},
      {"E0 A0 80, U+0800", "\xE0\xA0\x80", ""},
      {"E0 BF BF, U+0FFF", "\xE0\xBF\xBF", ""},
      {"E0 9F BF, overlong", "\xE0\x9F\xBF", "\x9F\xBF"},
      {"E0 C0 80", "\xE0\xC0\x80", "\xC0\x80"},
      {"E1 80 C0, a bad third byte", "\xE1\x80\xC0", "\x80\xC0"},
      {"EF BC 91, U+FF11", "\xEF\xBC\x91", ""},
      {"EF BF BF, U+FFFF", "\xEF\xBF\xBF", ""},
      {"ED 80 80, U+D000", "\xED\x80\x80", ""},
      {"ED 9F BF, U+D7FF", "\xED\x9F\xBF", ""},
      {"ED A0 80, a surrogate", "\xED\xA0\x80", "\xA0\x80"},
      {"F0 90 80 80, U+10000", "\xF0\x90\x80\x80", ""},
      {"F0 8F BF BF, overlong", "\xF0\x8F\xBF\xBF", "\x8F\xBF\xBF"},
      {"F0 BF 80 80, U+3F000", "\xF0\xBF\x80\x80", ""},
      {"F0 9F 98 80, an emoji", "\xF0\x9F\x98\x80", ""},
      {"F1 80 80 7F, a bad fourth byte", "\xF1\x80\x80\x7F", "\x80\x80\x7F"},
      {"F4 8F BF BF, U+10FFFF", "\xF4\x8F\xBF\xBF", ""},
      {"F4 90 80 80, above U+10FFFF", "\xF4\x90\x80\x80", "\x90\x80\x80"},
      {"F5 begins no sequence", "\xF5\x80\x80\x80", "\x80\x80\x80"},
  };
  // Each input has three reads: "5", then the rest followed by "7", then the end. In "C2 then 7F",
  // for example, only the lead byte is dropped, so the second read is the 7F byte followed by "7".
  for (const Edge& e : edges) {
    EXPECT_EQ(readAll("5 " + e.after + "7\n", 3),
              (std::vector<std::string>{"5", e.rest + "7", kEnd}))
        << e.name;
  }
  // In the "ends a word" rows, the second read is empty. As the first table's "second word loses
  // its first character" row shows, the "b" after the separator is dropped, and nothing of the
  // line is left.
  const std::vector<ReadCase> words = {
      {"U+1FFF is part of a word", "a\u1FFFb\n", {"a\u1FFFb", kEnd}},
      {"U+2000 ends a word", "a\u2000b\n", {"a", "", kEnd}},
      {"U+200A ends a word", "a\u200Ab\n", {"a", "", kEnd}},
      {"U+200B, the zero-width space, is part of a word", "a\u200Bb\n", {"a\u200Bb", kEnd}},
      {"U+0800 inside a name", "a\u0800b\n", {"a\u0800b", kEnd}},
      {"continuation bytes inside a name",
       "a\x82\x80\x80"
       "b\n",
       {"a\x82\x80\x80"
        "b",
        kEnd}},
      {"a blank cuts a sequence short", "x\xED \x80y\n", {"x\xED", "y", kEnd}},
      {"U+42000, whose low bits are U+2000's, is part of a word",
       "a\U00042000b\n",
       {"a\U00042000b", kEnd}},
      {"the input ends after a lead byte", "abc\xE4", {"abc\xE4", kEnd}},
      {"a NUL after a lead byte is a character of its own",
       std::string("a\xE4\0b\n", 5),
       {std::string("a\xE4\0b", 4), kEnd}},
  };
  for (const ReadCase& c : words) EXPECT_EQ(readAll(c.input, c.words.size()), c.words) << c.name;
}

// The reader must not ask the stream for anything past the line end of the answer: at a
// console that would wait for the next line before the next prompt is shown.
TEST(Reader, StopsAtTheLineEnd) {
  // Each `line` is copied into a std::string, so `line.size()` counts the bytes and not the
  // literal's NUL. For "5 1", three bytes given shows that the reader takes the blank and the one
  // character after the word, and nothing more.
  for (const std::string line : {"12\n", "12   \n", "12\r\n", "\n", " \r\n", "5 1"}) {
    StringSource source(line + "rest", 1);
    WordReader reader(source);
    reader.read();
    // given() must equal the line's own length, which shows that no byte of "rest" was asked for.
    EXPECT_EQ(source.given(), line.size()) << line;
  }
}

// Gives `blanks` blanks and then `tail`, a chunk at a time, without holding them all.
class BlankStream : public ByteSource {
 public:
  // `blanks` counts the blanks still to give, and `tail` is handed out once after them.
  BlankStream(std::size_t blanks, std::string tail) : left_(blanks), tail_(std::move(tail)) {}

 protected:
  // Each call hands out up to 65536 blanks from the one reused chunk, then the tail once, and then
  // returns false for the end. For 48 MiB of blanks that is 768 full chunks, and then the tail.
  bool refill() override {
    if (left_ > 0) {
      const std::size_t n = std::min(left_, chunk_.size());
      left_ -= n;
      // Both buffer ranges point into members, which live as long as the stream the reader uses.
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
  // 1 << 16 blanks, built once and handed out again on every refill, so memory stays at one chunk
  // whatever `blanks` is.
  std::string chunk_ = std::string(1 << 16, ' ');
};

TEST(Reader, SkipsTensOfMegabytesOfBlanks) {
  // 48 << 20 is 50,331,648 blanks before "12", far more than one chunk.
  BlankStream in(std::size_t{48} << 20, "12  \n7\n");
  WordReader reader(in);
  EXPECT_EQ(reader.read(), "12");
  EXPECT_EQ(reader.read(), "7");
  // After "7\n" the tail and the blanks are both used up, so refill returns false and read gives
  // nothing.
  EXPECT_EQ(reader.read(), std::nullopt);
}

// An empty `value` means that parseNumber must refuse the text.
struct NumberCase {
  const char* text;
  std::optional<std::int64_t> value;
};

TEST(ReaderNumbers, AcceptsOnlySignAndDigits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Leading zeros of any count are accepted, and the bounds are exact: the int64 limits parse,
  // while one past either side is refused. The text must be the bare word, so a leading blank,
  // fullwidth digits, a point, an exponent, a hex prefix or a separator all fail.
  const std::vector<NumberCase> cases = {
      {"1024", 1024},
      {"+1024", 1024},
      {"01024", 1024},
      {"007", 7},
      {"0", 0},
      {"-5", -5},
      {"-1", -1},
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
