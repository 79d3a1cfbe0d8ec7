// The draw shown exact, not sampled: every word of 8 and 16-bit engines goes through the
// program's own draw, which is the same code for the program's 64-bit words.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "every_word.hpp"
#include "generation.hpp"

namespace {

struct BatchRow {
  std::uint64_t bound;
  std::size_t at8, at16, at32, at64;  // values drawn from one word of each width
};

// The batch rule at every width, worked out by hand: as many values as have bounds that
// multiply to at most 2^(w - 8), one at least and 16 at the most; and the powers of the bound.
TEST(GenerationExact, BatchesFollowTheRuleAtEveryWidth) {
  const std::vector<BatchRow> rows = {
      {2, 1, 8, 16, 16}, {10, 1, 2, 7, 16}, {20, 1, 1, 5, 12}, {26, 1, 1, 5, 11},
      {66, 1, 1, 3, 9},  {132, 1, 1, 3, 7}, {255, 1, 1, 3, 7},
  };
  for (const BatchRow& row : rows) {
    EXPECT_EQ(Batch<std::uint8_t>(static_cast<std::uint8_t>(row.bound)).size, row.at8) << row.bound;
    EXPECT_EQ(Batch<std::uint16_t>(static_cast<std::uint16_t>(row.bound)).size, row.at16)
        << row.bound;
    EXPECT_EQ(Batch<std::uint32_t>(static_cast<std::uint32_t>(row.bound)).size, row.at32)
        << row.bound;
    const Batch<std::uint64_t> batch(row.bound);
    EXPECT_EQ(batch.size, row.at64) << row.bound;
    std::uint64_t power = 1;
    for (std::size_t j = 0; j <= batch.size; power *= row.bound, ++j)
      EXPECT_EQ(batch.powers[j], power) << row.bound << "^" << j;
  }
}

// Over every word, each tuple of a batch comes out exactly floor(2^w / P) times, for P the
// product of its bounds, and each from the word that was kept: its values are the digits of
// that word's high product, not of a word rejected before it. Every batch of every bound of
// enumeratedBounds() whose product is below 2^w, past the rule's limit too.
template <class Word>
void expectExactOverEveryWord() {
  constexpr int kBits = std::numeric_limits<Word>::digits;
  for (const std::uint64_t bound : enumeratedBounds()) {
    std::uint64_t product = bound;
    for (std::size_t count = 1; count <= kMaxBatch && product < (std::uint64_t{1} << kBits);
         ++count, product *= bound) {
      const Enumerated drawn = enumerateBatches(static_cast<Word>(bound), count);
      const std::uint64_t each = (std::uint64_t{1} << kBits) / product;
      const std::string name = std::to_string(kBits) + " bits, bound " + std::to_string(bound) +
                               ", batch " + std::to_string(count);
      EXPECT_EQ(drawn.fewest, each) << name;
      EXPECT_EQ(drawn.most, each) << name;
      EXPECT_EQ(drawn.notItsDigits, 0u) << name;
      EXPECT_FALSE(drawn.ranOver) << name << ": the largest word is always kept";
    }
  }
}

TEST(GenerationExact, EveryTupleEquallyOftenOverEvery8BitWord) {
  expectExactOverEveryWord<std::uint8_t>();
}

TEST(GenerationExact, EveryTupleEquallyOftenOverEvery16BitWord) {
  expectExactOverEveryWord<std::uint16_t>();
}

// Replays two words of 8 bits; asked for more, it yields the largest word, which every draw
// keeps, and notes that it ran over. Asked for more than a string of two can take, it throws
// RanOver, so that a draw that keeps rejecting ends.
class TwoWords {
 public:
  using result_type = std::uint8_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 255; }
  TwoWords(std::uint8_t first, std::uint8_t second) : words_{first, second} {}
  result_type operator()() {
    if (drawn_ == 4) throw RanOver();
    return drawn_ < 2 ? words_[drawn_++] : (++drawn_, max());
  }
  bool ranOver() const { return drawn_ > 2; }

 private:
  std::array<std::uint8_t, 2> words_;
  std::size_t drawn_ = 0;
};

// Whole strings through generateString: over every pair of 8-bit words, the strings of one
// character (from the first word, or the second when the first is rejected) and of two (from
// two words kept) each come out as often as the pool's characters say, for every pool and
// case of the dialogue.
TEST(GenerationExact, EveryStringEquallyOftenOverEveryPairOfWords) {
  for (std::int64_t option = 1; option <= std::ssize(kPools); ++option) {
    for (std::int64_t caseChoice = 1; caseChoice <= 3; ++caseChoice) {
      const std::string pool = applyCase(charsetFor(option), caseChoice);
      std::array<std::uint64_t, 256> inPool{};  // how often each byte stands in the pool
      for (const char ch : pool) ++inPool[static_cast<unsigned char>(ch)];
      for (const std::int64_t length : {1, 2}) {
        // How often each string came out, by its bytes; for one character, by its byte.
        std::vector<std::uint64_t> seen(256 * 256);
        for (unsigned first = 0; first < 256; ++first) {
          for (unsigned second = 0; second < 256; ++second) {
            TwoWords words(static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second));
            const std::string drawn = generateString(length, pool, words);
            if (words.ranOver()) continue;  // the pair draws no string of this length
            ASSERT_EQ(drawn.size(), static_cast<std::size_t>(length));
            std::size_t at = 0;
            for (const char ch : drawn) at = at * 256 + static_cast<unsigned char>(ch);
            ++seen[at];
          }
        }
        // Each string, over the pool's distinct characters, as often as every other once the
        // count is divided by how often its characters stand in the pool.
        std::set<std::uint64_t> each;
        std::uint64_t outside = 0;
        for (std::size_t at = 0; at < seen.size(); ++at) {
          const std::uint64_t times =
              length == 1 ? (at < 256 ? inPool[at] : 0) : inPool[at / 256] * inPool[at % 256];
          if (times == 0) {
            outside += seen[at];
          } else {
            each.insert(seen[at] % times == 0 ? seen[at] / times : 0);
          }
        }
        const std::string name = "pool " + std::to_string(option) + ", case " +
                                 std::to_string(caseChoice) + ", length " + std::to_string(length);
        EXPECT_EQ(outside, 0u) << name;
        ASSERT_EQ(each.size(), 1u) << name;
        EXPECT_GT(*each.begin(), 0u) << name;
      }
    }
  }
}

}  // namespace
