// Streams over real files: the input read in pieces, the output written at
// offsets into a file without a name until it is published.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "../support/files.h"
#include "../support/stream_bytes.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Listing;
using test::Put;
using test::RandomBytes;
using test::Slurp;


class StreamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::path(::testing::TempDir()) / "lw_stream_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    const char* old = ::getenv("TMPDIR");
    old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", dir_.c_str(), 1);  // a spooled input stays in here
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::optional<std::string> old_tmpdir_;
  const std::u16string pw_ = u"stream-file";
  const cipher::Keys keys_ = cipher::DeriveKeys(u"stream-file");
};

// Files of sizes around the piece edges encrypt and decrypt to the bytes of
// memory in one piece, and only the output's name is left.
TEST_F(StreamFileTest, FilesMatchMemoryInOnePiece) {
  StreamOptions o;
  o.chunk = 4096;
  o.threads = 3;
  for (const std::size_t size : {1u, 4095u, 4096u, 4097u, 3u * 4096u + 255u, 3u * 4096u + 257u}) {
    const Bytes plain = RandomBytes(size, static_cast<unsigned>(size));
    Put(dir_ / "plain", plain);
    {
      auto source = OpenFileSource(dir_ / "plain");
      OutputFile out(dir_ / "enc", true);
      EXPECT_EQ(EncryptStream(*source, out, pw_, keys_, o), size + (4 - size % 4) + 4);
      out.Publish();
    }
    const Bytes image = test::EncryptBytes(plain, pw_, keys_);
    ASSERT_EQ(Slurp(dir_ / "enc"), image) << size;
    for (const DecryptMode mode : {DecryptMode::kOnePass, DecryptMode::kCheckFirst}) {
      o.decrypt = mode;
      auto source = OpenFileSource(dir_ / "enc");
      OutputFile out(dir_ / "dec", true);
      EXPECT_EQ(DecryptStream(*source, out, pw_, keys_, o).status, cipher::DecryptStatus::kOk);
      out.Publish();
      ASSERT_EQ(Slurp(dir_ / "dec"), plain) << size;
    }
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"plain", "enc", "dec"}));
  }
}

// A refused decryption in one pass wrote into the unnamed file: dropping it
// leaves the folder as it was, an old output included.
TEST_F(StreamFileTest, ARefusalInOnePassLeavesNothingBehind) {
  Put(dir_ / "enc", test::EncryptBytes(RandomBytes(50000, 3), pw_, keys_));
  Put(dir_ / "old", Bytes{1, 2, 3});
  const auto before = Listing(dir_);
  StreamOptions o;
  o.chunk = 4096;
  {
    auto source = OpenFileSource(dir_ / "enc");
    OutputFile out(dir_ / "old", true);
    EXPECT_EQ(DecryptStream(*source, out, u"wrong", cipher::DeriveKeys(u"wrong"), o).status,
              cipher::DecryptStatus::kRefused);
  }
  EXPECT_EQ(Listing(dir_), before);
  EXPECT_EQ(Slurp(dir_ / "old"), (Bytes{1, 2, 3}));
}

