// The handler that runs when an exception escapes. The program throws none of its own; only
// running out of memory can raise one, from the standard library. libstdc++'s default handler
// prints the exception's demangled type to standard error, where this program never writes,
// and links in the whole C++ demangler, a seventh of the program's code, which is mapped into
// every run. Defining the handler here keeps the library's out of the link.
#include <cstdlib>

namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
