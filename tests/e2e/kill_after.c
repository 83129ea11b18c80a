// Preloaded into the program by the end-to-end tests to stand in for a user's kill -9 in the
// middle of file work: after the Nth successful change of the file system (a folder made, a file
// created, a rename, a removal) whose path contains the text of TRELMORA_KILL_MATCH, the process
// is killed with SIGKILL. N is TRELMORA_KILL_AFTER. Without both variables nothing changes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static atomic_long changes;

// The full path of `name` relative to the folder `dir` (or the working folder).
static void full_path(int dir, const char* name, char* out, size_t size) {
  if (name[0] == '/' || dir == AT_FDCWD) {
    snprintf(out, size, "%s", name);
    return;
  }
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  ssize_t length = readlink(link, out, size - 1);
  if (length < 0) length = 0;
  out[length] = '\0';
  snprintf(out + length, size - (size_t)length, "/%s", name);
}

static void changed(int dir, const char* path, const char* other) {
  const char* match = getenv("TRELMORA_KILL_MATCH");
  const char* after = getenv("TRELMORA_KILL_AFTER");
  if (!match || !after) return;
  char full[PATH_MAX * 2];
  full_path(dir, path, full, sizeof full);
  if (!strstr(full, match) && !(other && strstr(other, match))) return;
  if (atomic_fetch_add(&changes, 1) + 1 == atol(after)) kill(getpid(), SIGKILL);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// A wrapper that calls the C library's `name` and notes a success as a change of `path`.
#define NOTED(name, params, args, dir, path, other) \
  int name params {                                 \
    int r = REAL(name) args;                        \
    if (r == 0) changed(dir, path, other);          \
    return r;                                       \
  }

NOTED(mkdir, (const char* path, mode_t mode), (path, mode), AT_FDCWD, path, NULL)
NOTED(rename, (const char* from, const char* to), (from, to), AT_FDCWD, from, to)
NOTED(unlink, (const char* path), (path), AT_FDCWD, path, NULL)
NOTED(unlinkat, (int dir, const char* path, int flags), (dir, path, flags), dir, path, NULL)
NOTED(rmdir, (const char* path), (path), AT_FDCWD, path, NULL)

// The mode argument is there when a file may be created.
static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  int r = REAL(open)(path, flags, mode);
  if (r >= 0 && (flags & O_CREAT)) changed(AT_FDCWD, path, NULL);
  return r;
}

// On 64-bit systems open64 is open.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
