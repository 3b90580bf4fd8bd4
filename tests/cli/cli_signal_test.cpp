// SIGINT, SIGTERM and SIGHUP sent to the built lumenwick-cli while it writes:
// the hidden temporary file is gone afterwards, the old file is as it was and
// the program ended with the signal. A small library loaded into the program
// holds the write at the step under test until the signal comes.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "held_child.h"

#ifndef LUMENWICK_CLI_PATH
#error "LUMENWICK_CLI_PATH must name the built binary"
#endif

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::path(::testing::TempDir()) / "lw_signal_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs::create_directory(dir_ / "in");
    fs::create_directory(dir_ / "out");
    std::ofstream(dir_ / "in" / "pw") << "secret pw\n";
    std::string plain(300'000, '\0');
    for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<char>(k * 7 + k / 251);
    std::ofstream(dir_ / "in" / "plain", std::ios::binary) << plain;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts `encrypt in/plain -o out/old -f`, held at `step`; returns its pid
  // once it is held there, or -1. With `terminal`, on a new terminal (80
  // columns) whose other end it sets there, and without -q.
  pid_t StartHeld(const char* step, bool no_tmpfile, int* terminal = nullptr) {
    int notify[2];
    if (::pipe(notify) != 0) return -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    const pid_t pid = terminal ? ::forkpty(terminal, nullptr, nullptr, &size) : ::fork();
    if (pid == 0) {
      ::close(notify[0]);
      if (!terminal) ::setsid();
      if (terminal) ::setenv("TERM", "xterm", 1);  // one that moves the cursor
      lumenwick::test::HoldChildAt(step, notify[1]);
      if (no_tmpfile) ::setenv("LW_TEST_NO_TMPFILE", "1", 1);
      std::string prog = LUMENWICK_CLI_PATH;
      std::vector<std::string> args = {prog,
                                       "encrypt",
                                       (dir_ / "in" / "plain").string(),
                                       "-o",
                                       (dir_ / "out" / "old").string(),
                                       "-f",
                                       "--password-file",
                                       (dir_ / "in" / "pw").string()};
      if (!terminal) args.push_back("-q");
      lumenwick::test::ExecChild(args);
    }
    ::close(notify[1]);
    char c = 0;
    const bool held = pid > 0 && ::read(notify[0], &c, 1) == 1;
    ::close(notify[0]);
    if (pid > 0 && !held) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "never held; status " << status;
      return -1;
    }
    return pid;
  }

  fs::path dir_;
};

TEST_F(SignalTest, EndingSignalDuringTheWriteLeavesNoTemporaryFile) {
  struct Case {
    const char* step;
    bool no_tmpfile;  // the hidden name then exists for the whole write
  };
  // Later, from the rename on, a signal waits and the run ends as done
  // (cli_publish_test).
  const Case cases[] = {
      {"fsync", true},  // written under the hidden name, not yet renamed
  };
  for (const Case& c : cases) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.step) + (c.no_tmpfile ? ", named" : ", unnamed") + ", signal " +
                   std::to_string(sig));
      std::ofstream(dir_ / "out" / "old") << "old content";
      const pid_t pid = StartHeld(c.step, c.no_tmpfile);
      ASSERT_GT(pid, 0);
      // The case is real: the hidden file is there while the write is held.
      const auto during = Listing(dir_ / "out");
      EXPECT_EQ(during.size(), 2u);
      for (const auto& name : during) {
        EXPECT_TRUE(name == "old" || name.rfind(".old.lwtmp-", 0) == 0) << name;
      }
      ASSERT_EQ(::kill(pid, sig), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{"old"});
      EXPECT_EQ(Slurp(dir_ / "out" / "old"), "old content");
    }
  }
}

// On a terminal the progress bar is up while the write is held: the signal
// erases its line before it ends the program, and the temporary file goes.
TEST_F(SignalTest, EndingSignalErasesTheProgressLine) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::ofstream(dir_ / "out" / "old") << "old content";
    int terminal = -1;
    const pid_t pid = StartHeld("fsync", /*no_tmpfile=*/true, &terminal);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    std::string screen;
    char buf[4096];
    for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) > 0;) screen.append(buf, n);
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    const std::size_t shown = screen.rfind("flushing");
    ASSERT_NE(shown, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(screen.find('\r', shown)), "\r\r\x1B[J") << screen;
    EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{"old"});
  }
}

