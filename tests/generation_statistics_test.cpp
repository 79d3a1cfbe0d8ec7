// Chi-square checks of the character distribution. The seeds are fixed, so every run sees the
// same counts, and the threshold lies far in the tail: a fair draw never fails it, while a
// biased one fails it by orders of magnitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "generation.hpp"

namespace {

constexpr double kThreshold = 1e-6;

// Q(a, x), the regularised upper incomplete gamma function: the chance that a chi-square
// variable with 2a degrees of freedom exceeds 2x.
double gammaQ(double a, double x) {
  const double front = std::exp(-x + a * std::log(x) - std::lgamma(a));
  if (x < a + 1) {
    double term = 1 / a;
    double sum = term;
    for (int n = 1; n < 10000 && term > sum * 1e-16; ++n) sum += term *= x / (a + n);
    return 1 - sum * front;
  }
  constexpr double kTiny = 1e-300;
  double b = x + 1 - a;
  double c = 1 / kTiny;
  double d = 1 / b;
  double h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  return front * h;
}

struct ChiSquare {
  double statistic;
  int freedom;
  double p;
};

// Compares the counts of `sample` with the chances that `pool` gives each of its distinct
// characters: a character standing k times in a pool of n is drawn with chance k / n.
ChiSquare chiSquare(const std::string& sample, const std::string& pool) {
  std::map<char, double> chance;
  for (const char ch : pool) chance[ch] += 1.0 / static_cast<double>(pool.size());
  std::map<char, double> seen;
  for (const char ch : sample) seen[ch] += 1;
  double statistic = 0;
  for (const auto& [ch, p] : chance) {
    const double expected = p * static_cast<double>(sample.size());
    statistic += (seen[ch] - expected) * (seen[ch] - expected) / expected;
  }
  const int freedom = static_cast<int>(chance.size()) - 1;
  return {statistic, freedom, gammaQ(freedom / 2.0, statistic / 2)};
}

TEST(GenerationStatistics, KnownQuantiles) {
  EXPECT_NEAR(gammaQ(0.5, 3.841459 / 2), 0.05, 1e-6);
  EXPECT_NEAR(gammaQ(5, 18.307038 / 2), 0.05, 1e-6);
  EXPECT_NEAR(gammaQ(45.5, 124.115 / 2), 0.0115, 1e-3);
}

TEST(GenerationStatistics, EveryPoolAndCaseIsUniform) {
  for (std::int64_t option = 1; option <= 7; ++option) {
    for (std::int64_t caseChoice = 1; caseChoice <= 3; ++caseChoice) {
      const std::string pool = applyCase(charsetFor(option), caseChoice);
      Mt19937_64 engine(static_cast<std::uint64_t>(1000 * option + caseChoice));
      std::string sample;
      for (int i = 0; i < 100; ++i) sample += generateString(1000, pool, engine);
      const ChiSquare result = chiSquare(sample, pool);
      std::printf("pool %lld case %lld: chi-square %.1f, %d degrees of freedom, p %.3g\n",
                  static_cast<long long>(option), static_cast<long long>(caseChoice),
                  result.statistic, result.freedom, result.p);
      EXPECT_GT(result.p, kThreshold) << "pool " << option << " case " << caseChoice;
    }
  }
}

TEST(GenerationStatistics, EveryPositionIsUniform) {
  const std::string pool = applyCase(charsetFor(7), 3);
  Mt19937_64 engine(77);
  constexpr std::size_t kLength = 8;
  std::vector<std::string> byPosition(kLength);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = generateString(kLength, pool, engine);
    for (std::size_t at = 0; at < kLength; ++at) byPosition[at] += s[at];
  }
  for (std::size_t at = 0; at < kLength; ++at) {
    EXPECT_GT(chiSquare(byPosition[at], pool).p, kThreshold) << "position " << at;
  }
}

TEST(GenerationStatistics, CatchesARemainderBias) {
  // Reducing one random byte by a remainder favours the first 124 of 132 entries two to one:
  // the check must see that at once.
  const std::string pool = applyCase(charsetFor(7), 3);
  Mt19937_64 engine(5);
  std::string sample;
  for (int i = 0; i < 100000; ++i) sample += pool[(engine() & 0xFF) % pool.size()];
  EXPECT_LT(chiSquare(sample, pool).p, kThreshold);
}

}  // namespace
