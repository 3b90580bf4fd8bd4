#include "lumenwick/ui/cipher_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "../support/stream_bytes.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/text.h"
#include "lumenwick/ui/result_place.h"
#include "recording_view.h"

#ifndef _WIN32
#include "../support/without_root.h"
#endif

namespace lumenwick::ui {
namespace {

namespace fs = std::filesystem;
using stream::PathFromUtf8;
using stream::PathToUtf8;
using ::testing::ElementsAre;
using testing::RecordingView;

using Bytes = std::vector<std::uint8_t>;

const std::u16string kFailure =
    u"原因不明のエラーが発生した為緊急回避しました。\rパスワードを変えてみてください。";

Bytes Encrypted(const Bytes& plain, const std::u16string& password) {
  return lumenwick::test::EncryptBytes(plain, password);
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The run's steps among the window's calls: the busy and the idle state,
// the progress feed, the completion label, the dialogs and messages.
std::vector<std::string> Steps(const std::vector<std::string>& calls) {
  std::vector<std::string> steps;
  for (const std::string& c : calls) {
    if (c == "Text1.back=15") steps.push_back("GrayForm");
    if (c == "Text1.back=5") steps.push_back("Reform");
    if (c.rfind("Label2.text=1", 0) == 0) steps.push_back("Label");
    if (c == "attach" || c == "detach" || c == "message" || c == "close") steps.push_back(c);
    if (c.rfind("save ", 0) == 0) steps.push_back("save");
  }
  return steps;
}

#ifndef _WIN32
// TMPDIR for one scope: what the run takes as its temporary folder. As an
// ordinary user the checks run in this process, so it must be put back.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> old_;
};
#endif

// A run as the window makes it: through the click, while the window is busy.
RunEnding Click(int index, FormLogic& logic, RecordingView& view) {
  RunEnding ending = RunEnding::kFailed;
  int runs = 0;
  logic.Command1Click(index, [&](int i) {
    ++runs;
    ending = RunCipher(i, logic, view);
  });
  EXPECT_EQ(runs, 1);
  return ending;
}

class CipherRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumenwick_run_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    target_ = (dir_ / "data.bin").string();
    logic_.State().TargetPath = target_;
    view_.text1 = u"pass";
    view_.off_thread = true;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(PathFromUtf8(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Answers the Save dialog with `path`.
  void SaveTo(const std::string& path) {
    view_.save_answer = [path](const std::string&, const std::string&) { return path; };
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(PathToUtf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string target_;
  RecordingView view_;
  FormLogic logic_{view_};
  FormState& state_ = logic_.State();
  const Bytes plain_ = {'L', 'u', 'm', 'e', 'n', 'w', 'i', 'c', 'k', 0, 255, 7, 1};
};

TEST_F(CipherRunTest, EncryptWritesTheCoreBytesAndReports) {
  Write(target_, plain_);
  const std::string out = (dir_ / "out.bin").string();
  SaveTo(out);
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kWritten);

  const Bytes expected = Encrypted(plain_, u"pass");
  EXPECT_EQ(Read(out), expected);  // the password read before the busy state
  EXPECT_EQ(view_.save_folder, dir_.string());
  EXPECT_EQ(view_.save_name, "data.bin");
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text,
            Ascii(out) + u" に出力しました(" + Ascii(std::to_string(expected.size())) + u"Bytes)");
  EXPECT_EQ(view_.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(state_.TargetPath, "");
  EXPECT_EQ(state_.OutputPath, out);
  EXPECT_EQ(state_.PasswordText, u"pass");
  EXPECT_THAT(Steps(view_.calls), ElementsAre("GrayForm", "Label", "save", "message", "Reform"));
  EXPECT_NE(std::find(view_.calls.begin(), view_.calls.end(), "save All file (*.*)|*.* 2097158"),
            view_.calls.end());
  EXPECT_EQ(view_.messages[0].title, u"Lumenwick");
  EXPECT_FALSE(view_.window_call_off_thread);
  EXPECT_EQ(Read(target_), plain_);
}

TEST_F(CipherRunTest, DecryptWritesThePlainData) {
  const std::u16string password = u"Key-42";
  view_.text1 = password;
  Write(target_, Encrypted(plain_, password));
  const std::string out = dir_.string() + "/平文.bin";  // UTF-8 path, shown as text
  SaveTo(out);
  ASSERT_EQ(Click(1, logic_, view_), RunEnding::kWritten);
  EXPECT_EQ(Read(out), plain_);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, Ascii(dir_.string()) + u"/平文.bin に出力しました(13Bytes)");
  EXPECT_EQ(Steps(view_.calls).front(), "GrayForm");
}

TEST_F(CipherRunTest, WrongPasswordIsRefusedAndWritesNothing) {
  Write(target_, Encrypted(plain_, u"right"));
  view_.text1 = u"Right";
  SaveTo((dir_ / "out.bin").string());
  ASSERT_EQ(Click(1, logic_, view_), RunEnding::kRefused);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, u"パスワードが違います");
  EXPECT_EQ(view_.messages[0].icon, MessageIcon::kExclamation);
  EXPECT_THAT(Steps(view_.calls), ElementsAre("GrayForm", "message", "Reform"));
  EXPECT_EQ(view_.messages[0].title, u"Lumenwick");
  EXPECT_EQ(state_.TargetPath, target_);
  EXPECT_EQ(state_.PasswordText, u"Right");
  EXPECT_THAT(view_.widths, ElementsAre(0.0f));  // the idle state's only: no completion display
  EXPECT_THAT(Files(), ElementsAre("data.bin"));
}

TEST_F(CipherRunTest, EveryFailureEndsOnTheOneFailurePath) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make_target;
    int index;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, 0},
      {"emptied after choosing", [](const std::string& p) { Write(p, {}); }, 0},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, 0},
      {"too short to decrypt",
       [](const std::string& p) {
         Write(p, {1, 2, 3});
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target_);
    c.make_target(target_);
    RecordingView host;
    host.text1 = u"pass";
    host.off_thread = true;
    host.save_answer = [this](const std::string&, const std::string&) {
      return (dir_ / "out.bin").string();
    };
    FormLogic logic(host);
    FormState& state = logic.State();
    state.TargetPath = target_;
    EXPECT_EQ(Click(c.index, logic, host), RunEnding::kFailed);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, kFailure);
    EXPECT_EQ(host.messages[0].icon, MessageIcon::kStop);
    EXPECT_EQ(Steps(host.calls).back(), "Reform");
    EXPECT_EQ(host.text1, u"");  // the box emptied too
    EXPECT_EQ(state.PasswordText, u"");
    EXPECT_EQ(state.TargetPath, target_);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  }
}

