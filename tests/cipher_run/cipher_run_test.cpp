/*
 * Runs RunCipher from start to end against a fake host and real files in a temporary folder, then
 * checks the ending, the order of host calls, the messages, the form state and what is left on
 * disk. Index 0 encrypts and index 1 decrypts. The ending decides the form state: a written result
 * clears TargetPath and keeps the password, a failure keeps the target and empties the password,
 * and a refusal, a cancelled Save or an abort keeps both. Expected files come from calling the
 * cipher library directly.
 */
#include "lumenwick/run/cipher_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "fake_host.h"
#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/run/file_io.h"
#include "lumenwick/run/text.h"

#ifndef _WIN32
#include "../support/without_root.h"
#endif

namespace lumenwick::run {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeHost;

using Bytes = std::vector<std::uint8_t>;

// Compared as a whole by the failure tests, including the lone \r between its two sentences.
const std::u16string kFailure =
    u"原因不明のエラーが発生した為緊急回避しました。\rパスワードを変えてみてください。";

// The tests compare this byte for byte with files RunCipher wrote, which works only while equal
// data and an equal password encrypt to equal bytes.
Bytes Encrypted(const Bytes& plain, const std::u16string& password) {
  return cipher::Encrypt(plain, password, cipher::DeriveKeys(password));
}

// Widens char by char, so it is right for ASCII alone; the decrypt test therefore spells the
// Japanese file name as a u"" literal.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// GoogleTest builds a new fixture object for each test, so no messages, events or form state carry
// over from one test to the next.
class CipherRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs of the program at the same time apart, the test name the tests
    // within one run.
    dir_ = fs::temp_directory_path() /
           ("lumenwick_run_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    target_ = (dir_ / "data.bin").string();
    // Sets the path alone. The tests create the file, since some need it missing, empty or a
    // folder.
    state_.TargetPath = target_;
    host_.off_thread = true;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces what the file held. The stream is a temporary, so the file is flushed and closed when
  // the statement ends and RunCipher can read it at once.
  static void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(PathFromUtf8(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file reads as empty here, so tests that expect no output ask Files or fs::exists
  // instead.
  static Bytes Read(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Answers the Save dialog with `path`.
  void SaveTo(const std::string& path) {
    host_.save_answer = [path](const std::string&, const std::string&) { return path; };
  }
  // Directory order is unspecified; sorting lets ElementsAre compare exact lists. Subfolders are
  // listed by name but not entered.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(PathToUtf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string target_;
  FormState state_;
  FakeHost host_;
  // Holds 0 and 255, so handling the data as text would show. Its 13 bytes are no multiple of
  // four, which brings padding into play.
  const Bytes plain_ = {'L', 'u', 'm', 'e', 'n', 'w', 'i', 'c', 'k', 0, 255, 7, 1};
};

TEST_F(CipherRunTest, EncryptWritesTheCoreBytesAndReports) {
  Write(target_, plain_);
  const std::string out = (dir_ / "out.bin").string();
  SaveTo(out);
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kWritten);

  const Bytes expected = Encrypted(plain_, u"pass");
  EXPECT_EQ(Read(out), expected);  // the password read before the busy state
  EXPECT_EQ(host_.save_folder, dir_.string());
  EXPECT_EQ(host_.save_name, "data.bin");
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text,
            Ascii(out) + u" に出力しました(" + Ascii(std::to_string(expected.size())) + u"Bytes)");
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(state_.TargetPath, "");
  EXPECT_EQ(state_.OutputPath, out);
  EXPECT_EQ(state_.PasswordText, u"pass");
  // The password box must be read before GrayForm, because the busy state replaces its text.
  EXPECT_THAT(host_.events,
              ElementsAre("PasswordBoxText", "GrayForm(0)", "Label", "Save", "Message", "Reform"));
  EXPECT_FALSE(host_.window_call_off_thread);
  EXPECT_EQ(Read(target_), plain_);
}

TEST_F(CipherRunTest, DecryptWritesThePlainData) {
  const std::u16string password = u"Key-42";
  host_.box_text = password;
  Write(target_, Encrypted(plain_, password));
  const std::string out = dir_.string() + "/平文.bin";  // UTF-8 path, shown as text
  SaveTo(out);
  ASSERT_EQ(RunCipher(1, state_, host_), RunEnding::kWritten);
  EXPECT_EQ(Read(out), plain_);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, Ascii(dir_.string()) + u"/平文.bin に出力しました(13Bytes)");
  EXPECT_EQ(host_.events.front(), "PasswordBoxText");
  EXPECT_EQ(host_.events[1], "GrayForm(1)");
}

// The passwords differ in the case of one letter. A Save answer is ready, so the missing Save
// event shows that the refusal comes before the dialog.
TEST_F(CipherRunTest, WrongPasswordIsRefusedAndWritesNothing) {
  Write(target_, Encrypted(plain_, u"right"));
  host_.box_text = u"Right";
  SaveTo((dir_ / "out.bin").string());
  ASSERT_EQ(RunCipher(1, state_, host_), RunEnding::kRefused);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"パスワードが違います");
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kExclamation);
  EXPECT_THAT(host_.events, ElementsAre("PasswordBoxText", "GrayForm(1)", "Message", "Reform"));
  EXPECT_EQ(state_.TargetPath, target_);
  EXPECT_EQ(state_.PasswordText, u"Right");
  EXPECT_TRUE(host_.widths.empty());  // no completion display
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
    // The cases share one path, and an earlier one may have left a file or a folder there;
    // remove_all handles both and accepts a missing path.
    fs::remove_all(target_);
    c.make_target(target_);
    // A new host and state for each case keep the count of one message and the emptied password
    // from resting on the case before.
    FakeHost host;
    host.off_thread = true;
    host.save_answer = [this](const std::string&, const std::string&) {
      return (dir_ / "out.bin").string();
    };
    FormState state;
    state.TargetPath = target_;
    EXPECT_EQ(RunCipher(c.index, state, host), RunEnding::kFailed);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, kFailure);
    EXPECT_EQ(host.messages[0].icon, MessageIcon::kStop);
    EXPECT_EQ(host.events.back(), "Reform");
    EXPECT_EQ(state.PasswordText, u"");
    EXPECT_EQ(state.TargetPath, target_);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
  }
}

