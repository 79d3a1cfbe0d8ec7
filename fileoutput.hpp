#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.hpp"

// The system's own description of a failed call; nullopt when the call succeeded.
using MaybeError = std::optional<std::string>;

// A failed call of a save, as the platform layer reads the system's answer.
struct CallError {
  enum class Kind {
    kFailed,       // the call failed: the save is refused, or given up
    kUnsupported,  // the file system has no such thing: the save goes on without it
    kExists,       // the name is taken
  };
  Kind kind;
  std::string message;  // the system's own description
};
// nullopt when the call succeeded.
using Status = std::optional<CallError>;

// The system's file calls of one save, which saveResults decides and sequences; each
// platform gives its own, and tests pass fakes. A save holds up to three files open: the
// file under the name, the file written, and the copy of a file written in place. Names are
// those of the save's own files in the folder of the file saved to, or kTarget, the name
// saved to itself; the folder is the one that look opened.
class SaveFileSystem {
 public:
  virtual ~SaveFileSystem() = default;

  enum class File { kThere, kWritten, kCopy };
  static constexpr std::string_view kTarget = "";

  // What is under a name.
  enum class Found {
    kNothing,  // no file
    kFile,     // a file
    kFixed,    // a file that keeps what it is only written in place, such as a mount point
  };
  struct Look {
    Found found = Found::kNothing;
    std::uint64_t links = 0;  // the number of names of the file there
    std::uint64_t size = 0;   // its size in bytes
    Status error;             // set when the name cannot be saved to; found is then kNothing
  };

  // Checks, changing nothing, that `name` is a regular file on storage or no file, opens the
  // folder where a file of its name goes, and opens the file there as kThere; whatever else,
  // or a check that cannot be made, is refused.
  virtual Look look(const std::string& name) = 0;

  // Makes the file `own` in the folder, as `which` (kWritten or kCopy), open to be written
  // and read, and new: kExists where the name is taken. The copy can be read by the user
  // alone. A failure but kExists may come once the file is made, which then stays made.
  virtual Status make(File which, const std::string& own) = 0;

  // Gives kWritten what kThere is: its owner, access list, attributes and flags, those that
  // its mode depends on set once it is written (flush). kUnsupported where a new file cannot
  // be all that, for lack of a right or of support, having given nothing that stays.
  virtual Status giveWhatItIs() = 0;

  // Fails where kThere is, or may be, the program's own standard output, or where it cannot
  // be read to be copied.
  virtual Status copyable() = 0;

  // Opens kThere once more, from its start, as kWritten.
  virtual Status reopenThere() = 0;

  struct Transfer {
    std::size_t bytes;  // how many bytes were read or written
    Status error;
  };
  // Reads up to `size` bytes of `which` from byte `at` into `into`; 0 bytes at its end.
  virtual Transfer read(File which, std::uint64_t at, char* into, std::size_t size) = 0;
  // Writes some of `data` to `which` where its position is: at least one byte, or an error.
  virtual Transfer write(File which, std::string_view data) = 0;
  // Moves the position of `which` to its start.
  virtual Status rewind(File which) = 0;
  // Ends `which` after its first `size` bytes.
  virtual Status cut(File which, std::uint64_t size) = 0;
  // Puts what was written to `which` on storage, with what a write takes from a file there
  // (its set-id bits, capabilities) given back; kUnsupported where the file cannot be
  // flushed by its nature.
  virtual Status flush(File which) = 0;
  // Closes `which`.
  virtual Status close(File which) = 0;

  enum class Rename {
    kNoReplace,  // fails with kExists where `to` is taken
    kReplace,    // takes the place of what is under `to`
    kExchange,   // `from` and `to` trade their files
  };
  virtual Status rename(std::string_view from, std::string_view to, Rename how) = 0;
  // Gives the file `from` the second name `to`; kExists where `to` is taken.
  virtual Status link(std::string_view from, std::string_view to) = 0;
  // Removes the name `name` where it still names `which`, the file that the save put there,
  // and closes `which` where it is open; a name that another program took since is left to
  // it.
  virtual Status remove(std::string_view name, File which) = 0;
  // Succeeds where `name` names the file `which`, or, with none, where it names no file;
  // fails otherwise, with kExists where it names another file with no `which`.
  virtual Status check(std::string_view name, std::optional<File> which) = 0;
  // Puts the names of the folder, as the save left them, on storage; kUnsupported where the
  // file system keeps no folder apart to flush.
  virtual Status flushFolder() = 0;

  // Closes every file of the save that is still open.
  virtual void release() = 0;

  // The path of the save's own file `own`, as a user finds it.
  virtual std::string pathOf(const std::string& own) = 0;
  // A number that differs between runs and processes, from which the names of the save's
  // own files are drawn.
  virtual std::uint64_t nameSeed() = 0;
  // The system's description of a name that it would take for another, such as one that
  // holds a NUL byte.
  virtual std::string invalidName() = 0;

  // The current directory as the system reports it; nullopt when it cannot be read.
  virtual std::optional<std::string> currentDirectory() = 0;
};

// The file's text: the strings in order, joined by line feeds, with none after the last.
std::string fileContent(const std::vector<std::string>& results);

// What a save could not clean up or put back, told after its outcome.
struct Leftover {
  enum class Kind {
    kOwnFile,      // a file of the save's own that could not be removed
    kNotPutBack,   // the name's old bytes could not be put back: they are in `path`
    kNewStrings,   // the new strings could not be taken out of the name
    kMayComeBack,  // removed, but the folder could not be put on storage after it
  };
  Kind kind;
  // The save's own file, as pathOf gives it; empty for kNewStrings, and for kMayComeBack
  // where what was removed is the name saved to.
  std::string path;
};

// A save that put the file on storage under its name.
struct Saved {
  std::string name;                      // the name saved to, as typed
  std::optional<std::string> directory;  // the current directory, when the system can tell it
  std::vector<Leftover> left;
};
// A save that failed, having left what was under the name as it was, but for `left`.
struct SaveFailed {
  std::string_view operation;  // the step that failed: "open", "write" or "close"
  std::string name;            // the name saved to, as typed
  std::string message;         // the system's description of the failure
  std::vector<Leftover> left;
};
using SaveOutcome = std::variant<Saved, SaveFailed>;

// Writes `results` to `settings.filename`. A failure is returned, never thrown.
SaveOutcome saveResults(const config& settings, const std::vector<std::string>& results,
                        SaveFileSystem& files);
