/*
 * Seeds the engine from the clock, runs the dialogue over the console and the system's file calls,
 * and holds the console open before returning the dialogue's status.
 */
#include <chrono>
#include <cstdint>

#include "dialogue.hpp"
#include "platform.hpp"

int main() {
  // The generator is seeded from the clock before anything is printed.
  const std::int64_t seed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  Mt19937_64 engine(static_cast<std::uint64_t>(seed));
  platform::Console console;
  const auto files = platform::systemFiles();
  const int status = runDialogue(console.input(), console.output(), engine, *files);
  console.holdUntilKey();
  return status;
}
