// Loaded into lumenwick-cli by the signal tests (LD_PRELOAD). At the step
// named by LW_TEST_HOLD ("fsync": the data is written; "linkat": an unnamed
// file is about to get a name; "renameat" / "renameat2": the new file is
// about to take the old one's name; "fchmod": it has the name, not yet its
// final mode; "unlinkat": an in-place run removes the file it swapped out;
// "close": a descriptor of the file LW_TEST_HOLD_CLOSE_OF names is closed,
// as the input's is at the end of a run) it tells the test through the descriptor LW_TEST_NOTIFY_FD and
// waits: for a signal, or, with LW_TEST_RESUME_FD, until a byte comes on
// that descriptor (once; later calls go on). LW_TEST_NO_TMPFILE makes
// unnamed temporary files unavailable, and LW_TEST_NO_EXCHANGE swapping two
// names, as some file systems do.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

// LW_TEST_HOLD_AT=N holds at the N-th call of the step only; with
// LW_TEST_RESUME_FD the call goes on once a byte comes on that descriptor
// (the test sends its signal first).
void HoldIf(const char* step) {
  static bool held = false;
  static int calls = 0;
  if (held || !Is("LW_TEST_HOLD", step)) return;
  const int call = ++calls;
  const char* at = std::getenv("LW_TEST_HOLD_AT");
  if (at != nullptr && call != std::atoi(at)) return;
  const char* fd = std::getenv("LW_TEST_NOTIFY_FD");
  if (fd != nullptr) (void)!::write(std::atoi(fd), "h", 1);
  const char* resume = std::getenv("LW_TEST_RESUME_FD");
  if (resume == nullptr) {
    for (;;) ::pause();
  }
  held = true;
  char c;
  while (::read(std::atoi(resume), &c, 1) < 0 && errno == EINTR) {
  }
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && Is("LW_TEST_NO_TMPFILE", "1")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(dir, path, flags, mode);
}

extern "C" int fsync(int fd) {
  HoldIf("fsync");
  static const auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  HoldIf("linkat");
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return next(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  HoldIf("renameat");
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) {
  HoldIf("renameat2");
  if ((flags & RENAME_EXCHANGE) && Is("LW_TEST_NO_EXCHANGE", "1")) {
    errno = EINVAL;
    return -1;
  }
  static const auto next =
      Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(from_dir, from, to_dir, to, flags);
}

extern "C" int fchmod(int fd, mode_t mode) {
  HoldIf("fchmod");
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  return next(fd, mode);
}

extern "C" int unlinkat(int dir, const char* name, int flags) {
  HoldIf("unlinkat");
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  return next(dir, name, flags);
}

extern "C" int close(int fd) {
  if (const char* path = std::getenv("LW_TEST_HOLD_CLOSE_OF")) {
    char link[64];
    char at[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, at, sizeof at - 1);
    if (n > 0) {
      at[n] = '\0';
      if (std::strcmp(at, path) == 0) HoldIf("close");
    }
  }
  static const auto next = Next<int (*)(int)>("close");
  return next(fd);
}
