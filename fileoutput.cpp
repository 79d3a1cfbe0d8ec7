#include "fileoutput.hpp"

#include <utility>

#include "stream.hpp"

namespace {

// Writes the whole of `data` to the open file; the system's error when a write fails.
MaybeError writeWhole(SaveFileSystem& files, std::string_view data) {
  MaybeError error;
  writeAll(data, [&](std::string_view rest) -> std::size_t {
    SaveFileSystem::Written written = files.write(rest);
    error = std::move(written.error);
    return error ? 0 : written.bytes;
  });
  return error;
}

// The operation that failed and its message; nullopt when the file was written and closed.
struct Failure {
  std::string_view operation;
  std::string message;
};

// The road of a save, chosen from what is under the name: a file made beside it takes its
// name (where there was none) or its place, in one step once it is whole on storage; a file
// that only a write in place keeps what it is is first copied beside itself, on storage, so
// that its bytes outlive a failure, a kill or a power loss part way. Where no file can be
// made beside a name, nothing is saved under it: no copy, no write in place.
std::optional<Failure> begin(SaveFileSystem& files, const std::string& name, bool& inPlace) {
  const SaveFileSystem::Look look = files.look(name);
  if (look.error) return Failure{"open", *look.error};
  inPlace = look.found == SaveFileSystem::Found::kFixed;
  if (!inPlace) {
    const SaveFileSystem::Look made = files.makeBeside();
    if (made.error) return Failure{"open", *made.error};
    inPlace = made.found == SaveFileSystem::Found::kFixed;
  }
  if (inPlace) {
    if (MaybeError error = files.keepCopy()) return Failure{"open", *error};
  }
  return std::nullopt;
}

// The steps that change what is under the name. The file counts as written only once it is
// on storage under its name: until then a write-back error would be reported to nobody, and
// a power loss could take it.
std::optional<Failure> finish(SaveFileSystem& files, std::string_view data, bool inPlace) {
  if (MaybeError error = writeWhole(files, data)) return Failure{"write", *error};
  if (inPlace) {
    if (MaybeError error = files.cut(data.size())) return Failure{"write", *error};
  }
  if (MaybeError error = files.flush()) return Failure{"write", *error};
  if (MaybeError error = files.close()) return Failure{"close", *error};
  if (!inPlace) {
    if (MaybeError error = files.place()) return Failure{"write", *error};
  }
  return std::nullopt;
}

// A step that fails gives the save up, before it is reported, so that what was under the
// name is as it was and nothing that the save made is left.
std::optional<Failure> writeFile(SaveFileSystem& files, const std::string& name,
                                 std::string_view data) {
  bool inPlace = false;
  std::optional<Failure> failure = begin(files, name, inPlace);
  if (!failure) failure = finish(files, data, inPlace);
  if (failure) {
    files.undo();
  } else {
    files.finish();
  }
  return failure;
}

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
  if (auto failure = writeFile(files, name, fileContent(results))) {
    return SaveFailed{failure->operation, name, std::move(failure->message)};
  }
  return Saved{name, files.currentDirectory()};
}
