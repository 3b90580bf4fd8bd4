#pragma once
// Every system call that writing and publishing an output makes, in one
// table: the code above calls through it only, and a test replaces one
// entry at a time to record the steps or to fail one of them. Each entry
// behaves as the call of its name: a result, or -1 with errno.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace lumenwick::stream::detail {

struct SysCalls {
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*write)(int fd, const void* p, std::size_t n);
  ssize_t (*pwrite)(int fd, const void* p, std::size_t n, off_t at);
  ssize_t (*pread)(int fd, void* p, std::size_t n, off_t at);
  off_t (*lseek)(int fd, off_t at, int whence);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t size);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  ssize_t (*readlinkat)(int dir, const char* name, char* into, std::size_t n);
  int (*flock)(int fd, int how);
  int (*syncfs)(int fd);
  int (*sync_file_range)(int fd, off_t at, off_t n, unsigned flags);
  int (*dup)(int fd);  // F_DUPFD_CLOEXEC
  // The windows of large files (mapping_posix.cpp) and the file system a
  // temporary file is on.
  void* (*mmap)(void* at, std::size_t n, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* at, std::size_t n);
  int (*madvise)(void* at, std::size_t n, int advice);
  int (*fstatfs)(int fd, struct statfs* st);
};

// The table in use: the system's own unless a test changed it.
SysCalls& Sys();
// The system's own calls, for a test's entries to pass on to.
const SysCalls& RealSysCalls();

// The umask, read without changing it where the system tells it: setting it
// to read it would race with files other threads create.
mode_t CurrentUmask();

inline int OpenAt(int dir, const char* path, int flags, mode_t mode = 0) {
  return Sys().openat(dir, path, flags, mode);
}

}  // namespace lumenwick::stream::detail