TEST_F(CipherRunTest, FailureInTheBusyStateIsRecovered) {
  Write(target_, plain_);
  view_.focus_throws = true;
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kFailed);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, kFailure);
  EXPECT_EQ(Steps(view_.calls).back(), "Reform");
}

TEST_F(CipherRunTest, FailedWriteKeepsTheTargetAndItsFile) {
  Write(target_, plain_);
  SaveTo((dir_ / "no such folder" / "out.bin").string());
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kFailed);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, kFailure);
  EXPECT_EQ(state_.TargetPath, target_);
  EXPECT_EQ(state_.PasswordText, u"");
  EXPECT_EQ(Read(target_), plain_);
}

#if !defined(_WIN32)  // users, sticky folders and link owners are POSIX ones
// The Save dialog's answer is a link of another user in a sticky folder
// everyone may write to (as in /tmp): not followed, the failure path, and
// the file it points to is untouched.
TEST_F(CipherRunTest, OtherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  Write(target_, plain_);
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(01777));
  const std::string victim = (dir_ / "victim").string();
  Write(victim, {1, 2, 3});
  fs::create_symlink(victim, shared / "out.bin");
  ASSERT_EQ(::lchown((shared / "out.bin").c_str(), 4242, 4242), 0);
  SaveTo((shared / "out.bin").string());
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kFailed);
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].text, kFailure);
  EXPECT_EQ(Read(victim), (Bytes{1, 2, 3}));
  EXPECT_TRUE(fs::is_symlink(shared / "out.bin"));
}
#endif

