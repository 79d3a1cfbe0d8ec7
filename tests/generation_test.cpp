#include "generation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(GenerationPools, MatchTheSizesTable) {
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

TEST(GenerationPools, AreTheCombinationsInOrder) {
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

TEST(GenerationPools, CaseModes) {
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

// A batch of one value is a single exact draw: Lemire's method for the bound itself.
TEST(GenerationDraw, RejectsExactlyTheBiasedWords) {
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
    std::uint64_t value = c.bound;
    drawUniform(words, c.bound, 1, [&](std::size_t, std::uint64_t v) { value = v; });
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(words.drawn(), c.drawn) << c.name;
  }
}

TEST(GenerationString, HasTheLengthAndOnlyPoolCharacters) {
  Mt19937_64 engine(1);
  for (const std::int64_t length : {1, 2, 100, 1024}) {
    const std::string pool = applyCase(charsetFor(7), 3);
    const std::string s = generateString(length, pool, engine);
    EXPECT_EQ(s.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(s.find_first_not_of(pool), std::string::npos) << s;
  }
  EXPECT_EQ(generateString(5, "x", engine), "xxxxx");
}

__extension__ using Wide = unsigned __int128;

// How many values below `bound` one word gives, from the definition of the draw: as many as
// have bounds that multiply to at most 2^56, and 16 at the most. (It fixes every user's
// strings for a seed, as OneSeedGivesTheSameStringsEverywhere does.)
std::size_t valuesPerWord(std::uint64_t bound) {
  std::size_t count = 1;
  for (Wide product = bound; count < 16 && product * bound <= Wide{1} << 56; product *= bound)
    ++count;
  return count;
}

// bound^count, the product of the bounds of a batch of `count` values below `bound`.
std::uint64_t productOf(std::uint64_t bound, std::size_t count) {
  std::uint64_t product = 1;
  for (std::size_t i = 0; i < count; ++i) product *= bound;
  return product;
}

// The values that one accepted word gives to a batch of `count` values below `bound`, from
// their definition: the digits in base `bound`, first digit first, of the high half of
// word * bound^count.
std::vector<std::uint64_t> batchDigits(std::uint64_t word, std::uint64_t bound, std::size_t count) {
  Wide product = 1;
  for (std::size_t i = 0; i < count; ++i) product *= bound;
  Wide value = (static_cast<Wide>(word) * product) >> 64;
  std::vector<std::uint64_t> digits(count);
  for (std::size_t i = count; i-- > 0; value /= bound)
    digits[i] = static_cast<std::uint64_t>(value % bound);
  return digits;
}

// The string that `words` give when each one is accepted, in batches of as many characters
// as one word gives, with a shorter one at the end.
std::string fromWords(const std::vector<std::uint64_t>& words, std::string_view pool,
                      std::size_t length) {
  const std::size_t batch = valuesPerWord(pool.size());
  std::string out;
  for (const std::uint64_t word : words) {
    const std::size_t size = std::min(batch, length - out.size());
    for (const std::uint64_t digit : batchDigits(word, pool.size(), size)) out += pool[digit];
  }
  EXPECT_EQ(out.size(), length) << "the test gives as many words as batches";
  return out;
}

const std::vector<std::uint64_t> kWords = {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull,
                                           0x8CB92BA72F3D8DD7ull, 0x5851F42D4C957F2Dull};

TEST(GenerationString, DrawsABatchOfPositionsFromEachWord) {
  const std::string digits(charsetFor(1));
  const std::string mixed = applyCase(charsetFor(7), 3);
  const std::size_t k10 = valuesPerWord(10), k132 = valuesPerWord(132);
  struct Row {
    const char* name;
    const std::string& pool;
    std::size_t length, words;
  };
  for (const Row& row : std::vector<Row>{
           {"length 1: one value from one word", mixed, 1, 1},
           {"one whole batch", mixed, k132, 1},
           {"a whole batch and one more position", mixed, k132 + 1, 2},
           {"two whole batches and a short one", mixed, 2 * k132 + 3, 3},
           {"a short batch only", digits, k10 - 1, 1},
           {"the largest batch, then a short one", digits, k10 + 5, 2},
       }) {
    const std::vector<std::uint64_t> words(kWords.begin(), kWords.begin() + row.words);
    ScriptedWords script(words);
    EXPECT_EQ(generateString(static_cast<std::int64_t>(row.length), row.pool, script),
              fromWords(words, row.pool, row.length))
        << row.name;
    EXPECT_EQ(script.drawn(), row.words) << row.name;
  }
}

TEST(GenerationString, ARejectedBatchIsDrawnAgainFromTheNextWordAlone) {
  const std::string digits(charsetFor(1));
  // The word 0 leaves a low half of 0, below 2^64 mod 10^16: the whole batch is rejected.
  ScriptedWords script({0, kWords[1]});
  EXPECT_EQ(generateString(16, digits, script), fromWords({kWords[1]}, digits, 16));
  EXPECT_EQ(script.drawn(), 2u);
  // Later batches go on with the words after the rejected one.
  ScriptedWords twice({kWords[0], 0, 0, kWords[2]});
  EXPECT_EQ(generateString(20, digits, twice), fromWords({kWords[0], kWords[2]}, digits, 20));
  EXPECT_EQ(twice.drawn(), 4u);
  // 3 * 0xAAAAAAAAAAAAAAAB is 2^65 + 1: a low half of 1, equal to 2^64 mod 3, is kept.
  ScriptedWords edge({0xAAAAAAAAAAAAAAABull});
  EXPECT_EQ(generateString(1, "abc", edge), "c");
  EXPECT_EQ(edge.drawn(), 1u);
}

// The word whose low half of word * product is `low`, for a `low` that is a multiple of the
// largest power of two dividing `product`, as every such low half is.
std::uint64_t wordWithLowHalf(std::uint64_t product, std::uint64_t low) {
  int shift = 0;
  while ((product >> shift & 1) == 0) ++shift;
  const std::uint64_t odd = product >> shift;
  std::uint64_t inverse = odd;  // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return (low >> shift) * inverse;
}

// For each batch that the dialogue's pools draw, the words at the edge of the rejection: the
// one with the largest low half below 2^64 mod product is drawn again, the one at it is kept.
TEST(GenerationString, RejectsABatchExactlyBelowTheThresholdOfItsProduct) {
  for (const std::string& pool :
       {std::string(charsetFor(1)), applyCase(charsetFor(7), 3), applyCase(charsetFor(4), 3)}) {
    const std::size_t size = valuesPerWord(pool.size());
    const std::uint64_t product = productOf(pool.size(), size);
    const auto threshold = static_cast<std::uint64_t>((Wide{1} << 64) % product);
    const std::uint64_t step = product & (0 - product);  // the spacing of the low halves
    ASSERT_GE(threshold, step) << "a low half below the threshold exists";
    const std::uint64_t below = wordWithLowHalf(product, threshold - step);
    const std::uint64_t at = wordWithLowHalf(product, threshold);
    ASSERT_EQ(below * product, threshold - step);
    ASSERT_EQ(at * product, threshold);
    const auto length = static_cast<std::int64_t>(size);

    ScriptedWords rejected({below, kWords[0]});
    EXPECT_EQ(generateString(length, pool, rejected), fromWords({kWords[0]}, pool, size))
        << pool.size();
    EXPECT_EQ(rejected.drawn(), 2u) << pool.size();
    ScriptedWords kept({at});
    EXPECT_EQ(generateString(length, pool, kept), fromWords({at}, pool, size)) << pool.size();
    EXPECT_EQ(kept.drawn(), 1u) << pool.size();
  }
}

TEST(GenerationEngine, IsStdMt19937_64) {
  Mt19937_64 engine;
  engine.discard(9999);
  EXPECT_EQ(engine(), 9981545732273789042ull) << "the C++ standard's check value";
  for (const std::uint64_t seed : {0ull, 1ull, 20261215ull, 0xFFFFFFFFFFFFFFFFull}) {
    Mt19937_64 ours(seed);
    std::mt19937_64 standard(seed);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(ours(), standard()) << "seed " << seed << " word " << i;
  }
}

TEST(GenerationString, OneSeedGivesTheSameStringsEverywhere) {
  // The sequence of the engine is fixed by the standard and the draw is our own, so these
  // strings are the same on every platform. A change here changes every user's strings.
  Mt19937_64 engine(20261215);
  const std::string pool = applyCase(charsetFor(7), 3);
  EXPECT_EQ(generateString(16, pool, engine), "_YLTf5g*^k/+f]H/");
  EXPECT_EQ(generateString(16, charsetFor(1), engine), "7590446284478862");
}

}  // namespace
