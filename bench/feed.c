/* Runs a program with a file as its standard input, in its own place:
 *   feed FILE PROGRAM [ARGUMENT...]
 * hyperfine times a command without a shell (-N) only with no input; this gives the input.
 * It is built without the C library (-nostdlib -static), so that all it adds to the program
 * it times is the kernel's cost of one more exec: no library start-up, no allocation.
 * x86-64 Linux only. */

static long call3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

enum { kRead = 0, kOpen = 2, kClose = 3, kDup2 = 33, kExecve = 59, kExit = 60 };

/* Entered from _start with the stack as the kernel left it: argc, the arguments, a null,
 * the environment. */
void feed(long* stack) {
  const long argc = stack[0];
  char** argv = (char**)(stack + 1);
  char** envp = argv + argc + 1;
  if (argc < 3) call3(kExit, 2, 0, 0);
  const long fd = call3(kOpen, (long)argv[1], 0 /* O_RDONLY */, 0);
  if (fd < 0) call3(kExit, 2, 0, 0);
  if (fd != 0) {
    call3(kDup2, fd, 0, 0);
    call3(kClose, fd, 0, 0);
  }
  call3(kExecve, (long)argv[2], (long)(argv + 2), (long)envp);
  call3(kExit, 127, 0, 0);
}

__asm__(
    ".globl _start\n"
    "_start:\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call feed\n"
    "  hlt\n");
