#pragma once

// The batched draw run over every word of an engine of 8, 16 or 32 bits, each word once: what
// comes out is then not a sample of the draw but the whole of it, so a uniform draw gives each
// tuple of values exactly as often as every other.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "generation.hpp"

// Thrown by an engine asked for a word past the last one that it has.
struct RanOver {};

// Yields every word of its width once, in an order in which each word is far from the one
// before it (a word and the next would often give the same values, and hide a draw that kept
// the values of a rejected word), and the largest word last, which every draw keeps. Asked
// for more, it throws RanOver, so that a draw that keeps rejecting ends.
template <class Word>
class EveryWord {
 public:
  using result_type = Word;
  static constexpr Word min() { return 0; }
  static constexpr Word max() { return std::numeric_limits<Word>::max(); }

  // The i-th word is (i + 1) * kStep - 1 mod 2^w: each word once, as the step is odd.
  Word operator()() {
    if (done()) throw RanOver();
    last_ = static_cast<Word>(++drawn_ * kStep - 1);
    return last_;
  }
  bool done() const { return drawn_ > max(); }
  Word last() const { return last_; }

 private:
  static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;  // 2^64 / the golden ratio
  std::uint64_t drawn_ = 0;
  Word last_ = 0;
};

// What the draws of batches of `count` values below `bound` gave over every word.
struct Enumerated {
  std::uint64_t product = 1;  // bound^count, the number of tuples
  std::uint64_t fewest = 0;   // how often the rarest tuple came out
  std::uint64_t most = 0;     // how often the commonest one did
  // Draws whose values were not the base-`bound` digits, first digit first, of the high word
  // of last * product, for the word `last` after which the draw returned.
  std::uint64_t notItsDigits = 0;
  bool ranOver = false;  // a draw asked for a word past the last one
};

// The sizes of the program's pools, each once, smallest first.
inline std::vector<std::uint64_t> poolSizes() {
  std::set<std::uint64_t> sizes;
  for (std::int64_t option = 1; option <= std::ssize(kPools); ++option) {
    for (std::int64_t caseChoice = 1; caseChoice <= 3; ++caseChoice)
      sizes.insert(applyCase(charsetFor(option), caseChoice).size());
  }
  return {sizes.begin(), sizes.end()};
}

// The bounds of the draws over every word: every pool size, and the bounds from 2 to 9,
// whose batches in words of 8 and 16 bits are as long as the program's are in its 64-bit
// words (up to 15 values), and which are odd as no pool size is.
inline std::vector<std::uint64_t> enumeratedBounds() {
  std::vector<std::uint64_t> bounds = {2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::uint64_t> pools = poolSizes();
  bounds.insert(bounds.end(), pools.begin(), pools.end());
  return bounds;
}

// Draws batches of `count` values below `bound`, one after the other, until every word of
// `Word` has been drawn. Needs bound^count < 2^w: the draw is exact for any such batch, and
// the batch rule's limit of 2^(w - 8) only keeps its rejections rare.
template <class Word>
Enumerated enumerateBatches(Word bound, std::size_t count) {
  Enumerated result;
  std::array<Word, kMaxBatch + 1> powers{1};
  for (std::size_t i = 0; i < count; ++i) {
    result.product *= bound;
    powers[i + 1] = static_cast<Word>(result.product);
  }
  std::vector<std::uint32_t> counts(result.product);
  std::vector<std::uint64_t> values(count);
  EveryWord<Word> words;
  while (!words.done()) {
    std::fill(values.begin(), values.end(), bound);  // no value is as large
    try {
      drawBatch(words, bound, count, powers.data(),
                [&](std::size_t j, Word value) { values[j] = value; });
    } catch (const RanOver&) {
      result.ranOver = true;  // the last word was rejected
      break;
    }
    const std::uint64_t high = (static_cast<std::uint64_t>(words.last()) * result.product) >>
                               std::numeric_limits<Word>::digits;
    std::uint64_t tuple = 0;
    for (const std::uint64_t value : values) tuple = tuple * bound + value;
    const bool eachBelow = std::all_of(values.begin(), values.end(),
                                       [&](std::uint64_t value) { return value < bound; });
    if (!eachBelow || tuple != high) ++result.notItsDigits;
    if (tuple < result.product) ++counts[tuple];
  }
  const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
  result.fewest = *fewest;
  result.most = *most;
  return result;
}
