// The built lumenwick-cli held (by the small library it loads) at a step of
// giving its output a name, while the test does what another user or program
// could do meanwhile: read the folder, replace the input, start a second
// run, send a signal, kill it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../support/files.h"
#include "held_child.h"
#include "gtest/gtest.h"

#ifndef LUMENWICK_CLI_PATH
#error "LUMENWICK_CLI_PATH must name the built binary"
#endif

namespace {

namespace fs = std::filesystem;
using lumenwick::test::Listing;
using lumenwick::test::Put;
using lumenwick::test::Slurp;
using Bytes = std::vector<std::uint8_t>;

struct Hold {
  const char* step = nullptr;  // nullptr: not held
  bool no_tmpfile = false;
  bool no_exchange = false;
  bool resume = true;  // false: held until a signal ends it
};

// A started program: its pid, the end of its standard error, and the pipe
// that lets it go on from its hold.
struct Started {
  pid_t pid = -1;
  int err = -1;
  int resume = -1;

  // Lets it go on, then waits: its status and what it wrote to standard error.
  int Finish(std::string* error_text = nullptr) {
    if (resume >= 0) {
      (void)!::write(resume, "g", 1);
      ::close(resume);
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err, buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(err);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (error_text) *error_text = text;
    return status;
  }
};

int Exited(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program that ends before its hold must fail the test, not kill it.
    ::signal(SIGPIPE, SIG_IGN);
    std::string templ = (fs::path(::testing::TempDir()) / "lw_publish_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs::create_directory(dir_ / "out");
    Put(dir_ / "pw", "secret pw\n");
    plain_.resize(300'000);
    for (std::size_t k = 0; k < plain_.size(); ++k) plain_[k] = static_cast<std::uint8_t>(k * 7);
    Put(dir_ / "plain", plain_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts lumenwick-cli with `args` (the password file added), held as `hold`
  // says; returns once it is held there (or at once when not held).
  Started Start(std::vector<std::string> args, const Hold& hold = {}) {
    Started run;
    int notify[2], err[2], resume[2];
    if (::pipe(notify) != 0 || ::pipe(err) != 0 || ::pipe(resume) != 0) return run;
    args.insert(args.begin(), LUMENWICK_CLI_PATH);
    args.push_back("--password-file");
    args.push_back((dir_ / "pw").string());
    run.pid = ::fork();
    if (run.pid == 0) {
      ::setsid();
      ::dup2(err[1], 2);
      ::close(notify[0]);
      ::close(resume[1]);
      if (hold.step) {
        lumenwick::test::HoldChildAt(hold.step, notify[1], hold.resume ? resume[0] : -1);
        if (hold.no_tmpfile) ::setenv("LW_TEST_NO_TMPFILE", "1", 1);
        if (hold.no_exchange) ::setenv("LW_TEST_NO_EXCHANGE", "1", 1);
      }
      lumenwick::test::ExecChild(args);
    }
    ::close(notify[1]);
    ::close(err[1]);
    ::close(resume[0]);
    run.err = err[0];
    run.resume = resume[1];
    if (!hold.resume) {
      ::close(run.resume);
      run.resume = -1;
    }
    char c = 0;
    if (hold.step && ::read(notify[0], &c, 1) != 1) {
      ADD_FAILURE() << "never held at " << hold.step;
    }
    ::close(notify[0]);
    return run;
  }

  // The encryption of the plain test data, made by an unheld run.
  Bytes Encrypted() {
    Started run = Start({"encrypt", (dir_ / "plain").string(), "-o", (dir_ / "enc").string(), "-f",
                     "-q"});
    EXPECT_EQ(Exited(run.Finish()), 0);
    return Slurp(dir_ / "enc");
  }

  fs::path dir_;
  Bytes plain_;
};

ino_t InodeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every file in `dir` but the one of inode `except` is for its owner only.
void ExpectPrivate(const fs::path& dir, ino_t except) {
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st;
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    if (st.st_ino == except) continue;
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path().filename() << " mode " << std::oct
                                    << (st.st_mode & 07777);
  }
}

// The new file is its owner's alone until it has the output's name and
// while it has it without its final mode, so a SIGKILL at any step leaves
// nothing another user can read. A new output made without a name has its
// final mode from the start and no fchmod step: nobody can open a file that
// has no name, and the one name it gets is the output's.
TEST_F(PublishTest, KilledAtAnyStepLeavesNothingReadableByOthers) {
  const Bytes enc = Encrypted();
  struct Case {
    bool replace;
    Hold hold;
  };
  const Case cases[] = {
      {true, {"fsync", true}},     {true, {"fsync", false}},     {true, {"renameat", true}},
      {true, {"linkat", false}},   {true, {"renameat", false}},  {true, {"fchmod", true}},
      {true, {"fchmod", false}},   {false, {"fsync", true}},     {false, {"renameat2", true}},
      {false, {"linkat", false}},  {false, {"fchmod", true}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(std::string(c.hold.step) + (c.hold.no_tmpfile ? ", named" : ", unnamed") +
                 (c.replace ? ", replacing" : ", new"));
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    const fs::path out = dir_ / "out" / "f";
    if (c.replace) {
      Put(out, "old content");
      ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
    }
    const ino_t old = InodeOf(out);
    c.hold.resume = false;
    const mode_t saved = ::umask(022);
    std::vector<std::string> args = {"decrypt", (dir_ / "enc").string(), "-o", out.string(), "-q"};
    if (c.replace) args.push_back("-f");
    Started run = Start(args, c.hold);
    ::umask(saved);
    ExpectPrivate(dir_ / "out", old);
    ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
    run.Finish();
    ExpectPrivate(dir_ / "out", old);
  }
}


// `encrypt --in-place` killed after the swap, before the file read is
// removed: the plain text under the hidden name is its owner's alone.
TEST_F(PublishTest, InPlaceKilledAfterTheSwapLeavesThePlainTextPrivate) {
  for (const bool no_tmpfile : {false, true}) {
    SCOPED_TRACE(no_tmpfile ? "named" : "unnamed");
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    const fs::path ip = dir_ / "out" / "ip";
    Put(ip, plain_);
    ASSERT_EQ(::chmod(ip.c_str(), 0644), 0);
    Hold hold{"unlinkat", no_tmpfile};
    hold.resume = false;
    Started run = Start({"encrypt", ip.string(), "--in-place", "-q"}, hold);
    ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
    run.Finish();
    ExpectPrivate(dir_ / "out", 0);
    EXPECT_EQ(Slurp(ip), Encrypted());
    EXPECT_EQ(Listing(dir_ / "out").size(), 2u);  // and the old file, hidden
  }
}

// A signal on the way to the exit, once the output has its name (at the
// input's last close): the run is done, exit 0.
TEST_F(PublishTest, EndingSignalAfterThePublishEndsAsDone) {
  const Bytes enc = Encrypted();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path out = dir_ / "out" / "f";
    Put(out, "old content");
    ::setenv("LW_TEST_HOLD_CLOSE_OF", (dir_ / "enc").c_str(), 1);
    Started run = Start({"decrypt", (dir_ / "enc").string(), "-o", out.string(), "-f"},
                        {"close", false});
    ::unsetenv("LW_TEST_HOLD_CLOSE_OF");
    ASSERT_EQ(::kill(run.pid, sig), 0);
    std::string said;
    const int status = run.Finish(&said);
    EXPECT_EQ(Exited(status), 0) << status << said;
    EXPECT_NE(said.find("wrote '" + out.string() + "'"), std::string::npos) << said;
    EXPECT_EQ(Slurp(out), plain_);
  }
}

// A signal that comes while the output gets its name, or just after, waits:
// once the name is given the run is done, and it ends with exit 0 and the
// new file in place.
TEST_F(PublishTest, EndingSignalAtThePublishEndsAsDone) {
  const Hold cases[] = {{"renameat", true}, {"renameat", false}, {"fchmod", true},
                        {"fchmod", false}};
  for (const Hold& hold : cases) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(hold.step) + (hold.no_tmpfile ? ", named" : ", unnamed") +
                   ", signal " + std::to_string(sig));
      const fs::path out = dir_ / "out" / "f";
      Put(out, "old content");
      Started run = Start({"encrypt", (dir_ / "plain").string(), "-o", out.string(), "-f"}, hold);
      ASSERT_EQ(::kill(run.pid, sig), 0);
      std::string said;
      const int status = run.Finish(&said);
      EXPECT_EQ(Exited(status), 0) << status << said;
      EXPECT_NE(said.find("wrote '" + out.string() + "'"), std::string::npos) << said;
      EXPECT_EQ(Slurp(out), Encrypted());
      EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{"f"});
    }
  }
}