TEST_F(CipherRunTest, CancelledSaveWritesNothingAndSaysNothing) {
  Write(target_, plain_);
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kSaveCancelled);
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_THAT(Steps(view_.calls), ElementsAre("GrayForm", "Label", "save", "Reform"));
  EXPECT_EQ(state_.TargetPath, target_);
  EXPECT_EQ(state_.PasswordText, u"pass");
  EXPECT_EQ(state_.OutputPath, "");
  EXPECT_THAT(Files(), ElementsAre("data.bin"));
}

TEST_F(CipherRunTest, AcceptingTheProposalReplacesTheTargetItself) {
  Write(target_, plain_);
  view_.save_answer = [](const std::string& folder, const std::string& name) {
    return folder + "/" + name;
  };
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kWritten);
  EXPECT_EQ(Read(target_), Encrypted(plain_, u"pass"));
  EXPECT_THAT(Files(), ElementsAre("data.bin"));  // no temporary left beside it
}

// The target replaced (as an editor saves) or changed while the Save dialog
// is open, and the proposal accepted: the newer file stays as it is, on the
// failure path, with no temporary file left.
TEST_F(CipherRunTest, TargetReplacedBeforeItIsSavedOverIsLeftAsItIs) {
  const Bytes newer(plain_.size(), 'n');
  for (const bool by_rename : {true, false}) {
    SCOPED_TRACE(by_rename ? "replaced" : "changed");
#ifdef _WIN32
    if (by_rename) continue;  // the open target cannot be renamed over here
#endif
    Write(target_, plain_);
    view_.messages.clear();
    view_.text1 = u"pass";  // the failure before emptied the box
    state_.TargetPath = target_;
    view_.save_answer = [&](const std::string& folder, const std::string& name) {
      if (by_rename) {
        Write((dir_ / "edit").string(), newer);
        fs::rename(dir_ / "edit", PathFromUtf8(target_));
      } else {
        Write(target_, newer);
        fs::last_write_time(PathFromUtf8(target_),
                            fs::last_write_time(PathFromUtf8(target_)) + std::chrono::hours(1));
      }
      return folder + "/" + name;
    };
    ASSERT_EQ(Click(0, logic_, view_), RunEnding::kFailed);
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].text, kFailure);
    EXPECT_EQ(Read(target_), newer);
    EXPECT_THAT(Files(), ElementsAre("data.bin"));
  }
}

// The dialog opens in the folder given: a target in the root keeps "/".
TEST(SaveProposal, IsTheTargetsFolderAndName) {
  const struct {
    const char* target;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/home/u/a b.txt", "/home/u", "a b.txt"},
      {"/top.bin", "/", "top.bin"},
      {"bare.txt", "", "bare.txt"},
  };
  for (const auto& c : cases) {
    const SaveProposal p = ProposeFromTarget(c.target);
    EXPECT_EQ(p.folder, c.folder) << c.target;
    EXPECT_EQ(p.name, c.name) << c.target;
  }
  if (fs::path::preferred_separator != '\\') return;
  // Windows separates at both slashes and has a root per drive.
  const struct {
    const char* target;
    const char* folder;
    const char* name;
  } windows[] = {
      {"C:\\Users\\u\\a b.txt", "C:\\Users\\u", "a b.txt"},
      {"C:\\top.bin", "C:\\", "top.bin"},
      {"D:/mixed\\seps/x", "D:/mixed\\seps", "x"},
      {"\\\\server\\share\\f", "\\\\server\\share", "f"},
  };
  for (const auto& c : windows) {
    const SaveProposal p = ProposeFromTarget(c.target);
    EXPECT_EQ(p.folder, c.folder) << c.target;
    EXPECT_EQ(p.name, c.name) << c.target;
  }
}

