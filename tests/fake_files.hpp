#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileoutput.hpp"

// A folder in memory, whose calls fail where a test says. The name saved to is kept under
// kTarget; other names, such as a second name of the file there, are the test's to add.
class FakeFiles : public SaveFileSystem {
 public:
  // A folder that holds `there` under the name, or no file.
  explicit FakeFiles(std::optional<std::string> there = std::nullopt) {
    if (there) names[std::string(kTarget)] = add(std::move(*there));
  }

  // A call that fails: its `nth` time (from 1), and with `onward` every time after it, with
  // `kind`. Calls are named by their function; a rename by its kind: "rename-noreplace",
  // "rename-replace" or "rename-exchange".
  struct Fault {
    std::string call;
    int nth = 1;
    CallError::Kind kind = CallError::Kind::kFailed;
    bool onward = false;
  };
  std::vector<Fault> faults;
  // The same, for the steps of a run: the look, a write after `writesBeforeError` writes,
  // and the close.
  MaybeError openError, writeError, closeError;
  std::size_t writesBeforeError = 0;
  bool fixed = false;          // the file there keeps what it is only written in place
  std::size_t writeLimit = 0;  // most bytes a write takes; 0 for no limit
  std::optional<std::string> directory = "/home/user";
  // What another program does as the save makes the call named, before it is made.
  std::function<void(const std::string& call)> onCall;

  std::string opened;                   // the name looked at
  std::string written;                  // what the save wrote to the file it writes
  std::map<std::string, int> names;     // each name of the folder, and its file
  std::map<int, std::string> contents;  // each file, by number
  std::vector<std::string> log;         // the calls in order, as Fault names them
  int misuses = 0;  // calls out of their order: on a file not open, or after release

  // What is under the name saved to.
  std::optional<std::string> stored() const { return at(std::string(kTarget)); }
  // What is under `name`.
  std::optional<std::string> at(const std::string& name) const {
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return contents.at(found->second);
  }
  // The names of the save's own that are left.
  std::vector<std::string> own() const {
    std::vector<std::string> left;
    for (const auto& [name, file] : names)
      if (name.starts_with(".randstr-")) left.push_back(name);
    return left;
  }
  bool anyOpen() const {
    return std::any_of(open_.begin(), open_.end(), [](bool o) { return o; });
  }
  // Adds a file that holds `bytes`; returns its number.
  int add(std::string bytes) {
    contents[next_] = std::move(bytes);
    return next_++;
  }