// Many files: the signal ends the file in progress (held at its flush), the
// files before it stay done, the summary says where the run stopped, and the
// program then ends as the signal would have. SIGINT comes on a terminal,
// as Ctrl-C does.
TEST_F(SignalTest, EndingSignalInARunOverManyFilesKeepsTheFilesDone) {
  // Files of 1 MiB and more run one after another (smaller ones side by
  // side, each then held at no foreseeable flush).
  const std::string big(1'200'000, 'x');
  for (const std::string name : {"f1", "f2", "f3"}) {
    std::ofstream(dir_ / "in" / name, std::ios::binary) << big;
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    int notify[2], err[2], resume[2];
    ASSERT_EQ(::pipe(notify), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(resume), 0);
    int terminal = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 200;
    const bool on_terminal = sig == SIGINT;
    const pid_t pid = on_terminal ? ::forkpty(&terminal, nullptr, nullptr, &size) : ::fork();
    if (pid == 0) {
      ::close(notify[0]);
      ::close(err[0]);
      ::close(resume[1]);
      if (!on_terminal) {
        ::setsid();
        ::dup2(err[1], 2);
      }
      ::setenv("TERM", "xterm", 1);
      lumenwick::test::HoldChildAt("fsync", notify[1], resume[0]);
      ::setenv("LW_TEST_HOLD_AT", "3", 1);  // the data of the second file: two a file
      std::string prog = LUMENWICK_CLI_PATH;
      std::vector<std::string> args = {prog,
                                       "encrypt",
                                       (dir_ / "in" / "f1").string(),
                                       (dir_ / "in" / "f2").string(),
                                       (dir_ / "in" / "f3").string(),
                                       "-O",
                                       (dir_ / "out").string(),
                                       "--password-file",
                                       (dir_ / "in" / "pw").string()};
      lumenwick::test::ExecChild(args);
    }
    ::close(notify[1]);
    ::close(err[1]);
    ::close(resume[0]);
    char c = 0;
    ASSERT_EQ(::read(notify[0], &c, 1), 1) << "never held";
    ::close(notify[0]);
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_EQ(::write(resume[1], "r", 1), 1);
    ::close(resume[1]);
    std::string messages;
    char buf[4096];
    const int from = on_terminal ? terminal : err[0];
    for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;) messages.append(buf, n);
    if (on_terminal) ::close(terminal);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    const std::string signal_name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(messages.find("lumenwick-cli: stopped by " + signal_name + " during '" +
                            (dir_ / "in" / "f2").string() +
                            "', which was not written: 1 of 3 files not started"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("lumenwick-cli: 1 done, 0 refused, 0 failed, 0 skipped; 1200008 bytes"),
              std::string::npos)
        << messages;
    EXPECT_EQ(Listing(dir_ / "out"), std::set<std::string>{"f1"});
    EXPECT_EQ(fs::file_size(dir_ / "out" / "f1"), 1200008u);
    // One line for the run: the files done of all first.
    if (on_terminal) {
      EXPECT_NE(messages.find("1/3 files flushing"), std::string::npos) << messages;
    }
  }
}

// Under nohup SIGHUP stays ignored: a run over many files that gets one goes
// on to the end, every file written.
TEST_F(SignalTest, IgnoredHangupLetsARunOverManyFilesFinish) {
  const std::string big(1'200'000, 'x');
  for (const std::string name : {"f1", "f2", "f3"}) {
    std::ofstream(dir_ / "in" / name, std::ios::binary) << big;
  }
  int notify[2], resume[2];
  ASSERT_EQ(::pipe(notify), 0);
  ASSERT_EQ(::pipe(resume), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(notify[0]);
    ::close(resume[1]);
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);  // kept across exec, as nohup leaves it
    lumenwick::test::HoldChildAt("fsync", notify[1], resume[0]);
    ::setenv("LW_TEST_HOLD_AT", "3", 1);  // the data of the second file
    std::vector<std::string> args = {LUMENWICK_CLI_PATH,
                                     "encrypt",
                                     (dir_ / "in" / "f1").string(),
                                     (dir_ / "in" / "f2").string(),
                                     (dir_ / "in" / "f3").string(),
                                     "-O",
                                     (dir_ / "out").string(),
                                     "-q",
                                     "--password-file",
                                     (dir_ / "in" / "pw").string()};
    lumenwick::test::ExecChild(args);
  }
  ::close(notify[1]);
  ::close(resume[0]);
  char c = 0;
  ASSERT_EQ(::read(notify[0], &c, 1), 1) << "never held";
  ::close(notify[0]);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_EQ(::write(resume[1], "r", 1), 1);
  ::close(resume[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"f1", "f2", "f3"}));
}

}  // namespace