// A file replaced (as editors save) or changed while --in-place reads it is
// left as it is: nothing is published, no temporary file stays, exit 3. The
// swap of the two names checks what it swapped out; without a swap the
// check comes just before the rename. The signal case: not published, so a
// signal that waited then ends the program with its own status.
TEST_F(PublishTest, FileReplacedWhileInPlaceReadsItIsLeftAsItIs) {
  enum Change { kNone, kReplaced, kChanged };
  struct Case {
    Hold hold;
    Change change;
    const char* said;  // in the message; nullptr: the run succeeds
  };
  const Case cases[] = {
      {{"fsync", false}, kNone, nullptr},
      {{"renameat2", false}, kNone, nullptr},
      {{"renameat2", true, true}, kNone, nullptr},
      {{"fsync", false}, kReplaced, "replaced while it was read"},
      {{"fsync", true}, kReplaced, "replaced while it was read"},
      {{"renameat2", false}, kReplaced, "replaced while it was read"},
      {{"renameat2", true}, kReplaced, "replaced while it was read"},
      {{"renameat2", false, true}, kReplaced, "replaced while it was read"},
      {{"renameat2", true, true}, kReplaced, "replaced while it was read"},
      {{"fsync", false}, kChanged, "changed while it was read"},
      {{"renameat2", false}, kChanged, "changed while it was read"},
      {{"renameat2", false, true}, kChanged, "changed while it was read"},
  };
  const fs::path ip = dir_ / "out" / "ip";
  const std::string newer(plain_.size(), 'n');  // the same size, as an edit could be
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hold.step) + (c.hold.no_tmpfile ? ", named" : ", unnamed") +
                 (c.hold.no_exchange ? ", no swap" : "") + ", change " + std::to_string(c.change));
    Put(ip, plain_);
    Started run = Start({"encrypt", ip.string(), "--in-place", "-q"}, c.hold);
    if (c.change == kReplaced) {
      Put(dir_ / "out" / "edit", newer);
      fs::rename(dir_ / "out" / "edit", ip);
    } else if (c.change == kChanged) {
      Put(ip, newer);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, ip.c_str(), times, 0), 0);
    }
    std::string said;
    const int status = run.Finish(&said);
    if (c.said == nullptr) {
      EXPECT_EQ(Exited(status), 0) << said;
      EXPECT_EQ(Slurp(ip), Encrypted());
    } else {
      EXPECT_EQ(Exited(status), 3) << status << said;
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      EXPECT_NE(said.find("left as it is"), std::string::npos) << said;
      EXPECT_EQ(Slurp(ip), Bytes(newer.begin(), newer.end()));
    }
    EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{"ip"});
  }
  // Replaced, and a SIGTERM while the name is being given: not published,
  // so the signal has its way once the new file is gone.
  Put(ip, plain_);
  Started run = Start({"encrypt", ip.string(), "--in-place", "-q"}, {"renameat2", false});
  Put(dir_ / "out" / "edit", newer);
  fs::rename(dir_ / "out" / "edit", ip);
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const int status = run.Finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Slurp(ip), Bytes(newer.begin(), newer.end()));
  EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{"ip"});
}

