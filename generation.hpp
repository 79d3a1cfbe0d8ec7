#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// How many values below `bound` are drawn from one engine word, with the powers of the bound
// that read them off it: as many as multiply to at most 2^56, up to kMaxBatch and `most`.
// The cap keeps rejections to at most one word in 2^8; below it, the more values a word gives
// the better, as an engine word costs more than the multiplications that read a value.
inline constexpr std::size_t kMaxBatch = 16;
struct Batch {
  explicit Batch(std::uint64_t bound, std::size_t most = kMaxBatch) : size(1) {
    __extension__ using Wide = unsigned __int128;
    constexpr Wide kLimit = Wide{1} << 56;
    powers[0] = 1;
    powers[1] = bound;
    while (size < most && size < kMaxBatch && static_cast<Wide>(powers[size]) * bound <= kLimit) {
      powers[size + 1] = powers[size] * bound;
      ++size;
    }
  }
  // Only the powers up to the size are set: clearing the others would cost a short string
  // more than drawing it. So a batch is never copied, which would read them.
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  std::size_t size;                                 // values drawn from one word
  std::array<std::uint64_t, kMaxBatch + 1> powers;  // bound^j, for j from 0 to size
};

// Draws `count` values, each uniform below `bound` and independent of the others, from one
// engine word, and passes value j to `set(j, value)`; when the word is rejected, all of them
// again from the next. Needs 1 <= count <= Batch(bound).size and powers[j] == bound^j.
//
// Lemire's method for the product P of the bounds, read off in base `bound` (Brackett-Rozinsky
// and Lemire, "Batched Ranged Random Integer Generation", 2024): value j is the high half of
// (word * bound^j mod 2^64) * bound, so the values are computed side by side, and rejecting
// the words for which word * P mod 2^64 falls below 2^64 mod P makes them uniform and
// independent.
template <class Urbg, class Set>
void drawBatch(Urbg& g, std::uint64_t bound, std::size_t count, const std::uint64_t* powers,
               Set set) {
  static_assert(Urbg::min() == 0 && Urbg::max() == std::numeric_limits<std::uint64_t>::max(),
                "the generator must yield full 64-bit words");
  __extension__ using Wide = unsigned __int128;
  const std::uint64_t product = powers[count];
  for (;;) {
    const std::uint64_t word = g();
    for (std::size_t j = 0; j < count; ++j) {
      set(j, static_cast<std::uint64_t>((static_cast<Wide>(word * powers[j]) * bound) >> 64));
    }
    const std::uint64_t low = word * product;
    // The threshold needs a division, but only when a rejection is possible at all.
    if (low >= product || low >= (0 - product) % product) return;
  }
}

// Draws `count` values, each uniform below `bound` (at least 1) and independent of the
// others, in batches of Batch(bound).size from one engine word each; the last batch is
// shorter when `count` is not a multiple of that size. Value i goes to `set(i, value)`,
// possibly more than once: the last value set is the drawn one.
template <class Urbg, class Set>
void drawUniform(Urbg& g, std::uint64_t bound, std::size_t count, Set set) {
  // A string shorter than a batch is one shorter batch: only its powers are needed.
  const Batch batch(bound, count);
  for (std::size_t at = 0; at < count; at += batch.size) {
    const std::size_t size = count - at < batch.size ? count - at : batch.size;
    drawBatch(g, bound, size, batch.powers.data(),
              [&](std::size_t j, std::uint64_t value) { set(at + j, value); });
  }
}

// `batches` whole batches of `Size` values, for drawUniformUnrolled.
template <std::size_t Size, class Urbg, class Set>
void drawBatchesOfSize(Urbg& g, std::uint64_t bound, std::size_t batches, const Batch& batch,
                       Set& set) {
  for (std::size_t i = 0; i < batches; ++i) {
    drawBatch(g, bound, Size, batch.powers.data(),
              [&](std::size_t j, std::uint64_t value) { set(i * Size + j, value); });
  }
}

// Calls drawBatchesOfSize for the size of `batch`, one of 1 + Sizes.
template <class Urbg, class Set, std::size_t... Sizes>
void drawBatchesOfItsSize(Urbg& g, std::uint64_t bound, std::size_t batches, const Batch& batch,
                          Set& set, std::index_sequence<Sizes...>) {
  ((batch.size == Sizes + 1 ? drawBatchesOfSize<Sizes + 1>(g, bound, batches, batch, set) : void()),
   ...);
}

// The same draws as drawUniform, with each whole batch drawn by code made for its size, in
// which the compiler keeps the powers in registers and unrolls the batch. That makes the
// longest strings about a quarter faster for some 15 KB more code, which only the
// dialogue's pools, ASCII, take.
template <class Urbg, class Set>
void drawUniformUnrolled(Urbg& g, std::uint64_t bound, std::size_t count, Set set) {
  const Batch batch(bound, count);
  const std::size_t whole = count / batch.size;
  drawBatchesOfItsSize(g, bound, whole, batch, set, std::make_index_sequence<kMaxBatch>());
  const std::size_t at = whole * batch.size;
  if (at < count) {
    drawBatch(g, bound, count - at, batch.powers.data(),
              [&](std::size_t j, std::uint64_t value) { set(at + j, value); });
  }
}

// The characters of `charset` as UTF-8 slices, one per code point.
std::vector<std::string_view> splitCodePoints(std::string_view charset);

// Whether every byte of `text` is ASCII, so that each byte is one code point.
bool isAscii(std::string_view text);

// A string of `length` characters, each drawn independently and uniformly from the code
// points of `charset`, which must not be empty. Positions are drawn first to last, several
// from each engine word (see drawUniform).
template <class Urbg>
std::string generateString(std::int64_t length, std::string_view charset, Urbg& g) {
  const auto n = static_cast<std::size_t>(length);
  if (!isAscii(charset)) {
    const std::vector<std::string_view> chars = splitCodePoints(charset);
    std::vector<std::uint64_t> picks(n);
    drawUniform(g, chars.size(), n, [&](std::size_t i, std::uint64_t value) { picks[i] = value; });
    std::string out;
    for (const std::uint64_t pick : picks) out += chars[pick];
    return out;
  }
  // Every pool of the dialogue is ASCII. The pool and the target are held in locals: a store
  // through a char pointer may alias anything, and would otherwise make the compiler load
  // them again for every character.
  std::string out(n, '\0');
  const char* const pool = charset.data();
  char* const target = out.data();
  drawUniformUnrolled(g, charset.size(), n, [pool, target](std::size_t i, std::uint64_t value) {
    target[i] = pool[value];
  });
  return out;
}
