#include "lumenwick/stream/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "../support/files.h"
#include "../support/output_file.h"
#include "../support/without_root.h"
#include "gtest/gtest.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Listing;
using test::Put;
using test::Slurp;

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>((k * 131 + seed) >> 3);
  return b;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::path(::testing::TempDir()) / "lw_file_io_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

class FileIoTest : public TempDirTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks O_TMPFILE (true) or the named temporary fallback.
  void SetUp() override {
    TempDirTest::SetUp();
    detail::NoUnnamedFilesForTesting(!GetParam());
  }
  void TearDown() override {
    detail::NoUnnamedFilesForTesting(false);
    TempDirTest::TearDown();
  }
  void Write(const fs::path& p, const Bytes& b, bool replace = true, StopRequested stop = {},
             PhaseReport report = {}) {
    test::WriteOutput(p, b, replace, std::move(stop), std::move(report));
  }
  // Writes in a child whose file size limit is `limit` bytes: true when the
  // write failed with EFBIG rather than reporting success or another error.
  bool WriteFailsWithEfbig(const fs::path& p, const Bytes& b, rlim_t limit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      struct rlimit lim = {limit, limit};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(90);
      try {
        Write(p, b);
      } catch (const FileError& e) {
        ::_exit(e.error_number() == EFBIG ? 0 : 91);
      }
      ::_exit(92);  // reported success
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
};

INSTANTIATE_TEST_SUITE_P(TempKinds, FileIoTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TmpFile" : "NamedTemp"; });

TEST_P(FileIoTest, WritesThenReplacesWithExactBytes) {
  const fs::path out = dir_ / "out.bin";
  const Bytes big = Pattern(200'003, 1);
  const Bytes small = Pattern(5, 2);
  Write(out, big);
  EXPECT_EQ(test::ReadSource(out), big);
  Write(out, small);  // a shorter file leaves no tail of the longer one
  EXPECT_EQ(Slurp(out), small);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"out.bin"});
}

TEST_P(FileIoTest, ReplacedFileKeepsPermissionBitsNewFileFollowsUmask) {
  const fs::path old_file = dir_ / "old";
  Put(old_file, Pattern(10, 3));
  ASSERT_EQ(::chmod(old_file.c_str(), 0604), 0);
  Write(old_file, Pattern(20, 4));
  EXPECT_EQ(ModeOf(old_file), 0604u);

  const mode_t saved = ::umask(027);
  Write(dir_ / "new", Pattern(20, 5));
  ::umask(saved);
  EXPECT_EQ(ModeOf(dir_ / "new"), 0640u);
}

// A write cut short by the file size limit (EFBIG part-way through): the old
// file keeps its content and the folder holds nothing else afterwards.
TEST_P(FileIoTest, WriteCutShortLeavesOldFileAndNoStray) {
  const fs::path out = dir_ / "victim";
  const Bytes old_bytes = Pattern(3000, 6);
  Put(out, old_bytes);
  EXPECT_TRUE(WriteFailsWithEfbig(out, Pattern(100'000, 7), 8192));
  EXPECT_EQ(Slurp(out), old_bytes);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"victim"});
}

// Large outputs take another way to the disk: exact bytes at sizes off the
// block size, and a size limit part-way (not on a block boundary) fails as
// for small ones.
TEST_P(FileIoTest, LargeWritesExactAndCutShortLikeSmallOnes) {
  const fs::path out = dir_ / "large";
  const std::size_t sizes[] = {(std::size_t{8} << 20) + 4097 + 3, (std::size_t{12} << 20) + 1};
  for (const std::size_t size : sizes) {
    const Bytes bytes = Pattern(size, static_cast<unsigned>(size));
    Write(out, bytes);
    EXPECT_TRUE(Slurp(out) == bytes) << size;
  }
  const Bytes old_bytes = Slurp(out);
  EXPECT_TRUE(
      WriteFailsWithEfbig(out, Pattern(std::size_t{10} << 20, 8), (rlim_t{9} << 20) + 1000));
  EXPECT_TRUE(Slurp(out) == old_bytes);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"large"});
}

