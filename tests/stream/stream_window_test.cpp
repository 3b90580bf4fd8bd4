// Large outputs written through windows of their mapping, one per piece, on
// several threads: the bytes are those of memory for every size, and each
// step of the mapped path that fails either falls back to writes or fails
// the run with nothing published.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "../support/files.h"
#include "../support/stream_bytes.h"
#include "lumenwick/stream/detail/sys_calls.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using detail::RealSysCalls;
using detail::Sys;
using test::Listing;
using test::Put;
using test::RandomBytes;
using test::Slurp;

constexpr std::size_t kPiece = std::size_t{64} << 10;


// What the table sees and which step it fails.
enum class Fail { kNone, kMapWrite, kPopulate, kTruncate, kFlush, kStatfs };
std::atomic<Fail> g_fail{Fail::kNone};
std::atomic<int> g_error{0};
std::atomic<long> g_fs_type{0};  // what fstatfs says, when not 0
std::atomic<int> g_populates{0};
std::atomic<int> g_mapped_fd{-1};

int Failed() {
  errno = g_error.load();
  return -1;
}

detail::SysCalls Watching() {
  detail::SysCalls calls = RealSysCalls();
  calls.mmap = [](void* at, std::size_t n, int prot, int flags, int fd, off_t offset) -> void* {
    if ((prot & PROT_WRITE) != 0) {
      if (g_fail.load() == Fail::kMapWrite) {
        Failed();
        return MAP_FAILED;
      }
      g_mapped_fd.store(fd);
    }
    return RealSysCalls().mmap(at, n, prot, flags, fd, offset);
  };
  calls.madvise = [](void* at, std::size_t n, int advice) {
    if (advice != MADV_POPULATE_WRITE) return RealSysCalls().madvise(at, n, advice);
    g_populates.fetch_add(1);
    if (g_fail.load() == Fail::kPopulate) return Failed();
    return RealSysCalls().madvise(at, n, advice);
  };
  calls.ftruncate = [](int fd, off_t size) {
    if (g_fail.load() == Fail::kTruncate) return Failed();
    return RealSysCalls().ftruncate(fd, size);
  };
  calls.fstatfs = [](int fd, struct statfs* st) {
    if (g_fail.load() == Fail::kStatfs) return Failed();
    const int r = RealSysCalls().fstatfs(fd, st);
    if (r == 0 && g_fs_type.load() != 0) st->f_type = g_fs_type.load();
    return r;
  };
  calls.fsync = [](int fd) {
    if (g_fail.load() == Fail::kFlush) return Failed();
    return RealSysCalls().fsync(fd);
  };
  return calls;
}

class StreamWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::path(::testing::TempDir()) / "lw_window_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    detail::WindowsAnywhereForTesting(true);  // the temporary folder may be on a disk
    g_fail = Fail::kNone;
    g_populates = 0;
    Sys() = Watching();
    options_.threads = 3;
    options_.chunk = kPiece;
    options_.large_from = 1;
  }
  void TearDown() override {
    Sys() = RealSysCalls();
    detail::WindowsAnywhereForTesting(false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The run as the programs make it: OUT created, flushed and named.
  // Returns the failure's message, empty when published.
  std::string Encrypt(const fs::path& in, const fs::path& out) {
    try {
      return Encrypt(*OpenFileSource(in), out);
    } catch (const FileError& e) {
      return e.what();
    }
  }
  std::string Encrypt(StreamSource& source, const fs::path& out) {
    try {
      OutputFile file(out, false);
      EncryptStream(source, file, pw_, keys_, options_);
      file.Flush();
      file.Publish();
      return "";
    } catch (const FileError& e) {
      return e.what();
    }
  }
  std::string Decrypt(const fs::path& in, const fs::path& out) {
    try {
      auto source = OpenFileSource(in);
      OutputFile file(out, false);
      if (DecryptStream(*source, file, pw_, keys_, options_).status != cipher::DecryptStatus::kOk) {
        return "refused";
      }
      file.Flush();
      file.Publish();
      return "";
    } catch (const FileError& e) {
      return e.what();
    }
  }

  fs::path dir_;
  StreamOptions options_;
  const std::u16string pw_ = u"window";
  const cipher::Keys keys_ = cipher::DeriveKeys(u"window");
};

// Sizes around a page, a piece (the window) and the tail that joins the
// piece before it; files of one piece run on one thread, without windows.
TEST_F(StreamWindowTest, WindowsWriteTheBytesOfMemory) {
  struct Case {
    const char* name;
    std::size_t size;
    bool windows;
  };
  const Case cases[] = {
      {"one byte", 1, false},
      {"five bytes", 5, false},
      {"a page less one", 4095, false},
      {"a page and one", 4097, false},
      // The boundary: padded to one piece exactly, one thread; past it, two.
      {"a piece less one", kPiece - 1, false},
      {"one piece exactly", kPiece, true},
      {"two pieces less one", 2 * kPiece - 1, true},
      {"two pieces", 2 * kPiece, true},
      {"two pieces and one", 2 * kPiece + 1, true},
      {"a tail shorter than a page", 3 * kPiece + 200, true},
      {"a tail of a page and one", 3 * kPiece + 4097, true},
      {"256 KiB less one", (256 << 10) - 1, true},
      {"256 KiB and one", (256 << 10) + 1, true},
      {"a MiB and three", (1 << 20) + 3, true},
  };
  // Windows of one step of the transform and CRC, and of three.
  for (const std::size_t chunk : {kPiece, 3 * kPiece})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", windows of " + std::to_string(chunk));
    options_.chunk = chunk;
    const Bytes plain = RandomBytes(c.size, static_cast<unsigned>(c.size));
    const fs::path in = dir_ / "in", enc = dir_ / "in.enc", dec = dir_ / "in.dec";
    Put(in, plain);
    g_populates = 0;
    ASSERT_EQ(Encrypt(in, enc), "");
    EXPECT_EQ(g_populates.load() > 0, c.windows);
    EXPECT_EQ(Slurp(enc), test::EncryptBytes(plain, pw_, keys_));
    g_populates = 0;
    ASSERT_EQ(Decrypt(enc, dec), "");
    EXPECT_EQ(g_populates.load() > 0, c.windows);
    EXPECT_EQ(Slurp(dec), plain);
    fs::remove(enc);
    fs::remove(dec);
  }
}

// One thread writes through buffers: windows pay only where several
// threads allocate the pages side by side.
TEST_F(StreamWindowTest, OneThreadWritesWithoutWindows) {
  options_.threads = 1;
  const Bytes plain = RandomBytes(4 * kPiece, 7);
  Put(dir_ / "in", plain);
  ASSERT_EQ(Encrypt(dir_ / "in", dir_ / "out"), "");
  EXPECT_EQ(g_populates.load(), 0);
  EXPECT_EQ(Slurp(dir_ / "out"), test::EncryptBytes(plain, pw_, keys_));
}

