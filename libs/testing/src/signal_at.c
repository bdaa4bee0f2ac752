// A library that tests preload into a program they start, to send it a
// signal at an exact point of its writing, from inside the call that reaches
// that point (so the point is the same on every run, whatever the threads
// do). TESSOR_TEST_SIGNAL_AT="OP:N:SIGNO[:TEXT]" raises SIGNO on the calling
// thread at the N-th call of OP (counted across all threads) whose path
// holds TEXT:
// - "create": right after an open with O_CREAT | O_EXCL succeeded (the new
//   file is there, empty);
// - "write": right after a write to the file succeeded (part of it is
//   there);
// - "fsync": right before the file is flushed (all of it is written, not
//   yet published);
// - "rename": right after a rename succeeded, the path being the new name
//   (the file is published, what follows it is not).
// TESSOR_TEST_SIGNAL_MARK names a file created just before the signal is
// raised, so that the test knows the point was reached.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { OP_NONE, OP_CREATE, OP_WRITE, OP_FSYNC, OP_RENAME };

static int g_op = OP_NONE;
static long g_at = 0;
static int g_signo = 0;
static char g_text[1024];
static char g_mark[4096];
static atomic_long g_count;
// Set while this thread looks up a descriptor's path, so that a call the
// look-up itself makes is not counted. Each thread has its own: a call of
// another thread meanwhile counts all the same.
static __thread int t_busy __attribute__((tls_model("initial-exec")));

__attribute__((constructor)) static void read_setting(void) {
  const char* v = getenv("TESSOR_TEST_SIGNAL_AT");
  if (v == NULL) return;
  char op[16] = {0};
  int used = 0;
  if (sscanf(v, "%15[a-z]:%ld:%d%n", op, &g_at, &g_signo, &used) != 3) return;
  if (v[used] == ':') snprintf(g_text, sizeof g_text, "%s", v + used + 1);
  const char* mark = getenv("TESSOR_TEST_SIGNAL_MARK");
  if (mark != NULL) snprintf(g_mark, sizeof g_mark, "%s", mark);
  if (strcmp(op, "create") == 0) g_op = OP_CREATE;
  if (strcmp(op, "write") == 0) g_op = OP_WRITE;
  if (strcmp(op, "fsync") == 0) g_op = OP_FSYNC;
  if (strcmp(op, "rename") == 0) g_op = OP_RENAME;
}

// The next definition of the function `name` (the C library's), into f.
#define NEXT(f, name)                     \
  do {                                    \
    void* found = dlsym(RTLD_NEXT, name); \
    memcpy(&(f), &found, sizeof(f));      \
  } while (0)

static int real_open(const char* path, int flags, mode_t mode) {
  static int (*f)(const char*, int, ...);
  if (f == NULL) NEXT(f, "open");
  return f(path, flags, mode);
}

static int matches(const char* path) { return g_text[0] == '\0' || (path != NULL && strstr(path, g_text) != NULL); }

static void reached(int op, const char* path) {
  if (op != g_op || !matches(path)) return;
  if (atomic_fetch_add(&g_count, 1) + 1 != g_at) return;
  if (g_mark[0] != '\0') {
    const int fd = real_open(g_mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  raise(g_signo);
}

static void reached_fd(int op, int fd) {
  if (op != g_op) return;
  if (t_busy) return;
  t_busy = 1;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  t_busy = 0;
  if (n <= 0) return;
  path[n] = '\0';
  reached(op, path);
}

static void after_open(int fd, const char* path, int flags) {
  if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) reached(OP_CREATE, path);
}

#define OPEN_MODE(flags, mode)                                 \
  mode_t mode = 0;                                             \
  if (((flags)&O_CREAT) || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list ap;                                                \
    va_start(ap, flags);                                       \
    mode = va_arg(ap, mode_t);                                 \
    va_end(ap);                                                \
  }

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  const int fd = real_open(path, flags, mode);
  after_open(fd, path, flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  return open(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static int (*f)(int, const char*, int, ...);
  if (f == NULL) NEXT(f, "openat");
  OPEN_MODE(flags, mode);
  const int fd = f(dir, path, flags, mode);
  after_open(fd, path, flags);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  return openat(dir, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*f)(int, const void*, size_t);
  if (f == NULL) NEXT(f, "write");
  const ssize_t r = f(fd, buf, n);
  if (r > 0 && fd > 2) reached_fd(OP_WRITE, fd);
  return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*f)(int, const void*, size_t, off_t);
  if (f == NULL) NEXT(f, "pwrite");
  const ssize_t r = f(fd, buf, n, at);
  if (r > 0) reached_fd(OP_WRITE, fd);
  return r;
}

int fsync(int fd) {
  static int (*f)(int);
  if (f == NULL) NEXT(f, "fsync");
  reached_fd(OP_FSYNC, fd);
  return f(fd);
}

int fdatasync(int fd) {
  static int (*f)(int);
  if (f == NULL) NEXT(f, "fdatasync");
  reached_fd(OP_FSYNC, fd);
  return f(fd);
}

int rename(const char* from, const char* to) {
  static int (*f)(const char*, const char*);
  if (f == NULL) NEXT(f, "rename");
  const int r = f(from, to);
  if (r == 0) reached(OP_RENAME, to);
  return r;
}

int renameat(int a, const char* from, int b, const char* to) {
  static int (*f)(int, const char*, int, const char*);
  if (f == NULL) NEXT(f, "renameat");
  const int r = f(a, from, b, to);
  if (r == 0) reached(OP_RENAME, to);
  return r;
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
  static int (*f)(int, const char*, int, const char*, unsigned);
  if (f == NULL) NEXT(f, "renameat2");
  const int r = f(a, from, b, to, flags);
  if (r == 0) reached(OP_RENAME, to);
  return r;
}
