#include "process.hpp"

#include <thread>

RunResult runProgram(const std::vector<std::string>& command, std::string_view input,
                     const std::string& workdir) {
  ChildProcess child(command, workdir);
  // The input is written from a thread of its own, so that neither side can fill a pipe
  // while the other waits.
  std::thread writer([&] {
    child.write(input);
    child.closeInput();
  });
  RunResult result;
  result.out = child.readAll();
  writer.join();
  result.err = child.readErrors();
  result.status = child.wait();
  return result;
}