// An exception out of the host's own call must end as kFailed and not escape RunCipher, with
// Reform still the last event.
TEST_F(CipherRunTest, FailureInTheBusyStateIsRecovered) {
  Write(target_, plain_);
  host_.gray_throws = true;
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kFailed);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, kFailure);
  EXPECT_EQ(host_.events.back(), "Reform");
}

// Here the failure comes after the dialog has been answered. TargetPath stays set, unlike after a
// written result, so the same file is still chosen for another try.
TEST_F(CipherRunTest, FailedWriteKeepsTheTargetAndItsFile) {
  Write(target_, plain_);
  SaveTo((dir_ / "no such folder" / "out.bin").string());
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kFailed);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, kFailure);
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
  // lchown changes the link itself, where chown would follow it and give away the victim file. The
  // id need only differ from that of root, who runs this test.
  ASSERT_EQ(::lchown((shared / "out.bin").c_str(), 4242, 4242), 0);
  SaveTo((shared / "out.bin").string());
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kFailed);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, kFailure);
  EXPECT_EQ(Read(victim), (Bytes{1, 2, 3}));
  // The link must also survive: replacing it with the result would leave the victim intact but
  // still take over a name owned by another user.
  EXPECT_TRUE(fs::is_symlink(shared / "out.bin"));
}
#endif