// A second run on a file that a first run is replacing is refused at once,
// names the first and writes nothing; the first then ends as it would have.
// Both orders, the first held at several steps.
TEST_F(PublishTest, SecondRunOnOneFileIsRefused) {
  const Bytes enc = Encrypted();
  const fs::path ip = dir_ / "out" / "ip";
  for (const bool first_decrypts : {true, false}) {
    for (const Hold& hold : {Hold{"fsync", false}, Hold{"linkat", false}, Hold{"fsync", true},
                             Hold{"renameat2", false}}) {
      SCOPED_TRACE(std::string(first_decrypts ? "decrypt, then encrypt" : "encrypt, then decrypt") +
                   " at " + hold.step + (hold.no_tmpfile ? ", named" : ", unnamed"));
      const Bytes before = first_decrypts ? enc : plain_;
      Put(ip, before);
      Started first = Start({first_decrypts ? "decrypt" : "encrypt", ip.string(), "--in-place", "-q"},
                            hold);
      const auto listing = Listing(dir_ / "out");
      Started second = Start({first_decrypts ? "encrypt" : "decrypt", ip.string(), "--in-place",
                              "-q"});
      std::string said;
      EXPECT_EQ(Exited(second.Finish(&said)), 3) << said;
      EXPECT_NE(said.find("another run (process " + std::to_string(first.pid) + ", lumenwick-cli)"),
                std::string::npos)
          << said;
      EXPECT_EQ(Listing(dir_ / "out"), listing);
      EXPECT_EQ(Slurp(ip), before);
      EXPECT_EQ(Exited(first.Finish(&said)), 0) << said;
      EXPECT_EQ(Slurp(ip), first_decrypts ? plain_ : enc);
    }
  }
}

}  // namespace
