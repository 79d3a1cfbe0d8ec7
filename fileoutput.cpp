#include "fileoutput.hpp"

#include <array>
#include <utility>

#include "stream.hpp"

namespace {

using File = SaveFileSystem::File;
using Rename = SaveFileSystem::Rename;

// The most names tried for a file of the save's own before the save gives up.
constexpr int kNameTries = 100;

bool unsupported(const Status& status) {
  return status && status->kind == CallError::Kind::kUnsupported;
}

// The operation that failed and its message.
struct Failure {
  std::string_view operation;
  std::string message;
};

// The road of a save, chosen from what is under the name: a file made beside it takes its
// name (where there was none) or its place, in one step once it is whole on storage; a file
// that only a write in place keeps what it is is first copied beside itself, on storage, so
// that its bytes outlive a failure, a kill or a power loss part way.
enum class Road { kNew, kReplace, kInPlace };

// One save, with a log of what it made and moved: a failure walks the log back, a success
// removes what is left of it, each by a name that is still the save's own, and whatever
// cannot be removed or put back is told.
class Save {
 public:
  explicit Save(SaveFileSystem& files) : files_(files), names_(files.nameSeed()) {}

  // Every check that can refuse comes before the first step that changes what is under the
  // name. The file counts as written only once it is on storage under its name: until then a
  // write-back error would be reported to nobody, and a power loss could take it.
  std::optional<Failure> run(const std::string& name, std::string_view data) {
    // The system takes a name up to its first NUL: such a name would save another file.
    if (name.find('\0') != std::string::npos) return Failure{"open", files_.invalidName()};
    const SaveFileSystem::Look look = files_.look(name);
    if (look.error) return Failure{"open", look.error->message};
    road_ = look.found == SaveFileSystem::Found::kNothing ? Road::kNew : Road::kReplace;
    if (look.found == SaveFileSystem::Found::kFixed || look.links > 1) road_ = Road::kInPlace;
    size_ = look.size;
    if (MaybeError error = begin()) return Failure{"open", *error};
    writing_ = true;
    if (MaybeError error = writeWhole(File::kWritten, data)) return Failure{"write", *error};
    if (road_ == Road::kInPlace) {
      if (Status error = files_.cut(File::kWritten, data.size())) {
        return Failure{"write", error->message};
      }
    }
    if (MaybeError error = flushed(File::kWritten)) return Failure{"write", *error};
    if (Status error = files_.close(File::kWritten)) return Failure{"close", error->message};
    if (road_ != Road::kInPlace) {
      if (MaybeError error = place()) return Failure{"write", *error};
    }
    return std::nullopt;
  }

  // Ends a save that succeeded: what is left of the log goes.
  std::vector<Leftover> finish() {
    removeOwn(written_, File::kWritten);
    removeOwn(kept_, File::kThere);
    removeOwn(copy_, File::kCopy);
    return settle();
  }

  // Gives the save up after a failed step, walking the log back as far as the save went.
  std::vector<Leftover> undo() {
    if (copied_ && writing_ && !restore()) {
      // The copy holds the old bytes, which the file may no longer hold whole.
      left_.push_back({Leftover::Kind::kNotPutBack, files_.pathOf(copy_)});
      copy_.clear();
    }
    if (placed_ && road_ == Road::kNew) {
      if (files_.remove(SaveFileSystem::kTarget, File::kWritten)) {
        left_.push_back({Leftover::Kind::kNewStrings, {}});
      } else {
        removedTarget_ = true;
      }
    }
    if (!kept_.empty() && (exchanged_ || placed_)) {
      putBack();
    } else if (placed_ && road_ == Road::kReplace) {
      // A file system with neither exchanges nor second names keeps no old file to put back.
      left_.push_back({Leftover::Kind::kNewStrings, {}});
    }
    removeOwn(kept_, File::kThere);
    removeOwn(written_, File::kWritten);
    removeOwn(copy_, File::kCopy);
    return settle();
  }

 private:
  // The steps before the first write: the file to write, and the copy where it is written in
  // place. Where no file can be made beside a name, nothing is saved under it.
  MaybeError begin() {
    if (road_ != Road::kInPlace) {
      if (MaybeError error = makeOwn(File::kWritten, written_)) return error;
      if (road_ == Road::kReplace) {
        const Status given = files_.giveWhatItIs();
        if (given && !unsupported(given)) return given->message;
        // A file that a new one cannot be all of keeps what it is written in place.
        if (given) {
          removeOwn(written_, File::kWritten);
          road_ = Road::kInPlace;
        }
      }
    }
    if (road_ == Road::kInPlace) return keepCopy();
    return std::nullopt;
  }

