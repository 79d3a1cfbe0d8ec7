#pragma once

// The built program as the tests run it: its command, a fixture that runs it in a folder of
// the test's own, and checks of what it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "process.hpp"
#include "temp_dir.hpp"
#include "texts.hpp"

// The program to run, the built one unless RANDSTR_PROGRAM names another, after the command
// named by RANDSTR_WRAPPER (words split at blanks), such as an emulator or a memory checker,
// when that is set.
inline std::vector<std::string> programCommand() {
  std::vector<std::string> command;
  if (const char* wrapper = std::getenv("RANDSTR_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
  }
  const char* program = std::getenv("RANDSTR_PROGRAM");
  std::string path = program != nullptr ? program : RANDSTR_PROGRAM;
#ifdef _WIN32
  // Under Wine the build's Unix path is reached through the drive that maps the root.
  if (!path.empty() && path[0] == '/') {
    for (char& ch : path) ch = ch == '/' ? '\\' : ch;
    path = "Z:" + path;
  }
#endif
  command.push_back(path);
  return command;
}

// `front` followed by `back`: a command after the one that runs it.
inline std::vector<std::string> operator+(std::vector<std::string> front,
                                          const std::vector<std::string>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Splits `text` into lines, each without its line feed; a last line with none is kept.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The bytes of the file at `path`; empty when there is none.
inline std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The pools of the answers that the runs give: digits (composition 1), and all three kinds
// of character in both cases (composition 7, case 3).
const std::string kDigits = "0123456789";
const std::string kMixedAll =
    "0123456789abcdefghijklmnopqrstuvwxyz!@#$%^&*()-_=+[]{}|;:',.<>?/`~"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Checks that `strings` are `count` strings of `length` characters from `pool`.
inline void expectStrings(const std::vector<std::string>& strings, std::size_t count,
                          std::size_t length, const std::string& pool) {
  ASSERT_EQ(strings.size(), count);
  for (const std::string& s : strings) {
    EXPECT_EQ(s.size(), length) << s;
    EXPECT_EQ(s.find_first_not_of(pool), std::string::npos) << s;
  }
}

// Checks that `out` is the questions, each answered at once, and the listing of `count`
// strings of `length` characters from `pool`; returns the strings.
inline std::vector<std::string> listedAfterQuestions(const std::string& out, std::size_t count,
                                                     std::size_t length, const std::string& pool) {
  const std::string front = texts::kQuestions + texts::kHeading;
  EXPECT_EQ(out.substr(0, front.size()), front);
  if (out.size() <= front.size()) return {};
  const std::string listing = out.substr(front.size());
  std::vector<std::string> strings;
  std::size_t number = 0;
  for (const std::string& line : lines(listing)) {
    const std::string prefix = std::to_string(++number) + ": ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    strings.push_back(line.substr(prefix.size()));
  }
  EXPECT_EQ(listing.back(), '\n');
  expectStrings(strings, count, length, pool);
  return strings;
}

// The answers of a run that saves `count` strings of `length` digits under `name`.
inline std::string savingDigits(std::size_t length, std::size_t count, const std::string& name) {
  return std::to_string(length) + "\n1\n1\n" + std::to_string(count) + "\n2\n" + name + "\n";
}

// A test that runs the program in a fresh folder of its own.
class ProgramTest : public TempDirTest {
 protected:
  // Runs the program in the test's folder with `input` as its standard input; checks that
  // nothing goes to standard error.
  RunResult run(std::string_view input) {
    RunResult r = runProgram(programCommand(), input, dir_.string());
    EXPECT_EQ(r.err, "") << "nothing goes to standard error";
    return r;
  }
  // The bytes of the file `name` in the test's folder (a path under it, in UTF-8).
  std::string file(const std::string& name) const {
    return contentOf(dir_ / std::filesystem::u8path(name));
  }
  // Checks that the file `name` in the test's folder holds `count` strings of `length`
  // characters from `pool`, a line each.
  void expectFile(const std::string& name, std::size_t count, std::size_t length,
                  const std::string& pool) const {
    expectStrings(lines(file(name)), count, length, pool);
  }
  // The names in `folder`, the test's own unless another is given, in order.
  std::vector<std::string> folderEntries(const std::filesystem::path& folder = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_ : folder)) {
      const std::u8string name = entry.path().filename().u8string();
      names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // `folder`, the test's own unless another is given, as the program reports it on the path
  // line.
  std::string reportedDir(const std::filesystem::path& folder = {}) const {
    return std::filesystem::canonical(folder.empty() ? dir_ : folder).string();
  }
  // What the program prints for a save of `name` that succeeded in `folder` (the test's own
  // unless another is given), after its questions.
  std::string savedRun(const std::string& name, const std::filesystem::path& folder = {}) const {
    return texts::kToFile + texts::saved(name, reportedDir(folder));
  }
#ifndef _WIN32
  // The program run as the user nobody, from a copy that nobody can reach: the build's own
  // may lie in a folder that only its owner may enter.
  std::vector<std::string> nobodyProgram() {
    std::vector<std::string> command = programCommand();
    const std::filesystem::path copy = dir_ / "program" / "randstr";
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directory(copy.parent_path());
      std::filesystem::copy_file(command.back(), copy);
      std::filesystem::permissions(copy.parent_path(), std::filesystem::perms(0755));
      std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    command.back() = copy.string();
    return command;
  }
  // What runs a command as nobody; empty where this machine cannot, or nobody cannot run
  // the program (a test folder that only root may enter).
  std::vector<std::string> nobodyPrefix() {
    const std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "--"};
    if (::geteuid() != 0 || ::access(prefix[0].c_str(), X_OK) != 0) return {};
    if (runProgram(prefix + nobodyProgram(), "", dir_.string()).out !=
        texts::kLength + texts::kEnded) {
      return {};
    }
    return prefix;
  }
#endif
};
