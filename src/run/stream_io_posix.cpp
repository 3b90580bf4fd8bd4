// The inputs and the sequential output of a stream on POSIX.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lumenwick/run/file_io.h"
#include "lumenwick/run/stream.h"

namespace lumenwick::run {
namespace {

namespace fs = std::filesystem;

// Keeps the errno value in the FileError beside the readable text, so a missing input reads like
// "cannot read 'a.bin': No such file or directory" and still carries ENOENT.
[[noreturn]] void Fail(const std::string& action, const std::string& what, int e) {
  throw FileError(action + " " + what + ": " + std::strerror(e), e);
}

// For refusals with no system error behind them, such as an empty input; the error number is then
// 0.
[[noreturn]] void FailText(const std::string& action, const std::string& what,
                           const std::string& reason) {
  throw FileError(action + " " + what + ": " + reason, 0);
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

const char* KindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A directory has an errno of its own, so its text comes from strerror; the other kinds share
// EINVAL and are told apart by KindName.
[[noreturn]] void FailNotRegular(const std::string& what, mode_t mode) {
  if (S_ISDIR(mode)) Fail("cannot read", what, EISDIR);
  throw FileError("cannot read " + what + ": not a regular file (" + KindName(mode) + ")", EINVAL);
}

// Reads n bytes at offset; returns how many there were (fewer at the end).
std::size_t PreadAll(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t n,
                     const std::string& what) {
  std::size_t got = 0;
  // A single pread may return less than asked, so the loop goes on until n bytes or the end. Each
  // call names its offset and leaves the descriptor's own position alone.
  while (got < n) {
    const ssize_t r = ::pread(fd, into + got, std::min<std::size_t>(n - got, std::size_t{1} << 30),
                              static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Fail("cannot read", what, errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void WriteAll(int fd, const std::uint8_t* p, std::size_t n, const std::string& what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) Fail("cannot write", what, errno);
    // Zero bytes accepted would leave n unchanged and the loop spinning, so it counts as an I/O
    // error.
    if (w == 0) Fail("cannot write", what, EIO);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Owns its descriptor and closes it. Size() stays what it was at construction, and reads are held
// to it. Serves opened files and spooled input alike.
class FileSource : public StreamSource {
 public:
  FileSource(int fd, std::uint64_t size, std::string what)
      : fd_(fd), size_(size), what_(std::move(what)) {}
  ~FileSource() override { ::close(fd_); }
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override {
    if (PreadAll(fd_, offset, into, n, what_) != n) Changed();
  }
  bool Identity(FileId& id) const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }
  // Catches growth, which ReadAt cannot notice: reads inside the old size still come back
  // complete.
  void CheckSize() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail("cannot read", what_, errno);
    if (static_cast<std::uint64_t>(st.st_size) != size_) Changed();
  }

 private:
  [[noreturn]] void Changed() const {
    FailText("cannot read", what_, "the file changed size while it was read");
  }
  int fd_;
  std::uint64_t size_;
  std::string what_;
};

// An unnamed file only this user can read, for a spooled input.
int OpenSpool(const std::string& what) {
  const char* env = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string dir = env && *env ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Fallback when O_TMPFILE fails, for example on a file system without it. mkostemp writes the
  // chosen name into templ, which the unlink then needs; the open descriptor keeps the data
  // reachable.
  std::string templ = dir + "/.lumenwick-spool-XXXXXX";
  fd = ::mkostemp(templ.data(), O_CLOEXEC);  // 0600
  if (fd < 0) Fail("cannot hold", what + " in a temporary file in '" + dir + "'", errno);
  ::unlink(templ.c_str());
  return fd;
}

// Borrows the descriptor and never closes it. Bytes land at its current position, so Append calls
// must come in output order.
class DescriptorOutput : public StreamSink {
 public:
  DescriptorOutput(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  bool Positional() const override { return false; }
  void Append(const std::uint8_t* p, std::size_t n) override { WriteAll(fd_, p, n, what_); }

 private:
  int fd_;
  std::string what_;
};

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
  // Asks the descriptor itself, since the path may name another file by now; the size used below
  // comes from this answer too.
  if (::fstat(fd, &st) != 0) Fail("cannot read", what, errno);
  if (!S_ISREG(st.st_mode)) FailNotRegular(what, st.st_mode);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (st.st_size == 0) FailText("cannot read", what, "the file is empty");
  // The pieces are read in order, a few at a time: read ahead generously.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Disarms the closer, which would otherwise close the descriptor the returned source reads from.
  closer.fd = -1;
  return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size), what);
}

// Collects the input in 1 MiB pieces in memory and moves to a spool file once they would exceed
// kHeldInMemory. The caller's fd is left open.
std::unique_ptr<StreamSource> ReadWholeStream(int fd, const std::string& what,
                                              const PhaseReport& report) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t held = 0;
  int spool = -1;
  std::uint64_t spooled = 0;
  std::vector<std::uint8_t> buffer;
  try {
    for (;;) {
      buffer.resize(kPiece);
      std::size_t got = 0;
      // Pipes often deliver short reads, so the piece is filled first; a piece below 1 MiB then
      // proves the end was reached.
      while (got < kPiece) {
        const ssize_t n = ::read(fd, buffer.data() + got, kPiece - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot read", what, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      buffer.resize(got);
      // Reached when the length is an exact multiple of the piece: 2 MiB gives two full pieces,
      // then an empty one.
      if (got == 0) break;
      if (spool < 0 && held + got > kHeldInMemory) {
        // Too much to hold: everything so far, and the rest, into a file.
        spool = OpenSpool(what);
        for (const auto& p : pieces) WriteAll(spool, p.data(), p.size(), "a temporary file");
        // The current buffer is not in pieces yet; it is written and counted just below.
        spooled = held;
        pieces.clear();
      }
      if (spool >= 0) {
        WriteAll(spool, buffer.data(), got, "a temporary file");
        spooled += got;
      } else {
        held += got;
        pieces.push_back(std::move(buffer));
        buffer = {};
      }
      if (report) report(Phase::kRead, spool >= 0 ? spooled : held, 0);
      // Saves another read, which on a terminal would wait for a second end-of-file.
      if (got < kPiece) break;  // the end came within this piece
    }
  } catch (...) {
    if (spool >= 0) ::close(spool);
    throw;
  }
  // No rewind is needed after the writes, because FileSource reads by offset.
  if (spool >= 0) return std::make_unique<FileSource>(spool, spooled, what);
  if (held == 0) FailText("cannot read", what, "the input is empty");
  return HeldSource(std::move(pieces));
}

std::unique_ptr<StreamSink> DescriptorSink(int fd, const std::string& what) {
  return std::make_unique<DescriptorOutput>(fd, what);
}

}  // namespace lumenwick::run
