#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fileoutput.hpp"
#include "generation.hpp"
#include "input.hpp"
#include "stream.hpp"

// Exit status of a run that ended, a failed save included.
inline constexpr int kExitDone = 0;
// Exit status of a run whose input ended before every question was answered.
inline constexpr int kExitInputEnded = 1;

// The questions of one run: text goes to `out`, answers come from `in`. Text is gathered
// and written out with the next prompt, so that each prompt is seen before its read.
class Dialogue {
 public:
  Dialogue(ByteSource& in, TextSink& out) : reader_(in), out_(out) {}

  // Shows `prompt` and reads one answer, which has no white space at either end; nullopt
  // when the input ended before the answer began.
  std::optional<std::string> readAnswer(std::string_view prompt);

  // Asks until the answer is a number from 1 to `upper`, printing `message` after each
  // invalid answer; nullopt when the input ended first.
  std::optional<std::int64_t> askNumber(std::string_view prompt, std::int64_t upper,
                                        std::string_view message);

  // Adds a line, or lines, to what the next prompt shows.
  void say(std::string_view text) { pending_.append(text).append("\n"); }

  // Writes out what was said but not yet shown, followed by `text`.
  void show(std::string_view text);

 private:
  WordReader reader_;
  TextSink& out_;
  std::string pending_;
};

// Runs one whole dialogue: asks every question, draws the strings from `engine`, and lists
// them on `out` or saves them through `files`. Returns the exit status.
int runDialogue(ByteSource& in, TextSink& out, Engine& engine, FileApi& files);
