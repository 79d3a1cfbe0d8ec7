#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fileoutput.hpp"

// A file system in memory, of one file, whose calls fail where a test says.
class FakeFiles : public SaveFileSystem {
 public:
  // A file system that holds `there` under the name, or no file.
  explicit FakeFiles(std::optional<std::string> there = std::nullopt) : stored(std::move(there)) {}

  MaybeError openError, makeError, copyError, writeError, cutError, flushError, closeError,
      placeError;
  bool fixed = false;                 // the file there has another name: look finds it kFixed
  bool otherOwner = false;            // no new file can have its owner: makeBeside answers kFixed
  std::size_t writeLimit = 0;         // most bytes a write takes; 0 for no limit
  std::size_t writesBeforeError = 0;  // writes that succeed before writeError is returned
  std::optional<std::string> directory = "/home/user";

  std::string opened;                 // the name of the last file looked at
  std::string written;                // what the save wrote to its file
  std::optional<std::string> stored;  // the file under the name: what was there, what a place
                                      // put there, or the file written in place
  std::optional<std::string> copy;    // the copy of a file written in place, while it is kept
  bool isOpen = false;
  int misuses = 0;    // calls out of their order: a write with no file open, a place of an
                      // open file or of one written in place, an undo after a finish
  std::string calls;  // a letter for each call in order: look, beside (b), keep a copy,
                      // write, cut (t), flush, close, place, end (e), undo

  Look look(const std::string& name) override {
    calls += 'l';
    opened = name;
    if (openError) return {Found::kNothing, openError};
    if (!stored) return {Found::kNothing, std::nullopt};
    return {fixed ? Found::kFixed : Found::kFile, std::nullopt};
  }
  Look makeBeside() override {
    calls += 'b';
    if (makeError) return {Found::kNothing, makeError};
    if (stored && otherOwner) return {Found::kFixed, std::nullopt};
    written.clear();
    isOpen = true;
    return {Found::kNothing, std::nullopt};
  }
  MaybeError keepCopy() override {
    calls += 'k';
    if (!stored) ++misuses;
    if (copyError) return copyError;
    copy = stored;
    written.clear();
    inPlace_ = true;
    isOpen = true;
    return std::nullopt;
  }
  Written write(std::string_view data) override {
    calls += 'w';
    if (!isOpen) ++misuses;
    if (writeError && writesBeforeError-- == 0) return {0, writeError};
    const std::size_t n = writeLimit == 0 ? data.size() : std::min(writeLimit, data.size());
    if (inPlace_) stored->replace(written.size(), n, data.substr(0, n));
    written.append(data.substr(0, n));
    return {n, std::nullopt};
  }
  MaybeError cut(std::size_t size) override {
    calls += 't';
    if (!inPlace_ || !isOpen) ++misuses;
    if (cutError) return cutError;
    stored->resize(size);
    return std::nullopt;
  }
  MaybeError flush() override {
    calls += 'f';
    if (!isOpen) ++misuses;
    return flushError;
  }
  MaybeError close() override {
    calls += 'c';
    if (!isOpen) ++misuses;
    isOpen = false;
    return closeError;
  }
  MaybeError place() override {
    calls += 'p';
    if (isOpen || inPlace_) ++misuses;
    if (placeError) return placeError;
    stored = written;
    return std::nullopt;
  }
  void finish() override {
    calls += 'e';
    finished_ = true;
    copy.reset();
  }
  void undo() override {
    calls += 'u';
    if (finished_) ++misuses;
    if (inPlace_ && copy) stored = copy;
    copy.reset();
    isOpen = false;
  }
  std::optional<std::string> currentDirectory() override { return directory; }

 private:
  bool inPlace_ = false;
  bool finished_ = false;
};
