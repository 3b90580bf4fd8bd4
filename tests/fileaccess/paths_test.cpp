#include "lumenwick/fileaccess/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../support/without_root.h"

namespace lumenwick::fileaccess {
namespace {

namespace fs = std::filesystem;

using test_support::WithoutRoot;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumenwick-paths.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Write("Data.TXT", "abc");
    Write("empty", "");
    fs::create_directories(root_ + "/Mixed/Inner");
    Write("Mixed/Inner/File.Txt", "x");
    fs::create_directories(root_ + "/文書");
    Write("文書/Ärger.txt", "x");
    Write("dup.txt", "1");
    Write("DUP.txt", "2");
    // Every spelling of two words: whatever order the folder lists them in,
    // it is hardly byte order for both.
    for (std::string word : {"case", "word"}) {
      for (int mask = 15; mask >= 0; --mask) {
        for (int k = 0; k < 4; ++k) {
          word[k] = static_cast<char>((mask >> k & 1) ? std::toupper(word[k]) : std::tolower(word[k]));
        }
        Write(word + ".txt", "x");
      }
    }
    fs::create_directories(root_ + "/Thing");  // same name as a file but for case
    Write("thing", "x");
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    Write("locked", "x");
    fs::permissions(root_ + "/locked", fs::perms::none);
    Write("open", "x");
    fs::permissions(root_ + "/open", fs::perms::all);
    fs::create_symlink(root_ + "/Mixed", root_ + "/link");
  }
  void TearDown() override {
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
    fs::permissions(root_ + "/locked", fs::perms::owner_all);
    fs::permissions(root_ + "/Mixed", fs::perms::owner_all);
    fs::remove_all(root_);
  }
  void Write(const std::string& rel, const std::string& content) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
  fs::path old_cwd_;
};

TEST_F(PathsTest, FileExistsOnlyForReadableRegularFiles) {
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {P("Data.TXT"), true}, {P("empty"), true},    {P("link/Inner/File.Txt"), true},
      {P("Mixed"), false},   {P("fifo"), false},  // must come back at once, not wait for a writer
      {"/dev/null", false},  {P("missing"), false}, {P("Data.TXT/"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.expected) << c.path;
}

TEST_F(PathsTest, FileExistsFalseForUnreadableFile) {
  EXPECT_FALSE(WithoutRoot([&] { return FileExists(P("locked")); }));
  // The counterpart in the same folder: it shows that the refusal above comes from the mode of the
  // file and not from the way to it.
  EXPECT_TRUE(WithoutRoot([&] { return FileExists(P("open")); }));
}

TEST_F(PathsTest, GetLpathSpellsComponentsAsStored) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {P("Data.TXT"), P("Data.TXT")},
      {P("data.txt"), P("Data.TXT")},
      {P("mixed/INNER/file.txt"), P("Mixed/Inner/File.Txt")},
      {P("文書/äRGER.TXT"), P("文書/Ärger.txt")},
      {P("./Mixed//Inner/../../empty"), P("empty")},
      {P("LINK/inner/FILE.txt"), P("link/Inner/File.Txt")},  // the link keeps its own name
      {P("dup.txt"), P("dup.txt")},                          // an exact name wins
      {P("Dup.txt"), P("DUP.txt")},                          // else the first in byte order
      {P("CaSe.TXT"), P("CASE.txt")},
      {P("wOrD.TXT"), P("WORD.txt")},
      {P("THING"), P("thing")},                              // the folder "Thing" is no file
      {P("Mixed"), ""},
      {P("Mixed/.."), ""},  // a folder, however it is named
      {P("Mixed/Inner/.."), ""},
      {P("fifo"), ""},
      {P("missing.txt"), ""},
      {P("nofolder/Data.TXT"), ""},
      {P("Data.TXT/"), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLpath(c.path), c.expected) << c.path;
}

TEST_F(PathsTest, GetLpathMakesRelativePathsAbsolute) {
  old_cwd_ = fs::current_path();
  fs::current_path(P("Mixed"));
  EXPECT_EQ(GetLpath("inner/file.txt"), P("Mixed/Inner/File.Txt"));
  EXPECT_EQ(GetLpath("../DATA.txt"), P("Data.TXT"));
}

TEST_F(PathsTest, GetLpathKeepsExactNamesInFoldersItCannotList) {
  // Nobody may list it, its owner included: the check runs as whoever runs
  // the tests when that is not root.
  fs::permissions(P("Mixed"),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  // Inner stays listable, so the checks below differ just in which folder would have to be
  // searched.
  fs::permissions(P("Mixed/Inner"), fs::perms::all);
  fs::permissions(P("Mixed/Inner/File.Txt"), fs::perms::all);
  EXPECT_TRUE(WithoutRoot(
      [&] { return GetLpath(P("Mixed/Inner/File.Txt")) == P("Mixed/Inner/File.Txt"); }));
  // "inner" is not an exact name, and finding "Inner" would take a listing of Mixed, so there is
  // no result.
  EXPECT_TRUE(WithoutRoot([&] { return GetLpath(P("Mixed/inner/File.Txt")).empty(); }));
  // "Inner" is exact and passes through Mixed unlisted; "file.txt" is then matched by listing
  // Inner.
  EXPECT_TRUE(WithoutRoot(
      [&] { return GetLpath(P("Mixed/Inner/file.txt")) == P("Mixed/Inner/File.Txt"); }));
}

}  // namespace
}  // namespace lumenwick::fileaccess
