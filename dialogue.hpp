#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "fileoutput.hpp"
#include "generation.hpp"
#include "input.hpp"

// Exit status of a run that ended, a failed save included.
inline constexpr int kExitDone = 0;
// Exit status of a run whose input ended before every question was answered.
inline constexpr int kExitInputEnded = 1;

// The questions of one run: prompts go to `out`, answers come from `in`.
class Dialogue {
 public:
  Dialogue(std::streambuf& in, std::ostream& out) : reader_(in), out_(out) {}

  // Prints `prompt`, flushed, and reads one answer without its surrounding white space;
  // nullopt when the input ended before the answer began.
  std::optional<std::string> readAnswer(std::string_view prompt);

  // Asks until the answer is a number from 1 to `upper`, printing `message` after each
  // invalid answer; nullopt when the input ended first.
  std::optional<std::int64_t> askNumber(std::string_view prompt, std::int64_t upper,
                                        std::string_view message);

  std::ostream& out() { return out_; }

 private:
  WordReader reader_;
  std::ostream& out_;
};

// Runs one whole dialogue: asks every question, draws the strings from `engine`, and lists
// them on `out` or saves them through `files`. Returns the exit status.
int runDialogue(std::streambuf& in, std::ostream& out, Engine& engine, FileApi& files);
