// Loaded into lumenwick-cli by the signal tests (LD_PRELOAD). At the step
// named by LW_TEST_HOLD ("fsync": the data is written; "renameat": the new
// file is about to take the old one's name) it tells the test through the
// descriptor LW_TEST_NOTIFY_FD and waits for a signal. LW_TEST_NO_TMPFILE
// makes unnamed temporary files unavailable, as some file systems do.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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
  if (!Is("LW_TEST_HOLD", step)) return;
  static int calls = 0;
  const char* at = std::getenv("LW_TEST_HOLD_AT");
  if (++calls != (at != nullptr ? std::atoi(at) : calls)) return;
  const char* fd = std::getenv("LW_TEST_NOTIFY_FD");
  if (fd != nullptr) (void)!::write(std::atoi(fd), "h", 1);
  if (const char* resume = std::getenv("LW_TEST_RESUME_FD")) {
    char c;
    while (::read(std::atoi(resume), &c, 1) < 0 && errno == EINTR) {
    }
    return;
  }
  for (;;) ::pause();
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

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  HoldIf("renameat");
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_dir, from, to_dir, to);
}