// A small file is taken in one read that also sees where it ends: one that
// grew or shrank since it was opened fails at that read, and one read
// whole needs no look at its size afterwards (it was that size when read).
TEST_F(StreamFileTest, ASmallFileReadWholeSeesItsEndInThatRead) {
  struct Case {
    const char* name;
    off_t size_before_read;  // the file is 4096 bytes when opened
    bool fails;
  };
  const Case cases[] = {
      {"unchanged", 4096, false},
      {"one byte more", 4097, true},
      {"one byte less", 4095, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(dir_ / "small", RandomBytes(4096, 7));
    const auto source = OpenFileSource(dir_ / "small");
    ASSERT_EQ(::truncate((dir_ / "small").c_str(), c.size_before_read), 0);
    Bytes got(4096);
    bool failed = false;
    try {
      source->ReadAt(0, got.data(), got.size());
      source->CheckSize();
    } catch (const FileError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("the file changed size while it was read"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(failed, c.fails);
  }
}

// A file that grows or shrinks while it is encrypted or decrypted (in one
// pass or checked first) ends on a failure, and nothing is published; so
// does one that loses a byte after its last piece was read, when every read
// got what it asked for.
TEST_F(StreamFileTest, AFileThatChangesSizeFails) {
  const Bytes plain = RandomBytes(40000, 4);
  const Bytes image = test::EncryptBytes(plain, pw_, keys_);
  struct Case {
    const char* name;
    bool decrypt;
    DecryptMode mode;
    bool grow;
    bool after_last_read = false;
  };
  const Case cases[] = {
      {"encrypt, grows", false, DecryptMode::kOnePass, true},
      {"encrypt, shrinks", false, DecryptMode::kOnePass, false},
      {"decrypt in one pass, grows", true, DecryptMode::kOnePass, true},
      {"decrypt in one pass, shrinks", true, DecryptMode::kOnePass, false},
      {"decrypt checked first, grows", true, DecryptMode::kCheckFirst, true},
      {"decrypt checked first, shrinks", true, DecryptMode::kCheckFirst, false},
      {"encrypt, shrinks after its last read", false, DecryptMode::kOnePass, false, true},
      {"decrypt in one pass, shrinks after its last read", true, DecryptMode::kOnePass, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& input = c.decrypt ? image : plain;
    Put(dir_ / "in", input);
    StreamOptions o;
    o.chunk = 4096;
    o.threads = 1;
    o.decrypt = c.mode;
    o.phase = [&](Phase phase, std::uint64_t done, std::uint64_t total) {
      if (phase != Phase::kTransform) return;
      // After the second piece, or after the last.
      if (c.after_last_read ? done != total : done != 8192) return;
      const int fd = ::open((dir_ / "in").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const off_t size = c.after_last_read ? static_cast<off_t>(input.size() - 1)
                         : c.grow          ? static_cast<off_t>(input.size() + 1)
                                           : 10000;
      ASSERT_EQ(::ftruncate(fd, size), 0);
      ::close(fd);
    };
    auto source = OpenFileSource(dir_ / "in");
    {
      OutputFile out(dir_ / "out", true);
      if (c.decrypt) {
        EXPECT_THROW(DecryptStream(*source, out, pw_, keys_, o), FileError);
      } else {
        EXPECT_THROW(EncryptStream(*source, out, pw_, keys_, o), FileError);
      }
    }
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"in"});
  }
}

// An input read to its end from a pipe: held in memory when small, spooled
// to an unnamed file (in TMPDIR) when large; the same bytes either way.
TEST_F(StreamFileTest, StreamedInputIsHeldOrSpooled) {
  for (const std::size_t size : {std::size_t{100000}, kHeldInMemory + 12345}) {
    const Bytes plain = RandomBytes(size, 5);
    Put(dir_ / "plain", plain);
    const int fd = ::open((dir_ / "plain").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint64_t> read;  // what a progress display heard
    auto source = ReadWholeStream(fd, "standard input",
                                  [&](Phase phase, std::uint64_t done, std::uint64_t total) {
                                    EXPECT_EQ(phase, Phase::kRead);
                                    EXPECT_EQ(total, 0u);  // not known while it is read
                                    read.push_back(done);
                                  });
    ::close(fd);
    ASSERT_EQ(source->Size(), size);
    FileId id;
    EXPECT_EQ(source->Identity(id), size > kHeldInMemory);  // only a spool is a file
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
    EXPECT_GE(read.size(), size >> 20);  // once per MiB at least
    EXPECT_EQ(read.back(), size);
    Bytes back(size);
    source->ReadAt(0, back.data(), size);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"plain"});  // a spool has no name
  }
  const int empty = ::open("/dev/null", O_RDONLY);
  EXPECT_THROW(ReadWholeStream(empty, "standard input"), FileError);
  ::close(empty);
}

// An output made in one folder gets its name in another later: by a link,
// or by a copy (another file system), with the same bytes and nothing left
// in the first folder.
TEST_F(StreamFileTest, PublishAsLinksOrCopies) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  const Bytes bytes = RandomBytes(3 << 20, 6);
  for (const bool copy : {false, true}) {
    detail::PublishByCopyForTesting(copy);
    {
      auto out = OutputFile::InFolder(dir_ / "a");
      out->WriteAt(1 << 20, bytes.data() + (1 << 20), bytes.size() - (1 << 20));
      out->WriteAt(0, bytes.data(), 1 << 20);
      out->PublishAs(dir_ / "b" / "out", true);
    }
    EXPECT_EQ(Slurp(dir_ / "b" / "out"), bytes) << copy;
    EXPECT_TRUE(Listing(dir_ / "a").empty());
    EXPECT_EQ(Listing(dir_ / "b"), std::set<std::string>{"out"});
    {
      auto out = OutputFile::InFolder(dir_ / "a");
      out->WriteAt(0, bytes.data(), 10);
      EXPECT_THROW(out->PublishAs(dir_ / "b" / "out", false), FileError);  // exists
    }
    EXPECT_EQ(Slurp(dir_ / "b" / "out"), bytes);
    EXPECT_TRUE(Listing(dir_ / "a").empty());
  }
  detail::PublishByCopyForTesting(false);
}

}  // namespace
}  // namespace lumenwick::stream