// A progress display hears the flush before it begins, while the output has
// no name yet (the stream reports the writes itself).
TEST_P(FileIoTest, WriteReportsItsPhasesInOrder) {
  struct Call {
    Phase phase;
    std::uint64_t done, total;
    bool named;  // the output already had its name
    bool operator==(const Call&) const = default;
  };
  const fs::path out = dir_ / "reported";
  const Bytes bytes = Pattern(100'000, 3);
  std::vector<Call> calls;
  const PhaseReport report = [&](Phase phase, std::uint64_t done, std::uint64_t total) {
    calls.push_back({phase, done, total, fs::exists(out)});
  };
  Write(out, bytes, /*replace=*/true, {}, report);
  const std::vector<Call> want = {{Phase::kFlush, 0, 0, false}};
  EXPECT_TRUE(calls == want);
  EXPECT_TRUE(Slurp(out) == bytes);
}

TEST_P(FileIoTest, SymlinkKeepsLinkAndReplacesItsTarget) {
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "data";
  Put(target, Pattern(10, 8));
  fs::create_symlink("real/data", dir_ / "link");
  const Bytes fresh = Pattern(33, 9);
  Write(dir_ / "link", fresh);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(Slurp(target), fresh);
  EXPECT_EQ(Listing(dir_ / "real"), std::set<std::string>{"data"});

  fs::create_symlink("nowhere", dir_ / "dangling");
  EXPECT_THROW(Write(dir_ / "dangling", fresh), FileError);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_P(FileIoTest, RefusesNonRegularOutputAndBadFolders) {
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  Put(dir_ / "plain", Pattern(4, 10));
  struct Case {
    fs::path path;
    int error_number;
  };
  const Case cases[] = {
      {dir_ / "sub", EISDIR},
      {dir_ / "fifo", EINVAL},
      {dir_ / "missing" / "out", ENOENT},
      {dir_ / "plain" / "out", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Write(c.path, Pattern(4, 11));
      ADD_FAILURE() << "no FileError";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error_number(), c.error_number);
      EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"sub", "fifo", "plain"}));
}

TEST_P(FileIoTest, UnwritableFolder) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  Put(locked / "old", Pattern(7, 12));
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  EXPECT_TRUE(test_support::WithoutRoot([&] {
    try {
      Write(locked / "old", Pattern(9, 13));
      return false;
    } catch (const FileError& e) {
      return e.error_number() == EACCES;
    }
  })) << "no FileError with EACCES";
  EXPECT_EQ(Slurp(locked / "old"), Pattern(7, 12));
  EXPECT_EQ(Listing(locked), std::set<std::string>{"old"});
}

// A run over many outputs walks each folder once: a folder swapped for a
// link during the run does not redirect the outputs after the first.
TEST_P(FileIoTest, OutputsOfOneRunStayInTheFolderFirstWalked) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "elsewhere");
  WalkedFolders folders;
  const auto write = [&](const fs::path& p, const Bytes& b, bool replace) {
    OutputFile out(p, replace, {}, {}, &folders);
    out.WriteAt(0, b.data(), b.size());
    out.Publish();
  };
  const mode_t saved = ::umask(027);
  write(dir_ / "a" / "x", Pattern(9, 30), false);
  fs::rename(dir_ / "a", dir_ / "b");
  fs::create_directory_symlink("elsewhere", dir_ / "a");
  write(dir_ / "a" / "y", Pattern(9, 31), false);
  ::umask(saved);
  EXPECT_EQ(Slurp(dir_ / "b" / "y"), Pattern(9, 31));
  EXPECT_EQ(ModeOf(dir_ / "b" / "y"), 0640u);
  EXPECT_EQ(Listing(dir_ / "elsewhere"), std::set<std::string>{});
  try {
    write(dir_ / "a" / "x", Pattern(9, 32), false);
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_EQ(e.error_number(), EEXIST);
  }
  EXPECT_EQ(Slurp(dir_ / "b" / "x"), Pattern(9, 30));
}

// The folders held for a run stay few: a tree of more folders than the
// process may open descriptors still gets every output.
TEST_P(FileIoTest, OutputsOfOneRunIntoMoreFoldersThanDescriptors) {
  constexpr int kFolders = 100;
  for (int k = 0; k < kFolders; ++k) fs::create_directory(dir_ / std::to_string(k));
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit lim = {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(90);
    WalkedFolders folders;
    const Bytes b = Pattern(3, 33);
    try {
      for (int k = 0; k < kFolders; ++k) {
        OutputFile out(dir_ / std::to_string(k) / "x", false, {}, {}, &folders);
        out.WriteAt(0, b.data(), b.size());
        out.Publish();
      }
    } catch (const FileError&) {
      ::_exit(91);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Slurp(dir_ / std::to_string(kFolders - 1) / "x"), Pattern(3, 33));
}

TEST_P(FileIoTest, NewOnlyRefusesAnExistingName) {
  const fs::path out = dir_ / "out";
  Write(out, Pattern(6, 14), /*replace=*/false);
  EXPECT_EQ(Slurp(out), Pattern(6, 14));
  try {
    Write(out, Pattern(8, 15), false);
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_EQ(e.error_number(), EEXIST);
  }
  EXPECT_EQ(Slurp(out), Pattern(6, 14));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"out"});
}