// One thread over a large file takes pieces of 64 KiB, over a smaller one
// of 256 KiB; the boundary is the size from which a file is large.
TEST_F(StreamWindowTest, OneThreadTakesSmallPiecesOfALargeFileOnly) {
  const Bytes plain = RandomBytes(std::size_t{1} << 20, 9);
  const std::uint64_t padded = cipher::PaddedLength(plain.size());  // the tail joins the last piece
  struct Case {
    const char* name;
    std::uint64_t large_from;
    int pieces;
  };
  const Case cases[] = {
      {"a byte short of large", padded + 1, 4},
      {"large exactly", padded, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamOptions o;
    o.threads = 1;
    o.large_from = c.large_from;
    int pieces = 0;
    o.report = [&](std::int64_t, std::int64_t, std::int64_t) { ++pieces; };
    EXPECT_EQ(test::EncryptBytes(plain, pw_, keys_, o), test::EncryptBytes(plain, pw_, keys_));
    EXPECT_EQ(pieces, c.pieces);
  }
}

// Windows only where the output's file system keeps it in memory: on a
// disk, or where that cannot be told, the writes keep their early write-back.
TEST_F(StreamWindowTest, WindowsOnlyOnAFileSystemInMemory) {
  detail::WindowsAnywhereForTesting(false);
  struct Case {
    const char* name;
    long type;
    Fail fail;
    bool windows;
  };
  const Case cases[] = {
      {"tmpfs", TMPFS_MAGIC, Fail::kNone, true},
      {"ext4", EXT4_SUPER_MAGIC, Fail::kNone, false},
      {"not told", 0, Fail::kStatfs, false},
  };
  const Bytes plain = RandomBytes(4 * kPiece, 11);
  Put(dir_ / "in", plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fs_type = c.type;
    g_fail = c.fail;
    g_error = EIO;
    g_populates = 0;
    const std::string failure = Encrypt(dir_ / "in", dir_ / "out");
    g_fail = Fail::kNone;
    g_fs_type = 0;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(g_populates.load() > 0, c.windows);
    EXPECT_EQ(Slurp(dir_ / "out"), test::EncryptBytes(plain, pw_, keys_));
    fs::remove(dir_ / "out");
  }
}

// Each step of the mapped path failed: a mapping refused, or a kernel
// without the populate, falls back to writes; a page that cannot be had, a
// size not set, a lost page or a failed flush fails the run, and nothing
// is published.
TEST_F(StreamWindowTest, EachStepFailedFallsBackOrFailsTheRun) {
  struct Case {
    const char* name;
    Fail fail;
    int error;
    const char* message;  // empty: published with the right bytes
  };
  const Case cases[] = {
      {"mapping refused", Fail::kMapWrite, ENOMEM, ""},
      {"no populate in this kernel", Fail::kPopulate, EINVAL, ""},
      {"no page to be had", Fail::kPopulate, EFAULT, "No space left on device"},
      {"no memory for the pages", Fail::kPopulate, ENOMEM, "Cannot allocate memory"},
      {"the size not set", Fail::kTruncate, EIO, "Input/output error"},
      {"the flush failing", Fail::kFlush, EIO, "Input/output error"},
  };
  const Bytes plain = RandomBytes(6 * kPiece + 123, 3);
  const fs::path in = dir_ / "in";
  Put(in, plain);
  const Bytes expected = test::EncryptBytes(plain, pw_, keys_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fail = c.fail;
    g_error = c.error;
    const std::string failure = Encrypt(in, dir_ / "out");
    g_fail = Fail::kNone;
    if (*c.message == '\0') {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(Slurp(dir_ / "out"), expected);
      fs::remove(dir_ / "out");
    } else {
      EXPECT_NE(failure.find("cannot write"), std::string::npos) << failure;
      EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
      EXPECT_EQ(Listing(dir_), std::set<std::string>{"in"});
    }
  }
}

// Reads from memory; once both pieces are in their windows (their pages
// allocated), the output is cut short, as another process of the same user
// could through /proc: no later allocation fails, only the lost pages.
class CuttingSource : public StreamSource {
 public:
  explicit CuttingSource(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override {
    if (offset != 0) {
      // Pieces are handed out in order: the first is read before or meanwhile.
      for (int k = 0; k < 100000 && !first_read_.load(); ++k) ::usleep(50);
    }
    std::memcpy(into, bytes_.data() + offset, n);
    if (offset == 0) {
      first_read_ = true;
    } else {
      RealSysCalls().ftruncate(g_mapped_fd.load(), 0);
    }
  }

 private:
  const Bytes& bytes_;
  std::atomic<bool> first_read_{false};
};

// The pages under a piece go away while it is transformed in them: no
// SIGBUS ends the program, the write fails and nothing is published.
TEST_F(StreamWindowTest, APageLostWhileWrittenFailsTheWrite) {
  const Bytes plain = RandomBytes(2 * kPiece + 123, 5);  // two pieces: the tail joins the second
  CuttingSource source(plain);
  const std::string failure = Encrypt(source, dir_ / "out");
  EXPECT_GT(g_populates.load(), 0);
  EXPECT_NE(failure.find("cannot write"), std::string::npos) << failure;
  EXPECT_NE(failure.find("Input/output error"), std::string::npos) << failure;
  EXPECT_TRUE(Listing(dir_).empty());
}

}  // namespace
}  // namespace lumenwick::stream
