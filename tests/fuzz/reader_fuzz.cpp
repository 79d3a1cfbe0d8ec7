// Holds the answer reader and the number rule to their plain statement in oracle.hpp, and
// checks the reader's own invariants, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../memory_streams.hpp"
#include "input.hpp"
#include "oracle.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check(parseNumber(input) == oracle::parse(input));

  StringSource source(input, 1);
  WordReader reader(source);
  oracle::Reader expected(input);
  std::size_t searchFrom = 0;
  for (std::size_t reads = 0;; ++reads) {
    check(reads <= input.size() + 1);  // every read but the last consumes something
    const std::optional<std::string> word = reader.read();
    check(word == expected.read());
    if (!word) break;
    // The word stands in the input after the previous one and holds no white space, so none
    // at either end: the dialogue takes it as its answer without a trim.
    const std::size_t at = input.find(*word, searchFrom);
    check(at != std::string::npos);
    searchFrom = at + word->size();
    for (const oracle::Char& c : oracle::decode(*word)) check(!oracle::isWhite(c.code));
    check(parseNumber(*word) == oracle::parse(*word));
    // The reader has taken from the stream what the rule consumes, and at most the rest of
    // one broken sequence more, which it holds to decode again.
    const std::size_t taken = source.given();
    check(taken >= expected.consumed() && taken <= expected.consumed() + 3);
  }
  check(!reader.read());
  return 0;
}