// ---- Shared folders and the temporary file ----

constexpr uid_t kNobody = 65534;  // the user WithoutRoot becomes
constexpr uid_t kOther = 4242;    // a third user, neither root nor nobody

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner OwnerOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The mode of the one file this process holds open in `dir` (the temporary
// file of a write in progress, named or not).
std::optional<mode_t> OpenTempMode(const fs::path& dir) {
  std::optional<mode_t> found;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string to = fs::read_symlink(e.path(), ec).string();
    if (ec || to.rfind(dir.string() + "/", 0) != 0) continue;
    struct stat st;
    const int fd = std::stoi(e.path().filename().string());
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) found = st.st_mode & 07777;
  }
  return found;
}

// The temporary file is 0600 for the whole write, whatever the umask, and
// the published file has its final mode.
TEST_P(FileIoTest, TemporaryFileIsPrivateUntilPublished) {
  Put(dir_ / "old", Pattern(10, 20));
  ASSERT_EQ(::chmod((dir_ / "old").c_str(), 0644), 0);
  const mode_t saved = ::umask(0);
  for (const char* name : {"old", "new"}) {
    SCOPED_TRACE(name);
    std::vector<mode_t> seen;
    Write(dir_ / name, Pattern(5000, 21), true, [&] {
      if (auto m = OpenTempMode(dir_)) seen.push_back(*m);
      return false;
    });
    EXPECT_EQ(seen.size(), 1u);  // asked before the name
    for (const mode_t m : seen) EXPECT_EQ(m, 0600u);
  }
  ::umask(saved);
  EXPECT_EQ(ModeOf(dir_ / "old"), 0644u);
  EXPECT_EQ(ModeOf(dir_ / "new"), 0666u);
}

// The hidden name keeps at most 200 bytes of the output's name, cut where a
// character starts: a name of 199 letters and one three-byte character
// keeps the letters only; one of 197 letters keeps the character too.
TEST(TemporaryName, KeepsWholeCharactersOfTheName) {
  std::string templ = (fs::path(::testing::TempDir()) / "lw_temp_name_XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  detail::NoUnnamedFilesForTesting(true);
  const std::string kanji = "\xe6\x97\xa5";
  for (const std::size_t letters : {std::size_t{199}, std::size_t{197}}) {
    SCOPED_TRACE(letters);
    const std::string name = std::string(letters, 'a') + kanji;
    const std::string kept = letters + kanji.size() <= 200 ? name : std::string(letters, 'a');
    std::string hidden;
    test::WriteOutput(dir / name, Pattern(10, 1), true, [&] {
      // The earlier round's output is there too: only a hidden name counts.
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != name && n.front() == '.') hidden = n;
      }
      return false;
    });
    EXPECT_EQ(hidden.rfind("." + kept + ".lwtmp-", 0), 0u) << hidden;
    EXPECT_EQ(hidden.size(), 1 + kept.size() + 7 + 12) << hidden;
  }
  detail::NoUnnamedFilesForTesting(false);
  fs::remove_all(dir);
}

class SharedFolderTest : public TempDirTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    TempDirTest::SetUp();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    if (::geteuid() != 0) return;
    ::umask(saved_umask_);
    TempDirTest::TearDown();
  }
  fs::path Folder(const char* name, mode_t mode) {
    const fs::path p = dir_ / name;
    fs::create_directory(p);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
  static void Link(const std::string& text, const fs::path& at, uid_t owner) {
    fs::create_symlink(text, at);
    EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0);
  }
  mode_t saved_umask_ = 0;
};

