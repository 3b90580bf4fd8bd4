// The walk by folder descriptors with a folder or file swapped at one precise
// step (the walk's test hook): each guard is tried alone, since any one of
// them left out must let a swap through that the others do not see.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/files.h"
#include "gtest/gtest.h"
#include "lumenwick/cli/output_tree.h"
#include "lumenwick/cli/walk.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::cli {
namespace {

namespace fs = std::filesystem;
using test::Put;
using test::Slurp;

// What the hook does, once, at the step and name it waits for.
struct Swap {
  std::string step, name;
  std::function<void()> act;
};
Swap* g_swap = nullptr;

void OnStep(const char* step, const std::string& name) {
  if (g_swap && g_swap->step == step && g_swap->name == name) {
    Swap* s = g_swap;
    g_swap = nullptr;
    s->act();
  }
}

class WalkSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    fs::create_directories(dir_ / "root/sub");
    fs::create_directories(dir_ / "outside");
    Put(dir_ / "root/sub/f", std::string("inside"));
    Put(dir_ / "outside/f", std::string("outside"));
    detail::OnWalkStepForTesting(OnStep);
  }
  void TearDown() override {
    detail::OnWalkStepForTesting(nullptr);
    g_swap = nullptr;
    fs::remove_all(dir_);
  }
  fs::path P(const std::string& name) const { return dir_ / name; }
  std::string Root() const { return P("root").string(); }
  // root/sub moved aside to root/sub.real, and `put` made at root/sub.
  std::function<void()> SubBecomes(std::function<void()> put) {
    return [this, put] {
      fs::rename(P("root/sub"), P("root/sub.real"));
      put();
    };
  }
  const FolderWalk::Listed* Find(const std::vector<FolderWalk::Listed>& all,
                                 const std::string& relative) {
    for (const auto& e : all) {
      if (e.relative == relative) return &e;
    }
    return nullptr;
  }

  fs::path dir_;
};