  // Copies the file there beside itself, on storage, and opens it to be written from its
  // start.
  MaybeError keepCopy() {
    if (Status refused = files_.copyable()) return refused->message;
    if (MaybeError error = makeOwn(File::kCopy, copy_)) return error;
    if (MaybeError error = copyBytes(File::kThere, File::kCopy)) return error;
    if (MaybeError error = flushed(File::kCopy)) return error;
    if (MaybeError error = folderFlushed()) return error;
    copied_ = true;
    if (Status error = files_.reopenThere()) return error->message;
    return std::nullopt;
  }

  // Gives the file written the name: the new file takes a new name without replacing a file
  // made under it in between, or the place of the file there, which stays in the log to be
  // put back until the folder is on storage.
  MaybeError place() {
    if (MaybeError error = road_ == Road::kNew ? giveNewName() : takePlace()) return error;
    // The file taken out of the name is the one that was checked, not one that another
    // program put there since, which the end of the save would remove.
    if (!kept_.empty()) {
      if (Status error = files_.check(kept_, File::kThere)) return error->message;
    }
    return folderFlushed();
  }

  // Where the system cannot rename without replacing, the file gets the name as a second
  // name, and its own is removed at the end; where it has no second names either, the name
  // is given by a rename once it is seen free, which replaces only a file made under it in
  // the instant between.
  MaybeError giveNewName() {
    Status error = files_.rename(written_, SaveFileSystem::kTarget, Rename::kNoReplace);
    if (!error) {
      written_.clear();
    } else if (!unsupported(error)) {
      return error->message;
    } else if (!(error = files_.link(written_, SaveFileSystem::kTarget))) {
      // The name of the save's own goes at the end.
    } else if (!unsupported(error)) {
      return error->message;
    } else if ((error = files_.check(SaveFileSystem::kTarget, std::nullopt)) ||
               (error = files_.rename(written_, SaveFileSystem::kTarget, Rename::kReplace))) {
      return error->message;
    } else {
      written_.clear();
    }
    placed_ = true;
    return std::nullopt;
  }

  // The names are exchanged, so that the old file can be put back; a file system that cannot
  // exchange keeps it under a second name for that, and one with no second names replaces it.
  MaybeError takePlace() {
    Status error = files_.rename(written_, SaveFileSystem::kTarget, Rename::kExchange);
    if (!error) {
      kept_ = std::exchange(written_, {});
      exchanged_ = true;
      return std::nullopt;
    }
    if (!unsupported(error)) return error->message;
    std::string second;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      second = freshName();
      error = files_.link(SaveFileSystem::kTarget, second);
      if (!error || error->kind != CallError::Kind::kExists) break;
    }
    if (error && !unsupported(error)) return error->message;
    if (!error) kept_ = second;
    if (Status renamed = files_.rename(written_, SaveFileSystem::kTarget, Rename::kReplace)) {
      return renamed->message;
    }
    written_.clear();
    placed_ = true;
    return std::nullopt;
  }

  // Puts the old file, kept under a name of the save's own, back under the name.
  void putBack() {
    const Rename how = exchanged_ ? Rename::kExchange : Rename::kReplace;
    if (files_.rename(kept_, SaveFileSystem::kTarget, how)) {
      left_.push_back({Leftover::Kind::kNotPutBack, files_.pathOf(kept_)});
      kept_.clear();
      return;
    }
    changed_ = true;
    // Exchanged back, the name of the save's own holds the file written.
    if (exchanged_) written_ = std::exchange(kept_, {});
    kept_.clear();
  }

  // Puts the copy's bytes back into the file written in place, cut where they end, on
  // storage; false when any of it fails.
  bool restore() {
    return !files_.rewind(File::kThere) && !copyBytes(File::kCopy, File::kThere) &&
           !files_.cut(File::kThere, size_) && !flushed(File::kThere);
  }