// No Save answer is set, which the fake host treats as a cancelled dialog. The result is made
// before the dialog, so the file list also shows that it was removed again.
TEST_F(CipherRunTest, CancelledSaveWritesNothingAndSaysNothing) {
  Write(target_, plain_);
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kSaveCancelled);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_THAT(host_.events,
              ElementsAre("PasswordBoxText", "GrayForm(0)", "Label", "Save", "Reform"));
  EXPECT_EQ(state_.TargetPath, target_);
  EXPECT_EQ(state_.PasswordText, u"pass");
  EXPECT_EQ(state_.OutputPath, "");
  EXPECT_THAT(Files(), ElementsAre("data.bin"));
}

// The answer joins the proposed folder and name back into the target's path, so the encrypted
// result takes the place of its own source.
TEST_F(CipherRunTest, AcceptingTheProposalReplacesTheTargetItself) {
  Write(target_, plain_);
  host_.save_answer = [](const std::string& folder, const std::string& name) {
    return folder + "/" + name;
  };
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kWritten);
  EXPECT_EQ(Read(target_), Encrypted(plain_, u"pass"));
  EXPECT_THAT(Files(), ElementsAre("data.bin"));  // no temporary left beside it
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
  // Elsewhere a backslash is an ordinary character in a file name, so these rows would not split.
  // A check at run time keeps them compiled on every platform.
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
  // The split falls at the last separator of either kind. "C:\top.bin" keeps "C:\" because "C:"
  // alone means the current folder of that drive.
  for (const auto& c : windows) {
    const SaveProposal p = ProposeFromTarget(c.target);
    EXPECT_EQ(p.folder, c.folder) << c.target;
    EXPECT_EQ(p.name, c.name) << c.target;
  }
}

// With the option off the one pump and the one width come from the completion display. The host's
// separator goes into the seconds, while "100.00" keeps its point.
TEST_F(CipherRunTest, CompletionDisplayWithTheOptionOff) {
  Write(target_, plain_);
  host_.separator = u',';
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kSaveCancelled);
  EXPECT_TRUE(host_.percents.empty());
  EXPECT_EQ(host_.pumps, 1);
  EXPECT_THAT(host_.widths, ElementsAre(1695.0f));
  ASSERT_EQ(host_.labels.size(), 1u);
  // std::regex: GoogleTest's own on Windows has no brackets.
  const std::string label(host_.labels[0].begin(), host_.labels[0].end());
  EXPECT_TRUE(std::regex_match(label, std::regex("100\\.00 % [0-9]+,[0-9][0-9] Sec"))) << label;
}

// Four blocks report 0, 33.3, 66.7 and 100 percent. Widths use the whole percent, so 66 % of 400
// is 264, and the first block at 0 % sets none. The five pumps are one per block and one for the
// completion display.
TEST_F(CipherRunTest, ProgressOfEveryBlockThenCompletion) {
  Write(target_, plain_);  // 13 bytes pad to 16: four blocks
  host_.option = true;
  host_.full_width = 400;
  ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kSaveCancelled);
  EXPECT_EQ(host_.percents.size(), 4u);
  EXPECT_EQ(host_.percents.front(), 0.0);
  EXPECT_EQ(host_.percents.back(), 100.0);
  EXPECT_THAT(host_.events, ElementsAre("PasswordBoxText", "GrayForm(0)", "Attach", "Detach",
                                        "Label", "Save", "Reform"));
  // 33 %, 66 %, 100 %, then the completion display's full bar
  EXPECT_THAT(host_.widths, ElementsAre(132.0f, 264.0f, 400.0f, 400.0f));
  EXPECT_EQ(host_.pumps, 5);
}

