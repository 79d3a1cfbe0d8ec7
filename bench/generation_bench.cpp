// Speed of the draw and of the string building over it, in characters per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "generation.hpp"
#include "single_draw.hpp"

namespace {

// The engine's raw words: the most that any string building over them can reach.
void rawDraws(benchmark::State& state) {
  Mt19937_64 engine(1);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::int64_t i = 0; i < state.range(0); ++i) sum += engine();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(rawDraws)->Arg(1024);

// Exact bounded draws alone, without building a string.
void boundedDraws(benchmark::State& state) {
  Mt19937_64 engine(1);
  const auto bound = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int i = 0; i < 1024; ++i) sum += uniformBelow(engine, bound);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(boundedDraws)->Arg(10)->Arg(132);

// The pool of range(1) characters: the digits (10), pool 7 in one case (66), or pool 7 in
// mixed case (132).
std::string pool(std::int64_t size) {
  if (size == 10) return std::string(charsetFor(1));
  return applyCase(charsetFor(7), size == 66 ? 2 : 3);
}

// One string of range(0) characters from the pool of range(1).
void generate(benchmark::State& state) {
  Mt19937_64 engine(1);
  const std::string chars = pool(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(generateString(state.range(0), chars, engine));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(generate)->ArgsProduct({{1, 32, 1024}, {10, 66, 132}});

// The baseline: the same string with one engine word and one exact draw per character.
void generateOneAtATime(benchmark::State& state) {
  Mt19937_64 engine(1);
  const std::string chars = pool(state.range(1));
  for (auto _ : state) {
    std::string out(static_cast<std::size_t>(state.range(0)), '\0');
    for (char& ch : out) ch = chars[uniformBelow(engine, chars.size())];
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(generateOneAtATime)->ArgsProduct({{1024}, {10, 66, 132}});

// The pool built from the answers, as the dialogue does once a run.
void buildPool(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(applyCase(charsetFor(7), 3));
}
BENCHMARK(buildPool);

}  // namespace

BENCHMARK_MAIN();
