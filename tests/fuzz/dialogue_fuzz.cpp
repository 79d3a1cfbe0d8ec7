// Runs one whole dialogue on the fuzzer's bytes as standard input, with a fixed seed and the
// save going into memory, and checks its output against the transcript that the plain
// reading rule of oracle.hpp predicts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fake_files.hpp"
#include "../memory_streams.hpp"
#include "../texts.hpp"
#include "dialogue.hpp"
#include "oracle.hpp"

namespace {

using namespace texts;

void check(bool ok) {
  if (!ok) std::abort();
}

// Skips `text` at `at` in `out`, aborting when it is not there.
void expect(const std::string& out, std::size_t& at, const std::string& text) {
  check(out.compare(at, text.size(), text) == 0);
  at += text.size();
}

// What one run must print up to its strings, and the answers it must take.
struct Prediction {
  std::string transcript;
  bool ended = false;
  std::int64_t answers[5] = {};
  std::string filename;
};

Prediction predict(const std::string& input) {
  Prediction p;
  oracle::Reader reader(input);
  const std::string* menus[] = {nullptr, &kCompositionMenu, &kCaseMenu, nullptr, &kOutputMenu};
  const std::string* prompts[] = {&kLength, &kComposition, &kCase, &kCount, &kOutput};
  const std::string* errors[] = {&kLengthError, &kCompositionError, &kCaseError, &kCountError,
                                 &kOutputError};
  const std::int64_t uppers[] = {1024, 7, 3, 30, 2};
  for (int q = 0; q < 5; ++q) {
    if (menus[q] != nullptr) p.transcript += *menus[q];
    for (;;) {
      p.transcript += *prompts[q];
      const std::optional<std::string> word = reader.read();
      if (!word) {
        p.transcript += kEnded;
        p.ended = true;
        return p;
      }
      const std::optional<std::int64_t> value = oracle::parse(*word);
      if (value && *value >= 1 && *value <= uppers[q]) {
        p.answers[q] = *value;
        break;
      }
      p.transcript += *errors[q];
    }
  }
  if (p.answers[4] == 2) {
    p.transcript += kFilename;
    p.filename = reader.read().value_or("");
    if (p.filename.empty()) p.filename = "random_strings.txt";
  }
  return p;
}

// The pool that the answers ask for, written out apart from the program's table.
std::string poolFor(std::int64_t composition, std::int64_t caseChoice) {
  const std::string digits = "0123456789";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string specials = "!@#$%^&*()-_=+[]{}|;:',.<>?/`~";
  std::string pool;
  if (composition == 1 || composition == 4 || composition == 5 || composition == 7) pool += digits;
  if (composition == 2 || composition == 4 || composition == 6 || composition == 7) {
    pool += caseChoice == 1 ? upper : lower + (caseChoice == 3 ? upper : "");
  }
  if (composition == 3 || composition == 5 || composition == 6 || composition == 7)
    pool += specials;
  return pool;
}

void checkStrings(const std::vector<std::string>& strings, const Prediction& p) {
  check(strings.size() == static_cast<std::size_t>(p.answers[3]));
  const std::string pool = poolFor(p.answers[1], p.answers[2]);
  for (const std::string& s : strings) {
    check(s.size() == static_cast<std::size_t>(p.answers[0]));
    check(s.find_first_not_of(pool) == std::string::npos);
  }
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  lines.push_back(text.substr(from));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  StringSource in(input);
  StringSink outStream;
  Mt19937_64 engine(1);
  FakeFiles files;
  const int status = runDialogue(in, outStream, engine, files);
  const std::string& out = outStream.text;

  const Prediction p = predict(input);
  std::size_t at = 0;
  expect(out, at, p.transcript);
  check(status == (p.ended ? 1 : 0));
  if (p.ended) {
    check(at == out.size() && files.opened.empty());
    return 0;
  }
  if (p.answers[4] == 2 && p.filename.find('\0') != std::string::npos) {
    // The system would cut the name short at its NUL: the save refuses it, asking nothing.
    expect(out, at, failed("open", p.filename, "Invalid name"));
    check(at == out.size() && files.opened.empty() && files.misuses == 0);
    return 0;
  }
  if (p.answers[4] == 2) {
    expect(out, at, saved(p.filename, "/home/user"));
    check(at == out.size());
    check(files.opened == p.filename && !files.anyOpen() && files.misuses == 0);
    check(files.stored() == files.written);
    checkStrings(splitLines(files.written), p);
    return 0;
  }
  expect(out, at, kHeading);
  std::vector<std::string> strings;
  for (std::int64_t n = 1; n <= p.answers[3]; ++n) {
    expect(out, at, std::to_string(n) + ": ");
    const std::size_t end = out.find('\n', at);
    check(end != std::string::npos);
    strings.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  check(at == out.size());
  checkStrings(strings, p);
  return 0;
}
