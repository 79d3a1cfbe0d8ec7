#include "fileoutput.hpp"

namespace {

constexpr std::string_view kFailure = "写入文件失败: ";
constexpr std::string_view kSuccess = "已成功写入文件: ";
constexpr std::string_view kPath = "文件路径: ";
// Stands for the directory on the path line when the system cannot tell it.
constexpr std::string_view kUnknownDirectory = ".";

// Writes the whole of `data`, retrying after a partial write until all is written or the
// system reports an error.
SysError writeAll(FileApi& files, std::string_view data) {
  while (!data.empty()) {
    const FileApi::Written written = files.write(data);
    if (written.error) return written.error;
    data.remove_prefix(written.bytes < data.size() ? written.bytes : data.size());
  }
  return std::nullopt;
}

// The operation that failed and its message; nullopt when the file was written and closed.
struct Failure {
  std::string_view operation;
  std::string message;
};

// The file counts as written only once it is on storage: until then a write-back error
// would be reported to nobody, and a power loss could leave the file empty.
std::optional<Failure> writeFile(FileApi& files, const std::string& name, std::string_view data) {
  if (SysError error = files.open(name)) return Failure{"open", *error};
  SysError error = writeAll(files, data);
  if (!error) error = files.flush();
  if (error) {
    // The write's error is the one to report; the file is closed all the same, so that the
    // bytes already written stay and nothing is left open.
    files.close();
    return Failure{"write", *error};
  }
  if (SysError error = files.close()) return Failure{"close", *error};
  return std::nullopt;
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

void saveResults(const config& settings, const std::vector<std::string>& results, FileApi& files,
                 TextSink& out) {
  const std::string& name = settings.filename;
  std::string report;
  if (const auto failure = writeFile(files, name, fileContent(results))) {
    report.append(kFailure).append(failure->operation).append(" ").append(name).append(": ");
    report.append(failure->message).append("\n");
  } else {
    const std::optional<std::string> absPath = files.currentDirectory();
    report.append(kSuccess).append(name).append("\n");
    report.append(kPath).append(absPath ? *absPath : kUnknownDirectory);
    report.append("\\").append(name).append("\n");
  }
  out.write(report);
}
