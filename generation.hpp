#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

// The generator of a run: MT19937-64, whose sequence for a seed the C++ standard fixes as that
// of std::mt19937_64, so a seed gives the same strings on every platform. It is written out
// here because libstdc++'s std::mt19937_64 takes twice as long for each word: it picks the
// twist constant with a branch on a random bit. This one runs the straight loops of the
// reference implementation with a branch-free twist.
class Mt19937_64 {
 public:
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  explicit Mt19937_64(result_type seed = 5489) {
    state_[0] = seed;
    for (std::size_t i = 1; i < kSize; ++i) {
      state_[i] = 6364136223846793005ull * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
    }
  }

  result_type operator()() {
    if (next_ == kSize) regenerate();
    result_type x = state_[next_++];
    x ^= (x >> 29) & 0x5555555555555555ull;
    x ^= (x << 17) & 0x71D67FFFEDA60000ull;
    x ^= (x << 37) & 0xFFF7EEE000000000ull;
    return x ^ (x >> 43);
  }

  void discard(unsigned long long n) {
    while (n-- > 0) (*this)();
  }

 private:
  static constexpr std::size_t kSize = 312;
  static constexpr std::size_t kShift = 156;

  static result_type twist(result_type upper, result_type lower, result_type ahead) {
    const result_type x = (upper & 0xFFFFFFFF80000000ull) | (lower & 0x7FFFFFFFull);
    // The mask from the low bit keeps the step free of a branch, which would be mispredicted
    // on every other word.
    return ahead ^ (x >> 1) ^ ((0 - (x & 1)) & 0xB5026F5AA96619E9ull);
  }

  void regenerate() {
    std::size_t i = 0;
    for (; i < kSize - kShift; ++i) {
      state_[i] = twist(state_[i], state_[i + 1], state_[i + kShift]);
    }
    for (; i < kSize - 1; ++i) {
      state_[i] = twist(state_[i], state_[i + 1], state_[i + kShift - kSize]);
    }
    state_[kSize - 1] = twist(state_[kSize - 1], state_[0], state_[kShift - 1]);
    next_ = 0;
  }

  std::array<result_type, kSize> state_;
  std::size_t next_ = kSize;
};

// The character pools of the composition options, from option 1: each the digits, letters
// and special characters that it names, in that order. The dialogue's menu has a line for each.
inline constexpr auto kPools = std::to_array<std::string_view>({
    "0123456789",
    "abcdefghijklmnopqrstuvwxyz",
    "!@#$%^&*()-_=+[]{}|;:',.<>?/`~",
    "0123456789abcdefghijklmnopqrstuvwxyz",
    "0123456789!@#$%^&*()-_=+[]{}|;:',.<>?/`~",
    "abcdefghijklmnopqrstuvwxyz!@#$%^&*()-_=+[]{}|;:',.<>?/`~",
    "0123456789abcdefghijklmnopqrstuvwxyz!@#$%^&*()-_=+[]{}|;:',.<>?/`~",
});

// The pool of composition option 1 to kPools.size(); empty for any other option.
std::string_view charsetFor(std::int64_t option);

// The pool after case mode 1 (upper), 2 (lower) or 3 (the pool followed by its upper-case
// form); the dialogue asks for no other mode.
std::string applyCase(std::string_view pool, std::int64_t caseChoice);

// The unsigned type twice as wide as an engine word of 8 to 64 bits, which holds the product
// of two words.
__extension__ using Uint128 = unsigned __int128;
template <class Word>
using DoubleWidth = std::conditional_t<
    sizeof(Word) == 1, std::uint16_t,
    std::conditional_t<sizeof(Word) == 2, std::uint32_t,
                       std::conditional_t<sizeof(Word) == 4, std::uint64_t, Uint128>>>;

// The low and the high word of a * b, multiplied in the double width: two 16-bit words
// multiplied as they are would be promoted to int, whose product of two large ones
// overflows.
template <class Word>
Word lowWordOf(Word a, Word b) {
  return static_cast<Word>(static_cast<DoubleWidth<Word>>(a) * b);
}
template <class Word>
Word highWordOf(Word a, Word b) {
  return static_cast<Word>(static_cast<DoubleWidth<Word>>(a) * b >>
                           std::numeric_limits<Word>::digits);
}

