/* The least a program can spend on the work of the largest run: read five answers, draw
 * COUNT strings of LENGTH characters from the pool the answers name with exact bounded draws
 * from MT19937-64, several from each word (as the program does), and write them in one
 * call, to the console or to a file. No dialogue, no checks beyond what the work needs.
 * Built static.
 *
 * The answers are the program's: length, composition 1-7, case 1-3, count, output 1-2; with
 * output 2 a sixth line names the file. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { NN = 312, MM = 156 };
static uint64_t mt[NN];
static int mti = NN + 1;

static void seed(uint64_t s) {
  mt[0] = s;
  for (mti = 1; mti < NN; mti++) {
    mt[mti] = 6364136223846793005ULL * (mt[mti - 1] ^ (mt[mti - 1] >> 62)) + (uint64_t)mti;
  }
}

/* The twist constant is masked in by the low bit, without a branch, as the program does. */
#define TWIST(x) (((x) >> 1) ^ ((0 - ((x)&1)) & 0xB5026F5AA96619E9ULL))

static uint64_t next(void) {
  const uint64_t upper = 0xFFFFFFFF80000000ULL, lower = 0x7FFFFFFFULL;
  if (mti >= NN) {
    int i;
    uint64_t x;
    for (i = 0; i < NN - MM; i++) {
      x = (mt[i] & upper) | (mt[i + 1] & lower);
      mt[i] = mt[i + MM] ^ TWIST(x);
    }
    for (; i < NN - 1; i++) {
      x = (mt[i] & upper) | (mt[i + 1] & lower);
      mt[i] = mt[i + (MM - NN)] ^ TWIST(x);
    }
    x = (mt[NN - 1] & upper) | (mt[0] & lower);
    mt[NN - 1] = mt[MM - 1] ^ TWIST(x);
    mti = 0;
  }
  uint64_t x = mt[mti++];
  x ^= (x >> 29) & 0x5555555555555555ULL;
  x ^= (x << 17) & 0x71D67FFFEDA60000ULL;
  x ^= (x << 37) & 0xFFF7EEE000000000ULL;
  x ^= x >> 43;
  return x;
}

/* LENGTH characters from POOL of SIZE characters, drawn as the program draws them: several
 * values from each word, read off one multiply-and-reject draw for the product of their
 * bounds, which stays at most 2^56. */
static void fill(char* out, long length, const char* pool, uint64_t size) {
  __extension__ typedef unsigned __int128 wide;
  uint64_t powers[17] = {1, size};
  size_t batch = 1;
  while (batch < 16 && (wide)powers[batch] * size <= (wide)1 << 56) {
    powers[batch + 1] = powers[batch] * size;
    batch++;
  }
  for (size_t at = 0; at < (size_t)length; at += batch) {
    const size_t n = (size_t)length - at < batch ? (size_t)length - at : batch;
    const uint64_t product = powers[n];
    for (;;) {
      const uint64_t word = next();
      for (size_t j = 0; j < n; j++) {
        out[at + j] = pool[(uint64_t)(((wide)(word * powers[j]) * size) >> 64)];
      }
      const uint64_t low = word * product;
      if (low >= product || low >= (0 - product) % product) break;
    }
  }
}

int main(void) {
  static char in[4096];
  static char out[40000];
  static char pool[140];
  ssize_t got = 0, n;
  while ((n = read(0, in + got, sizeof in - 1 - (size_t)got)) > 0) got += n;
  in[got] = 0;
  char* fields[6] = {0};
  char* p = in;
  for (int i = 0; i < 6 && *p; i++) {
    fields[i] = p;
    p += strcspn(p, "\n");
    if (*p) *p++ = 0;
  }
  if (!fields[4]) return 1;
  const long length = atol(fields[0]), composition = atol(fields[1]), caseChoice = atol(fields[2]);
  const long count = atol(fields[3]), output = atol(fields[4]);

  const char* digits = "0123456789";
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  const char* specials = "!@#$%^&*()-_=+[]{}|;:',.<>?/`~";
  if (composition & 1 || composition == 4) strcat(pool, digits);
  if (composition == 2 || composition == 4 || composition == 6 || composition == 7)
    strcat(pool, letters);
  if (composition == 3 || composition >= 5) strcat(pool, specials);
  size_t size = strlen(pool);
  if (caseChoice == 3) memcpy(pool + size, pool, size), size *= 2;
  for (size_t i = caseChoice == 3 ? size / 2 : 0; caseChoice != 2 && i < size; i++) {
    if (pool[i] >= 'a' && pool[i] <= 'z') pool[i] = (char)(pool[i] - 32);
  }

  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  seed((uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec);

  size_t at = 0;
  if (output == 1) at += (size_t)sprintf(out, "\n\xe7\x94\x9f\xe6\x88\x90:\n");
  for (long s = 1; s <= count; s++) {
    if (output == 1) at += (size_t)sprintf(out + at, "%ld: ", s);
    fill(out + at, length, pool, size);
    at += (size_t)length;
    if (output == 1 || s < count) out[at++] = '\n';
  }
  if (output == 1) return write(1, out, at) == (ssize_t)at ? 0 : 1;
  const char* name = fields[5] && *fields[5] ? fields[5] : "random_strings.txt";
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, out, at) != (ssize_t)at || close(fd) != 0) return 1;
  char cwd[4096];
  const int len = snprintf(in, sizeof in, "ok: %s\n%s\\%s\n", name, getcwd(cwd, sizeof cwd), name);
  return write(1, in, (size_t)len) == len ? 0 : 1;
}