// A wrong password with the per-block display on: the check comes first, so
// no block is reported, and nothing is left on disk.
TEST_F(CipherRunTest, RefusalWithTheProgressOptionShowsNoProgress) {
  // 50000 bytes make thousands of blocks, so a single one processed before the password check
  // would show up in percents.
  Write(target_, Encrypted(Bytes(50000, 'y'), u"right"));
  host_.option = true;
  host_.box_text = u"wrong";
  ASSERT_EQ(RunCipher(1, state_, host_), RunEnding::kRefused);
  EXPECT_TRUE(host_.percents.empty());
  EXPECT_TRUE(host_.widths.empty());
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
    // This switch outlasts the loop and the test, so it is set back at the end; otherwise later
    // tests would publish by copy too.
    detail::PublishByCopyForTesting(copy);
    const std::string out = (dir_ / "elsewhere" / (copy ? "copied" : "linked")).string();
    SaveTo(out);
    // The written result of the first round cleared TargetPath.
    state_.TargetPath = target_;
    host_.box_text = u"pass";  // the busy state replaced it
    ASSERT_EQ(RunCipher(0, state_, host_), RunEnding::kWritten);
    EXPECT_EQ(Read(out), Encrypted(plain, u"pass")) << copy;
    EXPECT_THAT(Files(), ElementsAre("data.bin", "elsewhere"));
  }
  detail::PublishByCopyForTesting(false);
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
  // Written before the folder is locked, as creating a file in it needs the write right. Mode 0555
  // still lets the target be read.
  Write(state_.TargetPath, plain);
  fs::permissions(locked, static_cast<fs::perms>(0555));
  fs::permissions(open, static_cast<fs::perms>(0777));
  fs::permissions(tmp, static_cast<fs::perms>(0777));
  SaveTo((open / "out.bin").string());
  // Root may write to a folder whatever its mode, so the locked folder has an effect only without
  // root's rights.
  const bool written = test_support::WithoutRoot([&] {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    return RunCipher(0, state_, host_) == RunEnding::kWritten &&
           Read((open / "out.bin").string()) == Encrypted(plain, u"pass") &&
           fs::is_empty(tmp);
  });
  EXPECT_TRUE(written);
  // TearDown could not delete the target from a folder without the write right. The check above is
  // an EXPECT, so this line runs even when it fails.
  fs::permissions(locked, static_cast<fs::perms>(0755));
}
#endif

TEST_F(CipherRunTest, CancelStopsTheRunWithoutWriting) {
  // 4000 is already a multiple of four and still gains four bytes of padding: 4004 / 4 = 1001.
  Write(target_, Bytes(4000, 'x'));  // 1001 blocks
  const std::string out = (dir_ / "out.bin").string();
  enum When { kTransform, kSaveDialog, kWrite };
  for (const When when : {kTransform, kSaveDialog, kWrite}) {
    SCOPED_TRACE(when == kTransform    ? "closed during the transform"
                 : when == kSaveDialog ? "closed during the Save dialog"
                                       : "closed during the write");
    FakeHost host;
    host.off_thread = true;
    host.option = true;
    if (when == kTransform) host.cancel_at = 500;  // checks come after the busy state and per block
    // The count of checks so far is known only once the dialog opens, so the stopping point is set
    // from inside it: after n checks, n + 1 is the one behind the dialog and n + 2 the one in the
    // write. A close during the transform never gets here, so its 500 stands.
    host.save_answer = [&](const std::string&, const std::string&) {
      // One check follows the dialog; the write asks before its first piece.
      host.cancel_at = host.cancel_checks + (when == kSaveDialog ? 1 : 2);
      return out;
    };
    FormState state;
    state.TargetPath = target_;
    EXPECT_EQ(RunCipher(0, state, host), RunEnding::kAborted);
    if (when == kTransform) {
      EXPECT_EQ(host.cancel_checks, 500);  // no block after the close
    }
    // The Save count proves that the close struck at the intended stage: before the dialog in the
    // first case, after it in the other two.
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "Save"),
              when == kTransform ? 0 : 1);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.events.back(), "Reform");
    EXPECT_EQ(state.PasswordText, u"pass");
    EXPECT_EQ(state.TargetPath, target_);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace lumenwick::run