// How many values below `bound` are drawn from one engine word, with the powers of the bound
// that read them off it: as many as multiply to at most 2^(w - 8) for words of w bits (2^56
// for the program's), up to kMaxBatch and `most`, and one at least. The limit keeps the
// rejections of a batch of several values to at most one word in 2^8 (a single value has no
// such bound: at 8 bits the pool of 132 rejects 124 words in 256); below it, the more values a
// word gives the better, as an engine word costs more than the multiplications that read a
// value.
inline constexpr std::size_t kMaxBatch = 16;
template <class Word>
struct Batch {
  explicit Batch(Word bound, std::size_t most = kMaxBatch) : size(1) {
    using Wide = DoubleWidth<Word>;
    constexpr Wide kLimit = Wide{1} << (std::numeric_limits<Word>::digits - 8);
    powers[0] = 1;
    powers[1] = bound;
    while (size < most && size < kMaxBatch && static_cast<Wide>(powers[size]) * bound <= kLimit) {
      powers[size + 1] = lowWordOf(powers[size], bound);
      ++size;
    }
  }
  // Only the powers up to the size are set: clearing the others would cost a short string
  // more than drawing it. So a batch is never copied, which would read them.
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  std::size_t size;                        // values drawn from one word
  std::array<Word, kMaxBatch + 1> powers;  // bound^j, for j from 0 to size
};

// Draws `count` values, each uniform below `bound` and independent of the others, from one
// engine word, and passes value j to `set(j, value)`; when the word is rejected, all of them
// again from the next. Needs 1 <= count <= Batch(bound).size and powers[j] == bound^j.
//
// Lemire's method for the product P of the bounds, read off in base `bound` (Brackett-Rozinsky
// and Lemire, "Batched Ranged Random Integer Generation", 2024). Why it is exact, for words of
// w bits and P < 2^w:
// - The high word of word * P is uniform below P once the words whose low word falls below
//   2^w mod P are rejected: exactly floor(2^w / P) of the words kept give each value. Its
//   `count` digits in base `bound` are then uniform and independent of each other.
// - Digit j, first digit first, is the high word of (word * bound^j mod 2^w) * bound: the
//   digits of word / 2^w in base `bound`, so the values are read side by side.
// - Nothing of a rejected word is kept: `set` is called again for every value of the next.
// - Each batch takes the words after those of the batch before it, and which word it keeps
//   depends on those words alone: batches, and the strings made of them, are independent.
// The one assumption is the engine's: that its words are uniform and independent. The tests
// run every word of 8 and 16-bit engines through this code, which is the program's own.
template <class Urbg, class Set>
void drawBatch(Urbg& g, typename Urbg::result_type bound, std::size_t count,
               const typename Urbg::result_type* powers, Set set) {
  using Word = typename Urbg::result_type;
  static_assert(std::is_unsigned_v<Word> && sizeof(Word) <= 8 && Urbg::min() == 0 &&
                    Urbg::max() == std::numeric_limits<Word>::max(),
                "the generator must yield every value of its unsigned word");
  const Word product = powers[count];
  for (;;) {
    const Word word = g();
    for (std::size_t j = 0; j < count; ++j) set(j, highWordOf(lowWordOf(word, powers[j]), bound));
    const Word low = lowWordOf(word, product);
    // The threshold 2^w mod P needs a division, but only when a rejection is possible at all.
    if (low >= product || low >= static_cast<Word>(0u - product) % product) return;
  }
}

// Draws `count` values, each uniform below `bound` and independent of the others, in batches
// of Batch(bound).size from one engine word each; the last batch is shorter when `count` is
// not a multiple of that size. Value i goes to `set(i, value)`, possibly more than once: the
// last value set is the drawn one. Needs 1 <= bound <= the engine's largest word.
template <class Urbg, class Set>
void drawUniform(Urbg& g, typename Urbg::result_type bound, std::size_t count, Set set) {
  // A string shorter than a batch is one shorter batch: only its powers are needed.
  const Batch<typename Urbg::result_type> batch(bound, count);
  for (std::size_t at = 0; at < count; at += batch.size) {
    const std::size_t size = count - at < batch.size ? count - at : batch.size;
    drawBatch(g, bound, size, batch.powers.data(),
              [&](std::size_t j, typename Urbg::result_type value) { set(at + j, value); });
  }
}

// Whether every byte of `text` is ASCII. Every pool is, so that a string of n characters is n
// bytes, each drawn from the pool's bytes.
constexpr bool allAscii(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}
static_assert(std::all_of(kPools.begin(), kPools.end(), allAscii), "every pool is ASCII");

// Appends to `out` a string of `length` characters, each drawn independently and uniformly
// from `charset`: an ASCII pool of at least one character and at most as many as the
// engine's largest word. Positions are drawn first to last, several from each engine word
// (see drawUniform).
template <class Urbg>
void appendString(std::string& out, std::int64_t length, std::string_view charset, Urbg& g) {
  using Word = typename Urbg::result_type;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(length));
  // The pool and the target are held in locals: a store through a char pointer may alias
  // anything, and would otherwise make the compiler load them again for every character.
  const char* const pool = charset.data();
  char* const target = out.data() + at;
  drawUniform(g, static_cast<Word>(charset.size()), static_cast<std::size_t>(length),
              [pool, target](std::size_t i, Word value) { target[i] = pool[value]; });
}

// A string of `length` characters drawn as appendString draws them.
template <class Urbg>
std::string generateString(std::int64_t length, std::string_view charset, Urbg& g) {
  std::string out;
  appendString(out, length, charset, g);
  return out;
}