TEST_F(CipherRunTest, CompletionDisplayWithTheOptionOff) {
  Write(target_, plain_);
  view_.separator = u',';
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kSaveCancelled);
  EXPECT_TRUE(view_.percents.empty());
  EXPECT_EQ(view_.pumps, 2);  // the busy state's and the completion's
  EXPECT_THAT(view_.widths, ElementsAre(1695.0f, 0.0f));
  const auto label_call =
      std::find_if(view_.calls.begin(), view_.calls.end(),
                   [](const std::string& c) { return c.rfind("Label2.text=1", 0) == 0; });
  ASSERT_NE(label_call, view_.calls.end());
  // std::regex: GoogleTest's own on Windows has no brackets.
  const std::string label = label_call->substr(12);
  EXPECT_TRUE(std::regex_match(label, std::regex("100\\.00 % [0-9]+,[0-9][0-9] Sec"))) << label;
}

TEST_F(CipherRunTest, ProgressOfEveryBlockThenCompletion) {
  Write(target_, plain_);  // 13 bytes pad to 16: four blocks
  view_.mdebug = true;
  view_.shape2_width = 400;
  ASSERT_EQ(Click(0, logic_, view_), RunEnding::kSaveCancelled);
  EXPECT_EQ(view_.percents.size(), 4u);
  EXPECT_EQ(view_.percents.front(), 0.0);
  EXPECT_EQ(view_.percents.back(), 100.0);
  EXPECT_THAT(Steps(view_.calls),
              ElementsAre("GrayForm", "attach", "detach", "Label", "save", "Reform"));
  // 33 %, 66 %, 100 %, then the completion display's full bar and the idle state
  EXPECT_THAT(view_.widths, ElementsAre(132.0f, 264.0f, 400.0f, 400.0f, 0.0f));
  EXPECT_EQ(view_.pumps, 6);  // the busy state, four blocks, the completion
}

// A wrong password with the per-block display on: the check comes first, so
// no block is reported, and nothing is left on disk.
TEST_F(CipherRunTest, RefusalWithTheProgressOptionShowsNoProgress) {
  Write(target_, Encrypted(Bytes(50000, 'y'), u"right"));
  view_.mdebug = true;
  view_.text1 = u"wrong";
  ASSERT_EQ(Click(1, logic_, view_), RunEnding::kRefused);
  EXPECT_TRUE(view_.percents.empty());
  EXPECT_THAT(view_.widths, ElementsAre(0.0f));
  EXPECT_THAT(Files(), ElementsAre("data.bin"));
}

// The result is made in the target's folder before the Save dialog and
// takes the chosen name elsewhere by a link, or by a copy onto another file
// system; nothing stays behind in the target's folder.
TEST_F(CipherRunTest, TheResultMovesToTheChosenFolder) {
  const Bytes plain(300000, 'z');
  Write(target_, plain);
  fs::create_directory(dir_ / "elsewhere");
  for (const bool copy : {false, true}) {
    stream::detail::PublishByCopyForTesting(copy);
    const std::string out = (dir_ / "elsewhere" / (copy ? "copied" : "linked")).string();
    SaveTo(out);
    state_.TargetPath = target_;
    view_.text1 = u"pass";  // the busy state replaced it
    ASSERT_EQ(Click(0, logic_, view_), RunEnding::kWritten);
    EXPECT_EQ(Read(out), Encrypted(plain, u"pass")) << copy;
    EXPECT_THAT(Files(), ElementsAre("data.bin", "elsewhere"));
  }
  stream::detail::PublishByCopyForTesting(false);
}

