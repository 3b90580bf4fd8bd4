// The inputs and the sequential output of a stream on POSIX.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"
#include "lumenwick/stream/stream.h"
#include "stream_io.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;

// Takes the errno value as an argument, so one number gives both the text and the code that
// FileError carries.
[[noreturn]] void Fail(const std::string& action, const std::string& what, int e) {
  throw FileError(action + " " + what + ": " + std::strerror(e), e);
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// FileKindWords may give an empty string for a mode; the general words stand in then, so the
// message never ends in empty brackets.
const char* KindName(mode_t mode) {
  const char* words = FileKindWords(KindOfMode(mode));
  return *words ? words : "not a regular file";
}

// A directory gets the system's own EISDIR text; other kinds get EINVAL with the kind in brackets.
[[noreturn]] void FailNotRegular(const std::string& what, mode_t mode) {
  if (S_ISDIR(mode)) Fail("cannot read", what, EISDIR);
  throw FileError("cannot read " + what + ": not a regular file (" + KindName(mode) + ")", EINVAL);
}

// Reads n bytes at offset; returns how many there were (fewer at the end).
std::size_t PreadAll(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t n,
                     const std::string& what) {
  // pread takes its offset from the call and leaves the descriptor's position alone, so worker
  // threads can read different pieces through one descriptor at once.
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, into + got, std::min<std::size_t>(n - got, std::size_t{1} << 30),
                              static_cast<off_t>(offset + got));
    // An interrupted call transferred nothing, so the same range is asked for again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Fail("cannot read", what, errno);
    // Zero means the end of the file. The short count goes back to the caller, which decides
    // whether that is an error.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Writes at the descriptor's own position, so calls must come one at a time and in order. A write
// may take only part of the bytes; the loop moves on by what was taken.
void WriteAll(int fd, const std::uint8_t* p, std::size_t n, const std::string& what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) Fail("cannot write", what, errno);
    // Zero bytes taken sets no errno and would repeat forever, so it counts as an I/O error.
    if (w == 0) Fail("cannot write", what, EIO);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// A descriptor's reads; closed with it.
class DescriptorFile : public detail::InputFile {
 public:
  explicit DescriptorFile(int fd) : fd_(fd) {}
  ~DescriptorFile() override { ::close(fd_); }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                     const std::string& what) override {
    return PreadAll(fd_, offset, into, n, what);
  }
  std::uint64_t SizeNow(const std::string& what) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail("cannot read", what, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }
  // One byte more asked for in the same call: got, the file ends there.
  std::size_t ReadAtEnd(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                        const std::string& what, bool& more) override {
    std::uint8_t past = 0;
    iovec parts[2] = {{into, n}, {&past, 1}};
    ssize_t r;
    while ((r = ::preadv(fd_, parts, 2, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    if (r < 0) Fail("cannot read", what, errno);
    const auto got = static_cast<std::size_t>(r);
    if (got > n) {
      more = true;
      return n;
    }
    if (got == n) {
      more = false;
      return n;
    }
    // Short: the rest as any read, and the end looked at apart.
    const std::size_t rest = PreadAll(fd_, offset + got, into + got, n - got, what);
    more = SizeNow(what) != offset + got + rest;
    return got + rest;
  }
  bool Identity(FileId& id) const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

 private:
  int fd_;
};

// An unnamed file only this user can read, for a spooled input.
int OpenSpoolFd(const std::string& what) {
  const char* env = ::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  // O_TMPFILE creates a file that never has a name. Not every file system supports it, hence the
  // named file below as a fallback.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string templ = dir + "/.lumenwick-spool-XXXXXX";
  // mkostemp writes the chosen name over the X's in templ, so the unlink must use the same string.
  // Once unlinked, the file lives until its descriptor is closed.
  fd = ::mkostemp(templ.data(), O_CLOEXEC);  // 0600
  if (fd < 0) Fail("cannot hold", what + " in a temporary file in '" + dir + "'", errno);
  ::unlink(templ.c_str());
  return fd;
}

class SpoolFile : public detail::Spool {
 public:
  explicit SpoolFile(int fd) : fd_(fd) {}
  ~SpoolFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void Append(const std::uint8_t* p, std::size_t n) override {
    WriteAll(fd_, p, n, "a temporary file");
    size_ += n;
  }
  std::unique_ptr<StreamSource> TakeSource(const std::string& what) override {
    auto file = std::make_unique<DescriptorFile>(fd_);
    fd_ = -1;
    return detail::FileSourceOf(std::move(file), size_, what);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// Borrows the descriptor and never closes it. As Positional is false, the passes call Append from
// in_order, one piece after another.
class DescriptorOutput : public StreamSink {
 public:
  DescriptorOutput(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  bool Positional() const override { return false; }
  void Append(const std::uint8_t* p, std::size_t n) override { WriteAll(fd_, p, n, what_); }

 private:
  int fd_;
  std::string what_;
};

// The source over an open regular file `st` describes, which it then owns.
std::unique_ptr<StreamSource> SourceOnRegular(int fd, const struct stat& st,
                                              const std::string& what) {
  // The pieces are read in order, a few at a time: read ahead generously.
  // A file within the system's own read-ahead (128 KiB) needs no hint.
  if (st.st_size > (off_t{128} << 10)) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto file = std::make_unique<DescriptorFile>(fd);
  const FileStamp stamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                        static_cast<std::uint64_t>(st.st_size),
                        std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  return detail::FileSourceOf(std::move(file), static_cast<std::uint64_t>(st.st_size), what,
                              stamp);
}

}  // namespace

std::unique_ptr<StreamSource> OpenFileSource(const fs::path& path) {
  const std::string what = Quoted(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) Fail("cannot read", what, errno);
  // Checked before opening: opening some devices has effects of its own.
  if (!S_ISREG(st.st_mode)) FailNotRegular(what, st.st_mode);
  // O_NONBLOCK: if the path was swapped for a FIFO since, open must not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Fail("cannot read", what, errno);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (::fstat(fd, &st) != 0) Fail("cannot read", what, errno);
  if (!S_ISREG(st.st_mode)) FailNotRegular(what, st.st_mode);
  // Of the flags F_SETFL sets, the open gave only O_NONBLOCK.
  (void)::fcntl(fd, F_SETFL, 0);
  closer.fd = -1;
  return SourceOnRegular(fd, st, what);
}

std::unique_ptr<StreamSource> FileSourceOn(int fd, const fs::path& path) {
  const std::string what = Quoted(path);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) Fail("cannot read", what, errno);
  if (!S_ISREG(st.st_mode)) FailNotRegular(what, st.st_mode);
  closer.fd = -1;
  return SourceOnRegular(fd, st, what);
}

// A pipe may give less than asked long before its end. ReadWholeStream takes a short piece as the
// end, so this reads on until n bytes or a zero: at 64 KiB a read, a 1 MiB piece takes 16 reads.
std::size_t detail::ReadFull(int fd, std::uint8_t* into, std::size_t n, const std::string& what) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, into + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Fail("cannot read", what, errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::unique_ptr<detail::Spool> detail::OpenSpool(const std::string& what) {
  return std::make_unique<SpoolFile>(OpenSpoolFd(what));
}

std::unique_ptr<StreamSink> DescriptorSink(int fd, const std::string& what) {
  return std::make_unique<DescriptorOutput>(fd, what);
}

}  // namespace lumenwick::stream
