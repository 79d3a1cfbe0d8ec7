#pragma once

#include <string>

#include "fileoutput.hpp"
#include "generation.hpp"
#include "stream.hpp"

// Exit status of a run that ended, a failed save included.
inline constexpr int kExitDone = 0;
// Exit status of a run whose input ended before every question was answered.
inline constexpr int kExitInputEnded = 1;

// The lines that tell what a save did: the success and path lines, or the one failure line.
std::string saveReport(const SaveOutcome& outcome);

// Runs one whole dialogue: asks every question, draws the strings from `engine`, and lists
// them on `out` or saves them through `files`. Returns the exit status.
int runDialogue(ByteSource& in, TextSink& out, Mt19937_64& engine, SaveFileSystem& files);