#ifndef _WIN32
// A target in a folder the user may not write to: the result is made in the
// temporary folder instead and still reaches the chosen name.
TEST_F(CipherRunTest, ATargetFolderWithoutWriteRightsUsesTheTemporaryFolder) {
  const fs::path locked = dir_ / "locked";
  const fs::path open = dir_ / "open";
  const fs::path tmp = dir_ / "tmp";
  for (const fs::path& d : {locked, open, tmp}) fs::create_directory(d);
  const Bytes plain(100000, 'q');
  state_.TargetPath = (locked / "data.bin").string();
  Write(state_.TargetPath, plain);
  fs::permissions(locked, static_cast<fs::perms>(0555));
  fs::permissions(open, static_cast<fs::perms>(0777));
  fs::permissions(tmp, static_cast<fs::perms>(0777));
  SaveTo((open / "out.bin").string());
  const bool written = test_support::WithoutRoot([&] {
    const ScopedTmpdir tmpdir(tmp);
    return Click(0, logic_, view_) == RunEnding::kWritten &&
           Read((open / "out.bin").string()) == Encrypted(plain, u"pass") && fs::is_empty(tmp);
  });
  EXPECT_TRUE(written);
  fs::permissions(locked, static_cast<fs::perms>(0755));
}
#endif

