#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fileoutput.hpp"

// A file system in memory, of one file, whose calls fail where a test says.
class FakeFiles : public FileApi {
 public:
  // A file system that holds `there` under the name, or no file.
  explicit FakeFiles(std::optional<std::string> there = std::nullopt) : stored(std::move(there)) {}

  SysError openError, writeError, flushError, closeError, commitError;
  std::size_t writeLimit = 0;         // most bytes a write takes; 0 for no limit
  std::size_t writesBeforeError = 0;  // writes that succeed before writeError is returned
  std::optional<std::string> directory = "/home/user";

  std::string opened;                 // the name of the last file opened
  std::string written;                // what the save wrote to its file
  std::optional<std::string> stored;  // the file under the name: what was there, or what a
                                      // commit put there
  bool isOpen = false;
  int misuses = 0;    // calls out of their order: a write with no file open, a commit of an
                      // open file, a discard after a commit
  std::string calls;  // a letter for each call in order: open, write, flush, close, commit (m),
                      // discard

  SysError open(const std::string& name) override {
    calls += 'o';
    if (openError) return openError;
    opened = name;
    written.clear();
    isOpen = true;
    committed_ = false;
    return std::nullopt;
  }
  Written write(std::string_view data) override {
    calls += 'w';
    if (!isOpen) ++misuses;
    if (writeError && writesBeforeError-- == 0) return {0, writeError};
    const std::size_t n = writeLimit == 0 ? data.size() : std::min(writeLimit, data.size());
    written.append(data.substr(0, n));
    return {n, std::nullopt};
  }
  SysError flush() override {
    calls += 'f';
    if (!isOpen) ++misuses;
    return flushError;
  }
  SysError close() override {
    calls += 'c';
    if (!isOpen) ++misuses;
    isOpen = false;
    return closeError;
  }
  SysError commit() override {
    calls += 'm';
    if (isOpen) ++misuses;
    if (commitError) return commitError;
    stored = written;
    committed_ = true;
    return std::nullopt;
  }
  void discard() override {
    calls += 'd';
    if (committed_) ++misuses;
    isOpen = false;
  }
  std::optional<std::string> currentDirectory() override { return directory; }

 private:
  bool committed_ = false;
};
