// The draw over every word of a 32-bit engine, for every pool size of the program and every
// batch size that the rule gives 32-bit words (up to 7 values; the program's 64-bit words
// give 7 to 16): the check of the tests at 8 and 16 bits, with the pools' own batches of
// three and more. It takes minutes, so it is not one of the tests; run it as
// build/release/tests/every_word_32. Exits with 1 when a case is not exact.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "every_word.hpp"

int main() {
  struct Case {
    std::uint32_t bound;
    std::size_t count;
  };
  std::vector<Case> cases;
  for (const std::uint64_t size : poolSizes()) {
    const auto bound = static_cast<std::uint32_t>(size);
    for (std::size_t count = 1; count <= Batch<std::uint32_t>(bound).size; ++count)
      cases.push_back({bound, count});
  }
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> exact = true;
  std::mutex printing;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < cases.size();) {
      const Enumerated drawn = enumerateBatches(cases[i].bound, cases[i].count);
      const std::uint64_t each = (std::uint64_t{1} << 32) / drawn.product;
      const bool ok =
          drawn.fewest == each && drawn.most == each && drawn.notItsDigits == 0 && !drawn.ranOver;
      if (!ok) exact = false;
      const std::lock_guard lock(printing);
      std::printf(
          "pool %3u, batch %zu: each of %llu tuples %llu to %llu times (exactly %llu), "
          "%llu draws not the digits of their word: %s\n",
          cases[i].bound, cases[i].count, static_cast<unsigned long long>(drawn.product),
          static_cast<unsigned long long>(drawn.fewest),
          static_cast<unsigned long long>(drawn.most), static_cast<unsigned long long>(each),
          static_cast<unsigned long long>(drawn.notItsDigits), ok ? "exact" : "NOT EXACT");
      std::fflush(stdout);
    }
  };
  // Each case holds a count for each of its tuples, up to 2^24 of them: 64 MiB.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  std::printf("%zu cases: %s\n", cases.size(), exact ? "every one exact" : "NOT ALL EXACT");
  return exact ? 0 : 1;
}