// Room for the result decides where it is made and when the Save dialog
// comes: after the transform while the target's or the temporary folder's
// file system holds it, before it (and into the chosen folder) otherwise.
// The room needed is the encrypted file to the byte (50000 bytes make
// 50008), or the encrypted file less its check word when decrypting (50004
// for the 50008 bytes: a ciphertext's pad count can be 0); each case sits on
// that bound or one byte beside it.
TEST_F(CipherRunTest, TheSaveDialogComesFirstWhenNoFolderHasRoom) {
  const Bytes plain(50000, 'r');
  const Bytes encrypted = Encrypted(plain, u"pass");
  fs::create_directory(dir_ / "elsewhere");
  const fs::path temp = fs::temp_directory_path();
  const std::vector<std::string> after = {"GrayForm", "Label", "save", "message", "Reform"};
  const std::vector<std::string> first = {"GrayForm", "save", "Label", "message", "Reform"};
  const struct {
    const char* name;
    int index;
    std::optional<std::uint64_t> target_free, temp_free;  // nullopt: not known
    bool cancel;
    std::vector<std::string> steps;
  } cases[] = {
      {"encrypt: room beside the target, to the byte", 0, 50008, 0, false, after},
      {"encrypt: a byte more beside the target", 0, 50009, 0, false, after},
      {"encrypt: room in the temporary folder, to the byte", 0, 50007, 50008, false, after},
      {"encrypt: a byte short in both, asked first", 0, 50007, 50007, false, first},
      {"encrypt: no room, the dialog cancelled", 0, 0, 0, true, {"GrayForm", "save", "Reform"}},
      {"decrypt: room beside the target, to the byte", 1, 50004, 0, false, after},
      {"decrypt: a byte more beside the target", 1, 50005, 0, false, after},
      {"decrypt: room in the temporary folder, to the byte", 1, 50003, 50004, false, after},
      {"decrypt: a byte short in both, asked first", 1, 50003, 50003, false, first},
      {"free space not known: the write finds out", 0, std::nullopt, 0, false, after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(target_, c.index == 0 ? plain : encrypted);
    detail::FreeSpaceForTesting([&](const fs::path& folder) -> std::optional<std::uint64_t> {
      return folder == temp ? c.temp_free : c.target_free;
    });
    RecordingView view;
    view.text1 = u"pass";
    view.off_thread = true;
    const std::string out = (dir_ / "elsewhere" / "out.bin").string();
    view.save_answer = [&](const std::string& folder, const std::string& name) {
      EXPECT_EQ(folder, dir_.string());  // the proposal stays the target
      EXPECT_EQ(name, "data.bin");
      return c.cancel ? std::string() : out;
    };
    FormLogic logic(view);
    logic.State().TargetPath = target_;
    Click(c.index, logic, view);
    EXPECT_EQ(Steps(view.calls), c.steps);
    EXPECT_EQ(Read(out), c.cancel ? Bytes{} : c.index == 0 ? encrypted : plain);
    fs::remove(out);
    EXPECT_THAT(Files(), ElementsAre("data.bin", "elsewhere"));
  }
  detail::FreeSpaceForTesting({});
}

#ifdef __linux__
// On a real small file system (a tmpfs, which only root may mount): a
// target whose result does not fit beside it is made in the temporary
// folder, or, when that is full too, after the Save dialog in the chosen
// folder; replacing it in place fails cleanly, the target whole.
TEST_F(CipherRunTest, ANearlyFullDiskStillLetsTheUserSaveElsewhere) {
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  if (::geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=4m lumenwick-test '" + small.string() + "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  const Bytes plain(2500 * 1024, 'f');  // 1.5 MiB stay free
  const std::string target = (small / "big.bin").string();
  Write(target, plain);
  const struct {
    const char* name;
    bool temp_full, in_place;
  } cases[] = {{"room in the temporary folder", false, false},
               {"no room before the question", true, false},
               {"over the target itself", true, true}};
  for (const auto& [name, temp_full, in_place] : cases) {
    SCOPED_TRACE(name);
    const ScopedTmpdir tmpdir(temp_full ? small : fs::temp_directory_path());
    RecordingView view;
    view.text1 = u"pass";
    view.off_thread = true;
    const std::string out = in_place ? target : (dir_ / "out.bin").string();
    view.save_answer = [&](const std::string&, const std::string&) { return out; };
    FormLogic logic(view);
    logic.State().TargetPath = target;
    const RunEnding ending = Click(0, logic, view);
    EXPECT_EQ(Steps(view.calls).at(1), temp_full ? "save" : "Label");
    if (in_place) {
      EXPECT_EQ(ending, RunEnding::kFailed);
      EXPECT_EQ(view.messages.at(0).text, kFailure);
      EXPECT_EQ(Read(target), plain);
    } else {
      EXPECT_EQ(ending, RunEnding::kWritten);
      EXPECT_EQ(Read(out), Encrypted(plain, u"pass"));
      fs::remove(out);
    }
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ElementsAre("big.bin"));  // no temporary file left
  EXPECT_EQ(std::system(("umount '" + small.string() + "'").c_str()), 0);
}
#endif

TEST_F(CipherRunTest, CancelStopsTheRunWithoutWriting) {
  Write(target_, Bytes(4000, 'x'));  // 1001 blocks
  const std::string out = (dir_ / "out.bin").string();
  enum When { kTransform, kSaveDialog, kWrite };
  for (const When when : {kTransform, kSaveDialog, kWrite}) {
    SCOPED_TRACE(when == kTransform    ? "closed during the transform"
                 : when == kSaveDialog ? "closed during the Save dialog"
                                       : "closed during the write");
    RecordingView host;
    host.text1 = u"pass";
    host.off_thread = true;
    host.mdebug = true;
    FormLogic logic(host);
    // The close comes as the window's events run: at an event pass of the
    // transform, during the Save dialog, or as the write starts.
    if (when == kTransform) {
      host.on_pump = [&] {
        if (host.pumps == 50) logic.AskClose();
      };
    }
    host.save_answer = [&](const std::string&, const std::string&) {
      if (when == kSaveDialog) logic.AskClose();
      if (when == kWrite) host.on_beside = [&] { logic.AskClose(); };
      return out;
    };
    FormState& state = logic.State();
    state.TargetPath = target_;
    EXPECT_EQ(Click(0, logic, host), RunEnding::kAborted);
    if (when == kTransform) {
      EXPECT_EQ(host.pumps, 50);  // the busy state's, then no event pass after the close
      EXPECT_LT(host.pass_reports.back(), 1001);
    }
    const std::vector<std::string> steps = Steps(host.calls);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "save"), when == kTransform ? 0 : 1);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_GE(steps.size(), 2u);
    // Idle again, and the window closes once the run is over.
    EXPECT_EQ(steps[steps.size() - 2], "Reform");
    EXPECT_EQ(steps.back(), "close");
    EXPECT_EQ(state.PasswordText, u"pass");
    EXPECT_EQ(state.TargetPath, target_);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace lumenwick::ui