  Look look(const std::string& name) override {
    opened = name;
    if (openError) return {Found::kNothing, 0, 0, CallError{CallError::Kind::kFailed, *openError}};
    if (Status error = fails("look")) return {Found::kNothing, 0, 0, error};
    const auto there = names.find(std::string(kTarget));
    if (there == names.end()) return {};
    use(File::kThere, there->second);
    const auto links = std::count_if(
        names.begin(), names.end(), [&](const auto& name) { return name.second == there->second; });
    return {fixed ? Found::kFixed : Found::kFile, static_cast<std::uint64_t>(links),
            contents[there->second].size(), std::nullopt};
  }
  Status make(File which, const std::string& own) override {
    if (Status error = fails("make")) return error;
    if (names.count(own) != 0) return CallError{CallError::Kind::kExists, "Exists"};
    names[own] = add("");
    use(which, names[own]);
    if (which == File::kWritten) written.clear();
    return std::nullopt;
  }
  Status giveWhatItIs() override {
    expectOpen(File::kWritten);
    expectOpen(File::kThere);
    return fails("giveWhatItIs");
  }
  Status copyable() override {
    expectOpen(File::kThere);
    return fails("copyable");
  }
  Status reopenThere() override {
    expectOpen(File::kThere);
    if (Status error = fails("reopenThere")) return error;
    use(File::kWritten, file(File::kThere));
    written.clear();
    return std::nullopt;
  }
  Transfer read(File which, std::uint64_t at, char* into, std::size_t size) override {
    expectOpen(which);
    if (Status error = fails("read")) return {0, error};
    const std::string& bytes = contents[file(which)];
    const std::size_t from = std::min<std::size_t>(at, bytes.size());
    const std::size_t n = std::min({size, bytes.size() - from, limit(size)});
    std::copy_n(bytes.data() + from, n, into);
    return {n, std::nullopt};
  }
  Transfer write(File which, std::string_view data) override {
    expectOpen(which);
    if (writeError && which == File::kWritten && writesBeforeError-- == 0) {
      return {0, CallError{CallError::Kind::kFailed, *writeError}};
    }
    if (Status error = fails("write")) return {0, error};
    const std::size_t n = std::min(data.size(), limit(data.size()));
    std::string& bytes = contents[file(which)];
    std::size_t& position = position_[index(which)];
    if (bytes.size() < position) bytes.resize(position);
    bytes.replace(position, std::min(n, bytes.size() - position), data.substr(0, n));
    position += n;
    if (which == File::kWritten) written.append(data.substr(0, n));
    return {n, std::nullopt};
  }
  Status rewind(File which) override {
    expectOpen(which);
    if (Status error = fails("rewind")) return error;
    position_[index(which)] = 0;
    return std::nullopt;
  }
  Status cut(File which, std::uint64_t size) override {
    expectOpen(which);
    if (Status error = fails("cut")) return error;
    contents[file(which)].resize(size);
    return std::nullopt;
  }
  Status flush(File which) override {
    expectOpen(which);
    return fails("flush");
  }
  Status close(File which) override {
    if (!open_[index(which)]) return std::nullopt;
    open_[index(which)] = false;
    if (closeError && which == File::kWritten) {
      return CallError{CallError::Kind::kFailed, *closeError};
    }
    return fails("close");
  }
  Status rename(std::string_view from, std::string_view to, Rename how) override {
    static constexpr const char* kNames[] = {"rename-noreplace", "rename-replace",
                                             "rename-exchange"};
    if (Status error = fails(kNames[static_cast<int>(how)])) return error;
    const std::string source(from), target(to);
    if (names.count(source) == 0) return CallError{CallError::Kind::kFailed, "No file"};
    const bool taken = names.count(target) != 0;
    if (how == Rename::kNoReplace && taken) return CallError{CallError::Kind::kExists, "Exists"};
    if (how == Rename::kExchange) {
      if (!taken) return CallError{CallError::Kind::kFailed, "No file"};
      std::swap(names[source], names[target]);
    } else {
      names[target] = names[source];
      names.erase(source);
    }
    return std::nullopt;
  }
  Status link(std::string_view from, std::string_view to) override {
    if (Status error = fails("link")) return error;
    const std::string source(from), target(to);
    if (names.count(target) != 0) return CallError{CallError::Kind::kExists, "Exists"};
    names[target] = names.at(source);
    return std::nullopt;
  }
  Status remove(std::string_view name, File which) override {
    Status error = fails("remove");
    const auto found = names.find(std::string(name));
    if (!error && found != names.end() && found->second == file(which)) names.erase(found);
    open_[index(which)] = false;
    return error;
  }
  Status check(std::string_view name, std::optional<File> which) override {
    if (Status error = fails("check")) return error;
    const auto found = names.find(std::string(name));
    if (!which) {
      if (found == names.end()) return std::nullopt;
      return CallError{CallError::Kind::kExists, "Exists"};
    }
    if (found != names.end() && found->second == file(*which)) return std::nullopt;
    return CallError{CallError::Kind::kFailed, "Changed"};
  }
  Status flushFolder() override { return fails("flushFolder"); }
  void release() override {
    log.push_back("release");
    open_ = {};
    released_ = true;
  }
  std::string pathOf(const std::string& own) override { return "dir/" + own; }
  std::uint64_t nameSeed() override { return 0; }
  std::string invalidName() override { return "Invalid name"; }
  std::optional<std::string> currentDirectory() override { return directory; }

 private:
  static std::size_t index(File which) { return static_cast<std::size_t>(which); }
  // Counts the call, and gives its failure where a fault says so.
  Status fails(const std::string& call) {
    if (released_) ++misuses;
    log.push_back(call);
    if (onCall) onCall(call);
    const int nth = ++made_[call];
    for (const Fault& fault : faults) {
      if (fault.call == call && (nth == fault.nth || (fault.onward && nth > fault.nth))) {
        return CallError{fault.kind, "Boom"};
      }
    }
    return std::nullopt;
  }
  void use(File which, int number) {
    files_[index(which)] = number;
    open_[index(which)] = true;
    position_[index(which)] = 0;
  }
  void expectOpen(File which) {
    if (!open_[index(which)]) ++misuses;
  }
  int file(File which) const { return files_[index(which)]; }
  std::size_t limit(std::size_t size) const { return writeLimit == 0 ? size : writeLimit; }

  int next_ = 1;
  std::array<int, 3> files_ = {0, 0, 0};  // the file of each File, which stays once closed
  std::array<bool, 3> open_ = {};
  std::array<std::size_t, 3> position_ = {};
  std::map<std::string, int> made_;
  bool released_ = false;
};