// A link at the output is followed only where the kernel follows links: in
// a sticky folder everyone may write to, only a link of the writer's own or
// of the folder's owner. Every hop of a chain is held to it; a relative
// link is taken from the folder holding it.
TEST_F(SharedFolderTest, LinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  const fs::path shared = Folder("shared", 01777);  // root's, like /tmp
  const fs::path open = Folder("open", 0777);       // no sticky bit
  const fs::path dest = Folder("dest", 0777);
  Link((dest / "a").string(), shared / "by_writer", kNobody);
  Link((dest / "b").string(), shared / "by_folder_owner", 0);
  Link((dest / "c").string(), shared / "by_other", kOther);
  Link("by_other", shared / "chain_to_other", 0);
  Link("../open/other_in_open", shared / "chain_via_open", kNobody);
  Link("../dest/d", open / "other_in_open", kOther);
  Link("../dest/e", shared / "relative", 0);
  const fs::path sub = Folder("shared/sub", 0777);
  Link("../../dest/f", sub / "relative_in_sub", kOther);  // from shared/sub

  struct Case {
    const char* link;
    uid_t writer;
    const char* gets;  // in dest; nullptr: refused with EACCES
  };
  const Case cases[] = {
      {"by_writer", kNobody, "a"},      {"by_folder_owner", kNobody, "b"},
      {"by_other", kNobody, nullptr},   {"by_other", 0, nullptr},
      {"by_writer", 0, nullptr},        {"chain_to_other", kNobody, nullptr},
      {"chain_via_open", kNobody, "d"}, {"relative", kNobody, "e"},
      {"sub/relative_in_sub", 0, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " written by " + std::to_string(c.writer));
    for (const char* f : {"a", "b", "c", "d", "e", "f"}) Put(dest / f, Pattern(4, 22));
    const fs::path out = shared / c.link;
    const Bytes fresh = Pattern(30, 23);
    const auto write = [&] {
      try {
        test::WriteOutput(out, fresh);
        return c.gets != nullptr;
      } catch (const FileError& e) {
        const std::string what = e.what();
        return c.gets == nullptr && e.error_number() == EACCES &&
               what.find("another user") != std::string::npos;
      }
    };
    EXPECT_TRUE(c.writer == 0 ? write() : test_support::WithoutRoot(write));
    for (const char* f : {"a", "b", "c", "d", "e", "f"}) {
      const bool got = c.gets && std::string(c.gets) == f;
      EXPECT_EQ(Slurp(dest / f), got ? fresh : Pattern(4, 22)) << f;
    }
    EXPECT_TRUE(fs::is_symlink(out));
  }
  EXPECT_EQ(Listing(dest), (std::set<std::string>{"a", "b", "c", "d", "e", "f"}));
}

// The same rule holds for every link among the folders of the output's
// path, whatever the kernel's own setting for them: another user's link to
// a folder, in a sticky folder everyone may write to, is not followed.
TEST_F(SharedFolderTest, FolderLinkOfAnotherUserInAStickyFolderIsNotFollowed) {
  const fs::path shared = Folder("shared", 01777);  // root's, like /tmp
  const fs::path open = Folder("open", 0777);       // no sticky bit
  const fs::path dest = Folder("dest", 0777);
  Link(dest.string(), shared / "by_writer", kNobody);
  Link(dest.string(), shared / "by_folder_owner", 0);
  Link(dest.string(), shared / "by_other", kOther);
  Link("by_other", shared / "chain_to_other", 0);
  Link("../open/other_in_open", shared / "chain_via_open", kNobody);
  Link("../dest", open / "other_in_open", kOther);
  Link("../shared/by_other/", open / "into_shared", kOther);
  Link("by_other/f", shared / "file_via_other", 0);  // the output's own link, then a folder's
  struct Case {
    const char* path;  // below the test's folder
    uid_t writer;
    const char* refused;  // the end of the link the message names; nullptr: followed
  };
  const Case cases[] = {
      {"shared/by_writer/f", kNobody, nullptr},
      {"shared/by_folder_owner/f", kNobody, nullptr},
      {"shared/by_other/f", kNobody, "shared/by_other"},
      {"shared/by_other/f", 0, "shared/by_other"},
      {"shared/by_writer/f", 0, "shared/by_writer"},
      {"shared/chain_to_other/f", kNobody, "shared/by_other"},
      {"shared/chain_via_open/f", kNobody, nullptr},
      {"open/other_in_open/f", 0, nullptr},
      {"open/into_shared/f", 0, "shared/by_other"},
      {"shared/by_other/../dest/f", 0, "shared/by_other"},
      {"shared/file_via_other", 0, "shared/by_other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " written by " + std::to_string(c.writer));
    fs::remove(dest / "f");
    const fs::path out = dir_ / c.path;
    const Bytes fresh = Pattern(30, 24);
    const auto write = [&] {
      try {
        OutputFile file(out, /*replace=*/true);
        file.WriteAt(0, fresh.data(), fresh.size());
        file.Publish();
        return c.refused == nullptr;
      } catch (const FileError& e) {
        const std::string what = e.what();
        return c.refused != nullptr && e.error_number() == EACCES &&
               what.find(std::string(c.refused) + "' belongs to another user") !=
                   std::string::npos;
      }
    };
    EXPECT_TRUE(c.writer == 0 ? write() : test_support::WithoutRoot(write));
    EXPECT_EQ(fs::exists(dest / "f"), c.refused == nullptr);
  }
}

// A replaced file keeps its mode and group only when it is the writer's own;
// anyone else's is replaced by the writer's file with the mode of a new one,
// and no file is given to another user.
TEST_F(SharedFolderTest, ReplacedFileOfAnotherUserBecomesTheWritersWithANewFilesMode) {
  const fs::path folder = Folder("folder", 0777);
  struct Case {
    Owner old;
    uid_t writer;
    Owner want;
  };
  const Case cases[] = {
      {{kOther, kOther, 0666}, 0, {0, 0, 0644}},
      {{kOther, kOther, 0666}, kNobody, {kNobody, kNobody, 0644}},
      {{0, kOther, 0640}, 0, {0, kOther, 0640}},
      {{kNobody, kNobody, 0604}, kNobody, {kNobody, kNobody, 0604}},
      {{kNobody, kOther, 0660}, kNobody, {kNobody, kNobody, 0640}},  // group not allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.old.uid) + ":" + std::to_string(c.old.gid) + " written by " +
                 std::to_string(c.writer));
    const fs::path out = folder / "out";
    Put(out, Pattern(8, 24));
    ASSERT_EQ(::chown(out.c_str(), c.old.uid, c.old.gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.old.mode), 0);
    const auto write = [&] {
      test::WriteOutput(out, Pattern(40, 25));
      return true;
    };
    ASSERT_TRUE(c.writer == 0 ? write() : test_support::WithoutRoot(write));
    EXPECT_EQ(Slurp(out), Pattern(40, 25));
    const Owner got = OwnerOf(out);
    EXPECT_EQ(got.uid, c.want.uid);
    EXPECT_EQ(got.gid, c.want.gid);
    EXPECT_EQ(got.mode, c.want.mode);
  }
}