  // Makes a file of the save's own under a fresh name, kept in `own`.
  // A file that was made before a step of making it failed is in the log all the same.
  MaybeError makeOwn(File which, std::string& own) {
    Status error;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      std::string name = freshName();
      error = files_.make(which, name);
      if (!error || error->kind != CallError::Kind::kExists) {
        own = std::move(name);
        break;
      }
    }
    if (error) return error->message;
    return std::nullopt;
  }

  // Removes the save's own name `own` of `which`, and forgets it; one that cannot be removed
  // is told.
  void removeOwn(std::string& own, File which) {
    if (own.empty()) return;
    if (files_.remove(own, which)) {
      left_.push_back({Leftover::Kind::kOwnFile, files_.pathOf(own)});
    } else {
      removed_.push_back(own);
    }
    own.clear();
  }

  // Puts the names that the end of the save changed on storage, so that no power loss brings
  // back what it removed; where that fails, what it removed may come back, and is told.
  std::vector<Leftover> settle() {
    if ((changed_ || removedTarget_ || !removed_.empty()) && folderFlushed()) {
      for (const std::string& own : removed_) {
        left_.push_back({Leftover::Kind::kMayComeBack, files_.pathOf(own)});
      }
      if (removedTarget_) left_.push_back({Leftover::Kind::kMayComeBack, {}});
    }
    files_.release();
    return std::move(left_);
  }

  // Writes all the bytes of `from`, from its start, to `to` where its position is.
  MaybeError copyBytes(File from, File to) {
    std::array<char, 1 << 16> buffer;
    for (std::uint64_t at = 0;;) {
      const SaveFileSystem::Transfer got = files_.read(from, at, buffer.data(), buffer.size());
      if (got.error) return got.error->message;
      if (got.bytes == 0) return std::nullopt;
      if (MaybeError error = writeWhole(to, std::string_view(buffer.data(), got.bytes))) {
        return error;
      }
      at += got.bytes;
    }
  }

  // Writes the whole of `data` to `which`; the system's error when a write fails.
  MaybeError writeWhole(File which, std::string_view data) {
    MaybeError error;
    writeAll(data, [&](std::string_view rest) -> std::size_t {
      SaveFileSystem::Transfer written = files_.write(which, rest);
      if (written.error) error = std::move(written.error->message);
      return error ? 0 : written.bytes;
    });
    return error;
  }

  // A file that cannot be flushed by its nature counts as flushed.
  MaybeError flushed(File which) {
    const Status error = files_.flush(which);
    if (!error || unsupported(error)) return std::nullopt;
    return error->message;
  }

  // A file system that keeps no folder apart to flush has it on storage with its files.
  MaybeError folderFlushed() {
    const Status error = files_.flushFolder();
    if (!error || unsupported(error)) return std::nullopt;
    return error->message;
  }

  // A name for a file of the save's own: .randstr- and six letters or digits, another at each
  // call (splitmix64 over a state that the system's seed starts), whatever the clock's
  // resolution.
  std::string freshName() {
    static constexpr std::string_view kLetters =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uint64_t bits = (names_ += 0x9E3779B97F4A7C15u);
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    bits ^= bits >> 31;
    std::string name = ".randstr-";
    for (int i = 0; i < 6; ++i, bits /= kLetters.size()) name += kLetters[bits % kLetters.size()];
    return name;
  }

  SaveFileSystem& files_;
  std::uint64_t names_;  // the state from which fresh names are drawn
  Road road_ = Road::kNew;
  std::uint64_t size_ = 0;  // the size of the file there
  // The log: the save's own names that are left, each empty for none.
  std::string written_;         // the file written, until a rename gives it the name
  std::string copy_;            // the copy of a file written in place
  std::string kept_;            // the old file, once the new one has its name or a second one
  bool copied_ = false;         // whether the copy is whole and on storage
  bool writing_ = false;        // whether the writes of the strings began
  bool placed_ = false;         // whether the file written has the name
  bool exchanged_ = false;      // whether kept_ came by an exchange, rather than a second name
  bool changed_ = false;        // whether a name changed since the folder was last flushed
  bool removedTarget_ = false;  // whether the undo took the new file out of the name
  std::vector<std::string> removed_;  // the save's own names removed by its end
  std::vector<Leftover> left_;
};

}  // namespace

// Reserved up front, like the listing, so that growing it touches no memory twice.
std::string fileContent(const std::vector<std::string>& results) {
  std::size_t size = results.empty() ? 0 : results.size() - 1;
  for (const std::string& result : results) size += result.size();
  std::string content;
  content.reserve(size);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) content += '\n';
    content += results[i];
  }
  return content;
}

SaveOutcome saveResults(const config& settings, const std::vector<std::string>& results,
                        SaveFileSystem& files) {
  const std::string& name = settings.filename;
  Save save(files);
  if (std::optional<Failure> failure = save.run(name, fileContent(results))) {
    return SaveFailed{failure->operation, name, std::move(failure->message), save.undo()};
  }
  std::vector<Leftover> left = save.finish();
  return Saved{name, files.currentDirectory(), std::move(left)};
}
