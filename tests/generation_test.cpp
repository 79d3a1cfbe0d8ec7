#include "generation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct SizeRow {
  std::int64_t option;
  std::size_t upper, lower, mixed;
};

TEST(Charsets, MatchTheSizesTable) {
  const std::vector<SizeRow> rows = {
      {1, 10, 10, 20}, {2, 26, 26, 52},  {3, 30, 30, 60},  {4, 36, 36, 72},
      {5, 40, 40, 80}, {6, 56, 56, 112}, {7, 66, 66, 132},
  };
  for (const SizeRow& row : rows) {
    const std::string_view pool = charsetFor(row.option);
    EXPECT_EQ(applyCase(pool, 1).size(), row.upper) << row.option;
    EXPECT_EQ(applyCase(pool, 2).size(), row.lower) << row.option;
    EXPECT_EQ(applyCase(pool, 3).size(), row.mixed) << row.option;
    EXPECT_EQ(std::set<char>(pool.begin(), pool.end()).size(), pool.size()) << "no repeats";
  }
  EXPECT_TRUE(charsetFor(0).empty());
  EXPECT_TRUE(charsetFor(8).empty());
}

TEST(Charsets, AreTheCombinationsInOrder) {
  const std::string digits = "0123456789";
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string specials = "!@#$%^&*()-_=+[]{}|;:',.<>?/`~";
  EXPECT_EQ(charsetFor(1), digits);
  EXPECT_EQ(charsetFor(2), letters);
  EXPECT_EQ(charsetFor(3), specials);
  EXPECT_EQ(charsetFor(4), digits + letters);
  EXPECT_EQ(charsetFor(5), digits + specials);
  EXPECT_EQ(charsetFor(6), letters + specials);
  EXPECT_EQ(charsetFor(7), digits + letters + specials);
}

TEST(Charsets, CaseModes) {
  const std::string_view pool = charsetFor(7);
  const std::string upper = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()-_=+[]{}|;:',.<>?/`~";
  EXPECT_EQ(applyCase(pool, 1), upper);
  EXPECT_EQ(applyCase(pool, 2), pool);
  EXPECT_EQ(applyCase(pool, 3), std::string(pool) + upper);
  EXPECT_EQ(applyCase("aZ", 2), "az");
}

// Replays fixed words and counts how many were drawn.
class ScriptedWords {
 public:
  using result_type = std::uint64_t;
  explicit ScriptedWords(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return words_.at(drawn_++); }
  std::size_t drawn() const { return drawn_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t drawn_ = 0;
};

struct DrawCase {
  const char* name;
  std::uint64_t bound;
  std::vector<std::uint64_t> words;
  std::uint64_t value;
  std::size_t drawn;
};

TEST(UniformBelow, RejectsExactlyTheBiasedWords) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  const std::vector<DrawCase> cases = {
      {"bound 1 takes one word", 1, {12345}, 0, 1},
      {"top word maps to the top value", 10, {kMax}, 9, 1},
      {"middle word", 10, {kHalf + 1}, 5, 1},
      // 2^64 mod 10 is 6: the word 0 leaves a low half of 0 and is drawn again.
      {"word 0 is rejected", 10, {0, kMax}, 9, 2},
      {"rejections repeat", 10, {0, 0, 0, kHalf + 1}, 5, 4},
      // 3 * 0xAAAAAAAAAAAAAAAB is 2^65 + 1: low half 1, not below 2^64 mod 3 = 1.
      {"low half at the threshold is kept", 3, {0xAAAAAAAAAAAAAAABull}, 2, 1},
      // For bound 2^63 + 1 almost half of all words must be rejected.
      {"largest rejection band", kHalf + 1, {kHalf - 2, 1}, 0, 2},
  };
  for (const DrawCase& c : cases) {
    ScriptedWords words(c.words);
    EXPECT_EQ(uniformBelow(words, c.bound), c.value) << c.name;
    EXPECT_EQ(words.drawn(), c.drawn) << c.name;
  }
}

TEST(GenerateString, HasTheLengthAndOnlyPoolCharacters) {
  Engine engine(1);
  for (const std::int64_t length : {1, 2, 100, 1024}) {
    const std::string pool = applyCase(charsetFor(7), 3);
    const std::string s = generateString(length, pool, engine);
    EXPECT_EQ(s.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(s.find_first_not_of(pool), std::string::npos) << s;
  }
  EXPECT_EQ(generateString(5, "x", engine), "xxxxx");
}

TEST(GenerateString, DrawsWholeCodePoints) {
  ScriptedWords words({1, std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63});
  EXPECT_EQ(generateString(3, "a随é", words), "a\u00e9\u968f");
}

TEST(Engine, IsStdMt19937_64) {
  Engine engine;
  engine.discard(9999);
  EXPECT_EQ(engine(), 9981545732273789042ull) << "the C++ standard's check value";
  for (const std::uint64_t seed : {0ull, 1ull, 20261215ull, 0xFFFFFFFFFFFFFFFFull}) {
    Engine ours(seed);
    std::mt19937_64 standard(seed);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(ours(), standard()) << "seed " << seed << " word " << i;
  }
}

TEST(GenerateString, OneSeedGivesTheSameStringsEverywhere) {
  // The sequence of the engine is fixed by the standard and the draw is our own, so these
  // strings are the same on every platform. A change here changes every user's strings.
  Engine engine(20261215);
  const std::string pool = applyCase(charsetFor(7), 3);
  EXPECT_EQ(generateString(16, pool, engine), "_*HY74KB$:*H>;F=");
  EXPECT_EQ(generateString(16, charsetFor(1), engine), "0209686557282508");
}

}  // namespace
