// The system calls under the writing and publishing of outputs, and nothing
// else: every rule is above them.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lumenwick/stream/detail/sys_calls.h"

namespace lumenwick::stream::detail {
namespace {

// Through the library's own functions, so a library loaded before it
// (the command line's tests hold the program at a step that way) sees them.
const SysCalls kSystem = {
    [](int dir, const char* path, int flags, mode_t mode) {
      return ::openat(dir, path, flags, mode);
    },
    [](int fd) { return ::close(fd); },
    [](int fd, const void* p, std::size_t n) { return ::write(fd, p, n); },
    [](int fd, const void* p, std::size_t n, off_t at) { return ::pwrite(fd, p, n, at); },
    [](int fd, void* p, std::size_t n, off_t at) { return ::pread(fd, p, n, at); },
    [](int fd, off_t at, int whence) { return ::lseek(fd, at, whence); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, off_t size) { return ::ftruncate(fd, size); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int dir, const char* name, struct stat* st, int flags) {
      return ::fstatat(dir, name, st, flags);
    },
    [](int from_dir, const char* from, int to_dir, const char* to) {
      return ::renameat(from_dir, from, to_dir, to);
    },
    [](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
      return ::renameat2(from_dir, from, to_dir, to, flags);
    },
    [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
      return ::linkat(from_dir, from, to_dir, to, flags);
    },
    [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); },
    [](int dir, const char* name, char* into, std::size_t n) {
      return ::readlinkat(dir, name, into, n);
    },
    [](int fd, int how) { return ::flock(fd, how); },
    [](int fd) { return ::syncfs(fd); },
    [](int fd, off_t at, off_t n, unsigned flags) { return ::sync_file_range(fd, at, n, flags); },
    [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
    [](void* at, std::size_t n, int prot, int flags, int fd, off_t offset) {
      return ::mmap(at, n, prot, flags, fd, offset);
    },
    [](void* at, std::size_t n) { return ::munmap(at, n); },
    [](void* at, std::size_t n, int advice) { return ::madvise(at, n, advice); },
    [](int fd, struct statfs* st) { return ::fstatfs(fd, st); },
};

SysCalls g_calls = kSystem;

}  // namespace

// The umask, read without changing it where the system tells it: setting it
// to read it would race with files other threads create.
mode_t CurrentUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (n > 0) {
      buf[n] = '\0';
      if (const char* at = std::strstr(buf, "\nUmask:")) {
        return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8)) & 0777;
      }
    }
  }
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

SysCalls& Sys() { return g_calls; }
const SysCalls& RealSysCalls() { return kSystem; }

}  // namespace lumenwick::stream::detail