// While listing: the folder is found a folder, then swapped before it is
// opened. Never listed through, each guard alone: no link followed (even one
// back to the very folder listed), and a folder moved in is not the one
// listed.
TEST_F(WalkSwapTest, AFolderSwappedJustBeforeItIsOpenedIsNotListedThrough) {
  struct Case {
    const char* what;
    std::function<void()> put;
  };
  const Case cases[] = {
      {"a link to a folder outside",
       [this] { fs::create_directory_symlink(P("outside"), P("root/sub")); }},
      {"a folder moved in from outside", [this] { fs::rename(P("outside"), P("root/sub")); }},
      {"a link to the folder listed", [this] { fs::create_directory_symlink("sub.real", P("root/sub")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    SetUp();
    Swap swap{"folder", "sub", SubBecomes(c.put)};
    g_swap = &swap;
    FolderWalk walk;
    std::vector<FolderWalk::Listed> entries;
    std::vector<FolderWalk::Problem> problems;
    std::string error;
    ASSERT_TRUE(walk.Walk(Root(), entries, problems, error)) << error;
    EXPECT_EQ(g_swap, nullptr) << "the hook never came";
    EXPECT_EQ(Find(entries, "sub/f"), nullptr);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].relative, "sub");
    EXPECT_EQ(problems[0].words, "it changed while the run walked it");
  }
}

// Opening a listed file later: the folder, let go after the listing, is
// opened anew and must be the one listed, even when the folder moved in
// holds the very file (a hard link); and the file must be the one listed.
TEST_F(WalkSwapTest, AnInputSwappedJustBeforeItIsOpenedIsRefused) {
  struct Case {
    const char* what;
    const char* step;
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"its folder for one holding the same file", "again", "sub",
       SubBecomes([this] {
         fs::create_directory(P("other"));
         fs::create_hard_link(P("root/sub.real/f"), P("other/f"));
         fs::rename(P("other"), P("root/sub"));
       })},
      {"its folder for a link outside", "again", "sub",
       SubBecomes([this] { fs::create_directory_symlink(P("outside"), P("root/sub")); })},
      {"the file for another", "file", "f",
       [this] { fs::rename(P("outside/f"), P("root/sub/f")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    SetUp();
    FolderWalk walk;
    std::vector<FolderWalk::Listed> entries;
    std::vector<FolderWalk::Problem> problems;
    std::string error;
    ASSERT_TRUE(walk.Walk(Root(), entries, problems, error)) << error;
    const FolderWalk::Listed* f = Find(entries, "sub/f");
    ASSERT_NE(f, nullptr);
    Swap swap{c.step, c.name, c.act};
    g_swap = &swap;
    std::string why;
    EXPECT_EQ(walk.Open(*f, "root/sub/f", why), nullptr);
    EXPECT_EQ(g_swap, nullptr) << "the hook never came";
    EXPECT_EQ(why, "cannot read 'root/sub/f': it changed while the run walked it");
  }
}

// In place: once the input is open, the output is made and named in its
// folder as walked; the folder's path swapped for a link outside meanwhile
// changes nothing of that, and nothing outside is written.
TEST_F(WalkSwapTest, AnInPlaceOutputStaysInTheFolderWalked) {
  FolderWalk walk;
  std::vector<FolderWalk::Listed> entries;
  std::vector<FolderWalk::Problem> problems;
  std::string error;
  ASSERT_TRUE(walk.Walk(Root(), entries, problems, error)) << error;
  const FolderWalk::Listed* f = Find(entries, "sub/f");
  ASSERT_NE(f, nullptr);
  std::string why;
  const auto input = walk.Open(*f, "root/sub/f", why);
  ASSERT_NE(input, nullptr) << why;
  SubBecomes([this] { fs::create_directory_symlink(P("outside"), P("root/sub")); })();
  const auto out = walk.InPlaceOutput(*f, "root/sub/f", *input, {}, {});
  const std::string text = "new content";
  out->WriteAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  out->Publish();
  const auto got = Slurp(P("root/sub.real/f"));
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
  const auto kept = Slurp(P("outside/f"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "outside");
  EXPECT_EQ(test::Listing(P("outside")), std::set<std::string>{"f"});
  EXPECT_EQ(test::Listing(P("root/sub.real")), std::set<std::string>{"f"});
}

// The file read replaced within its folder after the open: the in-place
// output refuses it rather than replacing the newer file.
TEST_F(WalkSwapTest, AnInPlaceOutputReplacesOnlyTheFileRead) {
  FolderWalk walk;
  std::vector<FolderWalk::Listed> entries;
  std::vector<FolderWalk::Problem> problems;
  std::string error;
  ASSERT_TRUE(walk.Walk(Root(), entries, problems, error)) << error;
  const FolderWalk::Listed* f = Find(entries, "sub/f");
  ASSERT_NE(f, nullptr);
  std::string why;
  const auto input = walk.Open(*f, "root/sub/f", why);
  ASSERT_NE(input, nullptr) << why;
  fs::rename(P("outside/f"), P("root/sub/f"));
  try {
    (void)walk.InPlaceOutput(*f, "root/sub/f", *input, {}, {});
    ADD_FAILURE() << "made";
  } catch (const stream::FileError& e) {
    EXPECT_EQ(e.error_number(), EAGAIN) << e.what();
  }
  const auto kept = Slurp(P("root/sub/f"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "outside");
}

// Writes `text` as the output at `relative` below the tree's DIR.
void WriteOutput(OutputTree& tree, const std::string& relative, const std::string& text) {
  const auto out = tree.Output(relative, "out/" + relative, false, {}, {}, nullptr);
  out->WriteAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  out->Publish();
}

// -O DIR: a folder below DIR swapped for a link (or for another folder, once
// it was opened) at the step before it is made or opened anew: the output
// goes nowhere, and nothing is written outside DIR. The folders that come
// between are more than the tree keeps open, so "sub" is opened anew.
TEST_F(WalkSwapTest, AnOutputFolderSwappedBelowDirIsNotFollowed) {
  struct Case {
    const char* what;
    const char* step;
    bool made_before;  // out/sub holds an output before the swap
    std::function<void()> act;
    bool a_link;  // said to be a link, else to have changed
  };
  const auto away = [this] { fs::rename(P("out/sub"), P("out/sub.real")); };
  const Case cases[] = {
      {"a link before it is made", "output folder", false,
       [this] { fs::create_directory_symlink(P("outside"), P("out/sub")); },
       true},
      {"a link before it is opened again", "output again", true,
       [this, away] {
         away();
         fs::create_directory_symlink(P("outside"), P("out/sub"));
       },
       false},
      {"a link to itself before it is opened again", "output again", true,
       [this, away] {
         away();
         fs::create_directory_symlink("sub.real", P("out/sub"));
       },
       false},
      {"a folder moved in before it is opened again", "output again", true,
       [this, away] {
         away();
         fs::rename(P("outside"), P("out/sub"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    SetUp();
    const auto outside = test::Listing(P("outside"));
    {
      OutputTree tree(P("out").string());
      if (c.made_before) WriteOutput(tree, "sub/first", "1");
      for (int k = 0; k < 9; ++k) WriteOutput(tree, "d" + std::to_string(k) + "/f", "2");
      Swap swap{c.step, "sub", c.act};
      g_swap = &swap;
      try {
        WriteOutput(tree, "sub/g", "secret");
        ADD_FAILURE() << "written";
      } catch (const stream::FileError& e) {
        const std::string sub = "'" + P("out/sub").string() + "'";
        EXPECT_EQ(std::string(e.what()),
                  "cannot write 'out/sub/g': " +
                      (c.a_link ? "the folder " + sub + " is a symbolic link, not followed"
                                : "its folder " + sub + " changed while the run wrote in it"));
      }
      EXPECT_EQ(g_swap, nullptr) << "the hook never came";
      // The other folders are not touched by it.
      WriteOutput(tree, "d0/g", "3");
    }
    EXPECT_TRUE(fs::exists(P("out/d0/g")));
    const fs::path moved_in = fs::is_directory(fs::symlink_status(P("out/sub"))) ? P("out/sub")
                                                                                 : P("outside");
    EXPECT_EQ(test::Listing(moved_in), outside);
  }
}

// Any depth: every folder is made and opened by its name alone, so a path
// far longer than the system takes is no obstacle; a folder that cannot be
// made (a file has its name) fails only its own outputs.
TEST_F(WalkSwapTest, OutputsGoAnyDepthAndABadFolderFailsOnlyItsOwn) {
  std::string deep;
  for (int k = 0; k < 30; ++k) deep += std::string(200, static_cast<char>('a' + k % 26)) + "/";
  ASSERT_GT(deep.size(), 4096u);
  fs::create_directory(P("out"));
  Put(P("out/blocked"), std::string("a file"));
  OutputTree tree(P("out").string());
  WriteOutput(tree, deep + "f", "deep");
  try {
    WriteOutput(tree, "blocked/f", "x");
    ADD_FAILURE() << "written";
  } catch (const stream::FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write 'out/blocked/f': cannot make the folder '" + P("out/blocked").string() +
                  "': Not a directory");
  }
  WriteOutput(tree, "fine/f", "fine");
  EXPECT_TRUE(fs::exists(P("out/fine/f")));
  // Read back one folder at a time.
  int at = ::open(P("out").c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t start = 0; start < deep.size();) {
    const std::size_t end = deep.find('/', start);
    const int next = ::openat(at, deep.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
    start = end + 1;
  }
  const int f = ::openat(at, "f", O_RDONLY);
  char got[8] = {};
  EXPECT_EQ(::read(f, got, sizeof got), 4);
  EXPECT_EQ(std::string(got), "deep");
  ::close(f);
  ::close(at);
}

}  // namespace
}  // namespace lumenwick::cli