// A signal that ends the program during the write removes the temporary
// file first and still ends it with that signal; an ignored SIGHUP (nohup)
// stays ignored and the write completes.
TEST_P(FileIoTest, EndingSignalDuringTheWriteRemovesTheTemporaryFile) {
  const fs::path out = dir_ / "out";
  Put(out, Pattern(16, 26));
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, -SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Whatever the test was started with (a shell's `trap '' INT`, say).
      ::signal(sig < 0 ? -sig : sig, sig < 0 ? SIG_IGN : SIG_DFL);
      int asked = 0;
      try {
        Write(out, Pattern(5000, 27), true, [&] {
          if (++asked == 1) ::raise(sig < 0 ? -sig : sig);
          return false;
        });
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (sig > 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(Slurp(out), Pattern(16, 26));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(Slurp(out), Pattern(5000, 27));
    }
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"out"});
  }
}

using FileSourceTest = TempDirTest;

TEST_F(FileSourceTest, RefusesWhatIsNotANonEmptyRegularFile) {
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // no writer: must not hang
  Put(dir_ / "empty", Bytes{});
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un at = {};
  at.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof at.sun_path);
  std::memcpy(at.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  struct Case {
    const char* name;
    int error_number;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", ENOENT, "No such file"},
      {"sub", EISDIR, "Is a directory"},
      {"fifo", EINVAL, "FIFO"},
      {"sock", EINVAL, "(a socket)"},
      {"empty", 0, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      test::ReadSource(dir_ / c.name);
      ADD_FAILURE() << "no FileError";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error_number(), c.error_number);
      const std::string what = e.what();
      EXPECT_NE(what.find((dir_ / c.name).string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
  ::close(sock);
}

TEST_F(FileSourceTest, Unreadable) {
  Put(dir_ / "secret", Pattern(5, 16));
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir_ / "secret").c_str(), 0), 0);
  EXPECT_TRUE(test_support::WithoutRoot([&] {
    try {
      test::ReadSource(dir_ / "secret");
      return false;
    } catch (const FileError& e) {
      return e.error_number() == EACCES;
    }
  })) << "no FileError with EACCES";
}

TEST_F(FileSourceTest, ReadsExactBytesSmallAndLarge) {
  // Large files get their buffer prepared on several threads.
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4097}, std::size_t{8} << 20, (std::size_t{9} << 20) + 5}) {
    SCOPED_TRACE(size);
    const Bytes want = Pattern(size, static_cast<unsigned>(size));
    Put(dir_ / "in", want);
    const Bytes got = test::ReadSource(dir_ / "in");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
}  // namespace lumenwick::stream
