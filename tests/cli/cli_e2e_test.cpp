// Runs the built lumenwick-cli on temporary files.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.h"
#include "../support/stream_bytes.h"
#include "gtest/gtest.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"

#ifndef LUMENWICK_CLI_PATH
#error "LUMENWICK_CLI_PATH must name the built binary"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using lumenwick::test::Put;
using lumenwick::test::Slurp;

constexpr char16_t kPassword[] = u"secret pw";

struct Result {
  int code = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// In a forked child: becomes the built binary with `args`, or the program
// the first of `args` names.
[[noreturn]] void ExecCli(const std::vector<std::string>& args, bool program_given = false) {
  std::vector<char*> argv;
  std::string prog = program_given ? args.at(0) : LUMENWICK_CLI_PATH;
  argv.push_back(prog.data());
  std::vector<std::string> copy(args.begin() + (program_given ? 1 : 0), args.end());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(prog.c_str(), argv.data());
  ::_exit(127);
}

struct RunOptions {
  std::string input;                  // standard input
  std::optional<rlim_t> fsize;        // RLIMIT_FSIZE for the child
  fs::path cwd;                       // empty: the test's own
  std::string stdin_file = {};        // standard input read from this file instead
  bool program_given = false;         // args[0] names the program to run instead
  std::string stdout_file = {};       // standard output written to this file instead
  std::optional<rlim_t> nofile = {};  // RLIMIT_NOFILE, soft and hard
};

// fork, set limits, exec; the child gets a new session, so it has no
// terminal and any attempt to prompt fails instead of waiting.
Result RunCli(const std::vector<std::string>& args, const RunOptions& opt = {}) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    if (!opt.stdin_file.empty()) {
      const int f = ::open(opt.stdin_file.c_str(), O_RDONLY);
      if (f < 0 || ::dup2(f, 0) != 0) ::_exit(122);
      ::close(f);
    }
    ::dup2(out[1], 1);
    if (!opt.stdout_file.empty()) {
      const int f = ::open(opt.stdout_file.c_str(), O_WRONLY);
      if (f < 0 || ::dup2(f, 1) != 1) ::_exit(123);
      ::close(f);
    }
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::setsid();
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ::_exit(121);
    if (opt.fsize) {
      // SIGXFSZ keeps its default here: the program itself must not die of it.
      ::signal(SIGXFSZ, SIG_DFL);
      struct rlimit lim = {*opt.fsize, *opt.fsize};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(120);
    }
    if (opt.nofile) {
      struct rlimit lim = {*opt.nofile, *opt.nofile};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(119);
    }
    ExecCli(args, opt.program_given);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Result r;
  std::size_t sent = 0;
  if (opt.input.empty()) ::close(in[1]);
  bool in_open = !opt.input.empty(), out_open = true, err_open = true;
  ::signal(SIGPIPE, SIG_IGN);
  while (out_open || err_open) {
    pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[65536];
    for (int k = 0; k < 2; ++k) {
      if (!p[k].revents) continue;
      const ssize_t n = ::read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        (k == 0 ? out_open : err_open) = false;
      }
    }
    if (in_open && p[2].revents) {
      const ssize_t n = ::write(in[1], opt.input.data() + sent, opt.input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n <= 0 || sent == opt.input.size()) {
        ::close(in[1]);
        in_open = false;
      }
    }
  }
  if (in_open) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Result RunProgram(const std::vector<std::string>& args) {
  RunOptions opt;
  opt.program_given = true;
  return RunCli(args, opt);
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

Bytes Encrypt(const Bytes& plain, std::u16string_view pw) {
  return lumenwick::test::EncryptBytes(plain, pw);
}

// Every entry of a folder (recursively) with its content; links as their text.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      m[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      m[rel] = Str(Slurp(e.path()));
    } else {
      m[rel] = "<other>";
    }
  }
  return m;
}

// Every line is "lumenwick-cli: ..." (errors "lumenwick-cli: error: ..."),
// or the one pointer to the help that follows an error about the arguments.
void ExpectMessageForm(const std::string& err) {
  std::istringstream lines(err);
  std::string previous;
  for (std::string line; std::getline(lines, line); previous = line) {
    if (line.rfind("try 'lumenwick-cli ", 0) == 0) {
      EXPECT_EQ(previous.rfind("lumenwick-cli: error: ", 0), 0u) << err;
      EXPECT_EQ(line.substr(line.size() - 8), " --help'") << line;
    } else {
      EXPECT_EQ(line.rfind("lumenwick-cli: ", 0), 0u) << "every message line is prefixed: " << line;
    }
  }
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::path(::testing::TempDir()) / "lw_cli_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The program reads no settings; should that change, it finds none of the tester's.
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    plain_ = Pattern(1001, 1);
    enc_ = Encrypt(plain_, kPassword);
    Put(P("plain"), plain_);
    Put(P("enc"), enc_);
    Put(P("pw"), std::string("secret pw\n"));
  }
  void TearDown() override { fs::remove_all(dir_); }

 public:
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  Bytes plain_;
  Bytes enc_;
};

// Two names of one file in one --in-place run: the second is refused as
// what it is, and the first is done.
TEST_F(CliTest, HardLinksOfOneFileInOneInPlaceRunSayWhatTheyAre) {
  Put(P("a"), plain_);
  ASSERT_EQ(::link(P("a").c_str(), P("b").c_str()), 0);
  const Result r = RunCli({"encrypt", "--in-place", P("a"), P("b"), "--password-file", P("pw")});
  EXPECT_NE(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("another name (a hard link) of a file this run already works on"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("another run"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(P("a")), Encrypt(plain_, kPassword));
  EXPECT_EQ(Slurp(P("b")), plain_);  // the old file under its other name
}

// A path through another user's link in a shared sticky folder: the link
// that is not followed is the cause, with or without a ".." after it, even
// when where it leads is missing.
TEST_F(CliTest, APathThroughARefusedLinkNamesTheLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  fs::create_directory(P("shared"));
  ASSERT_EQ(::chmod(P("shared").c_str(), 01777), 0);
  for (const char* to : {"../plain_dir", "../missing/deeper"}) {
    SCOPED_TRACE(to);
    fs::create_directory(P("plain_dir"));
    fs::remove(P("shared/link"));
    fs::create_symlink(to, P("shared/link"));
    ASSERT_EQ(::lchown(P("shared/link").c_str(), 65534, 65534), 0);
    for (const char* out : {"shared/link/out", "shared/link/../out"}) {
      SCOPED_TRACE(out);
      const Result r = RunCli({"encrypt", P("plain"), "-o", P(out), "--password-file", P("pw")});
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_NE(r.err.find("belongs to another user"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("there is no folder"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(P("plain_dir/out")));
  EXPECT_FALSE(fs::exists(P("out")));
}

// Refusals and failures: the exit code, a message naming the cause, and a
// folder exactly as it was (no output, no old file changed, no stray file).
TEST_F(CliTest, RefusalsAndFailuresWriteNothing) {
  Put(P("existing"), std::string("old content"));
  Put(P("wrongpw"), std::string("Secret pw\n"));
  Put(P("badpw"), std::string("caf\xC3\n"));
  Put(P("emptypw"), std::string("\n"));
  Put(P("empty"), std::string());
  Put(P("short"), Bytes(enc_.begin(), enc_.begin() + 4));
  Bytes damaged = enc_;
  damaged[damaged.size() / 2] ^= 0x40;
  Put(P("damaged"), damaged);
  fs::create_directory(P("sub"));
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  fs::create_hard_link(P("plain"), P("hardlink"));
  Put(P("lines"), std::string("pw line\nmore data\n"));
  fs::create_symlink(P("nowhere"), P("dangling"));
  const std::string pw = P("pw");
  // Passwords the cipher cannot work with for these files; the core says so too.
  Put(P("kanjipw"), std::string("\xE6\x97\xA5\xE6\x9C\xAC\n"));                // 日本
  Put(P("mixedpw"), std::string("\xEF\xBC\xA1\xE3\x81\x82\xE6\x97\xA5pw\n"));  // Ａあ日pw
  Put(P("kanapw"), std::string("\xE3\x83\x91\xE3\x82\xB9\n"));                 // パス
  Put(P("nulpw"), std::string("a\0b\n", 4));
  const Bytes tiny = Pattern(3, 1);
  Put(P("tiny"), tiny);
  EXPECT_THROW(Encrypt(plain_, u"\u65E5\u672C"), lumenwick::cipher::OverflowError);
  EXPECT_THROW(Encrypt(tiny, u"\u30D1\u30B9"), lumenwick::cipher::VerifyError);
  const std::string half_width =
      "lumenwick-cli: a password of half-width characters only (ASCII letters, digits and "
      "signs, half-width katakana) works with every file\n";

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
    std::string input = {};
    std::string stdin_file = {};
  };
  const Case cases[] = {
      // usage
      {{"encrypt", P("plain"), "--password-file", pw}, 2, "-o OUT"},
      {{"encrypt", P("plain"), "-o", P("existing"), "--password-file", pw}, 2, "give -f"},
      {{"encrypt", P("plain"), "-o", P("plain"), "--password-file", pw}, 2, "--in-place"},
      {{"encrypt", P("plain"), "-o", P("hardlink"), "--password-file", pw}, 2, "--in-place"},
      {{"encrypt", P("plain"), "--in-place", "-o", P("new"), "--password-file", pw}, 2, "another"},
      {{"encrypt", "-", "-o", P("new"), "--password-stdin"}, 2, "cannot be '-'", "pw\n"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", pw, "--password-stdin"},
       2,
       "cannot be used together"},
      {{"encrypt", P("plain"), "-o", P("new")}, 2, "--password-file"},  // no terminal
      {{"encrypt", P("plain"), "-o", P("new"), "--password", "x"}, 2, "--password"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", P("badpw")}, 2, "UTF-8"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", P("emptypw")}, 2, "empty"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-stdin"}, 2, "empty", "\r\n"},
      {{"check", P("enc"), "-o", P("new"), "--password-file", pw}, 2, "-o"},
      // the password source is the input itself: its first line would be the password
      {{"encrypt", "/dev/stdin", "-o", P("new"), "--password-stdin"},
       2,
       "input itself",
       "",
       P("lines")},
      {{"encrypt", "-", "-o", P("new"), "--password-file", "/dev/stdin"},
       2,
       "input itself",
       "",
       P("lines")},
      {{"encrypt", "-", "-o", P("new"), "--password-file", "/dev/stdin"},
       2,
       "input itself",
       "pw line\nmore\n"},
      {{"encrypt", P("lines"), "-o", P("new"), "--password-file", P("lines")}, 2, "input itself"},
      {{"check", P("lines"), "--password-stdin"}, 2, "input itself", "", P("lines")},
      {{"frobnicate", P("plain")}, 2, "unknown command 'frobnicate'"},
      // refused
      {{"decrypt", P("enc"), "-o", P("new"), "--password-file", P("wrongpw")},
       1,
       "lumenwick-cli: error: wrong password or damaged file: '" + P("enc") +
           "' (パスワードが違います)\n"},
      {{"decrypt", P("damaged"), "-o", P("new"), "--password-file", pw}, 1, "wrong password"},
      {{"decrypt", P("enc"), "--in-place", "--password-file", P("wrongpw")}, 1, "パスワード"},
      {{"check", P("damaged"), "--password-file", pw}, 1, "パスワードが違います"},
      {{"encrypt", P("plain"), "-o", P("sub"), "--password-file", pw},
       2,
       "lumenwick-cli: error: '" + P("sub") + "' is a directory; -o names the file to write\n"},
      {{"encrypt", P("plain"), "-o", P("sub"), "-f", "--password-file", pw}, 2, "is a directory"},
      {{"decrypt", P("enc"), "-o", P("fifo"), "-f", "--password-file", pw},
       2,
       "'" + P("fifo") + "' is a FIFO; to write into it, give -o - and redirect standard output\n"},
      {{"decrypt", P("enc"), "-o", "/dev/null", "--password-file", pw},
       2,
       "'/dev/null' is a character device; to write into it"},
      {{"encrypt", P("plain"), "-o", P("dangling"), "-f", "--password-file", pw},
       2,
       "'" + P("dangling") + "' is a symbolic link to nothing\n"},
      {{"decrypt", P("enc"), "-o", P("new"), "--password-file", P("emptypw")},
       2,
       "the password from '" + P("emptypw") + "' is empty\n"},
      // failures
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", P("kanjipw")},
       3,
       "lumenwick-cli: error: cannot encrypt '" + P("plain") +
           "' with this password: its kanji have two-byte codes in code page 932, with which "
           "the cipher's arithmetic fails for this file\n" +
           half_width},
      {{"encrypt", "-", "-o", P("new"), "--password-file", P("mixedpw")},
       3,
       "cannot encrypt standard input with this password: its kana, kanji and full-width forms "
       "have two-byte codes",
       Str(plain_)},
      {{"encrypt", P("tiny"), "--in-place", "--password-file", P("kanapw")},
       3,
       "its kana have two-byte codes in code page 932, with which the result would not decrypt "
       "back for this file\n" +
           half_width},
      // to standard output: not one byte before the password is known to work
      {{"encrypt", P("plain"), "-o", "-", "--password-file", P("kanjipw")},
       3,
       "its kanji have two-byte codes in code page 932, with which the cipher's arithmetic fails"},
      {{"encrypt", P("tiny"), "-o", "-", "--password-file", P("kanapw")},
       3,
       "the result would not decrypt back"},
      {{"decrypt", P("enc"), "-o", "-", "--password-file", P("wrongpw")},
       1,
       "パスワードが違います"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", P("nulpw")},
       3,
       "it holds a NUL character (U+0000)"},
      {{"encrypt", P("missing"), "-o", P("new"), "--password-file", pw}, 3, "No such file"},
      {{"encrypt", P("sub"), "-o", P("new"), "--password-file", pw}, 3, "Is a directory"},
      {{"encrypt", P("fifo"), "-o", P("new"), "--password-file", pw}, 3, "FIFO"},
      {{"encrypt", P("empty"), "-o", P("new"), "--password-file", pw}, 3, "empty"},
      {{"encrypt", "-", "-o", P("new"), "--password-file", pw}, 3, "empty"},
      {{"decrypt", P("short"), "-o", P("new"), "--password-file", pw},
       3,
       "cannot decrypt '" + P("short") + "': it is too short to be an encrypted file (4 bytes)\n"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", P("nopw")}, 3, "No such file"},
      {{"encrypt", P("plain"), "-o", P("nodir/new"), "--password-file", pw},
       3,
       "cannot write '" + P("nodir/new") + "': there is no folder '" + P("nodir") + "'\n"},
      {{"encrypt", P("plain"), "-o", P("existing/new"), "--password-file", pw},
       3,
       "'" + P("existing") + "' is no folder"},
  };
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result r =
        RunCli(c.args, {.input = c.input, .fsize = {}, .cwd = {}, .stdin_file = c.stdin_file});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    ExpectMessageForm(r.err);
    if (c.code != 0) {
      EXPECT_EQ(r.err.rfind("lumenwick-cli: error: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(r.out.size(), 0u) << "standard output got bytes";
    EXPECT_EQ(Snapshot(dir_), before);
  }
  // Paths come back as they were given, relative ones too.
  const std::string up = "../" + dir_.filename().string() + "/existing";
  const std::pair<std::vector<std::string>, std::string> relative[] = {
      {{"encrypt", "plain", "-o", "sub", "--password-file", "pw"},
       "lumenwick-cli: error: 'sub' is a directory; -o names the file to write\n"},
      {{"encrypt", "./missing", "-o", "new", "--password-file", "pw"},
       "lumenwick-cli: error: cannot read './missing': No such file or directory\n"},
      {{"decrypt", "enc", "-o", "new", "--password-file", "wrongpw"},
       "lumenwick-cli: error: wrong password or damaged file: 'enc' (パスワードが違います)\n"},
      {{"encrypt", "plain", "-o", up, "--password-file", "pw"},
       "lumenwick-cli: error: '" + up + "' exists; give -f to replace it\n"},
  };
  for (const auto& [args, err] : relative) {
    SCOPED_TRACE(args[1]);
    RunOptions in_dir;
    in_dir.cwd = dir_;
    EXPECT_EQ(RunCli(args, in_dir).err, err);
  }
  EXPECT_EQ(Snapshot(dir_), before);
}

// Standard input that is OUT, or standard output that is the input, would
// lose the file: refused before a byte is read or written.
TEST_F(CliTest, StandardStreamsThatAreTheFilesAreRefused) {
  fs::create_hard_link(P("plain"), P("hardlink"));
  struct Case {
    std::vector<std::string> args;
    std::string stdin_file;
    std::string stdout_file;
    std::string message;
  };
  const Case cases[] = {
      {{"encrypt", "-", "-o", P("plain"), "-f"}, P("plain"), "", "standard input is OUT"},
      {{"encrypt", "-", "-o", P("hardlink"), "-f"}, P("plain"), "", "standard input is OUT"},
      {{"encrypt", P("plain"), "-o", "-"}, "", P("plain"), "standard output is the input"},
      {{"decrypt", P("enc"), "-o", "-"}, "", P("enc"), "standard output is the input"},
      {{"encrypt", P("hardlink"), "-o", "-"}, "", P("plain"), "standard output is the input"},
      {{"encrypt", "-", "-o", "-"}, P("plain"), P("plain"), "standard output is the input"},
  };
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--password-file", P("pw")});
    SCOPED_TRACE(args[1] + " " + args[3] + " " + c.stdin_file + " " + c.stdout_file);
    RunOptions opt;
    opt.stdin_file = c.stdin_file;
    opt.stdout_file = c.stdout_file;
    const Result r = RunCli(args, opt);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir_), before);
  }
  // Other files on those streams still work.
  Put(P("other"), std::string());
  RunOptions to_other;
  to_other.stdin_file = P("plain");
  to_other.stdout_file = P("other");
  EXPECT_EQ(RunCli({"encrypt", "-", "-o", "-", "--password-file", P("pw")}, to_other).code, 0);
  EXPECT_EQ(Slurp(P("other")), enc_);
}

// A name is shown with its control characters and bad bytes escaped in every
// kind of message, so a message is one line that drives nothing; -q leaves
// errors only.
TEST_F(CliTest, MessagesShowNamesEscapedAndQuietShowsErrorsOnly) {
  const std::string evil = "evil\x1b]0;PWNED\a\x1b[2J\nfake line\xc2\x9b\xff\x7f";
  const std::string shown = "evil\\e]0;PWNED\\a\\e[2J\\nfake line\\x9b\\xff\\x7f";
  Put(P(evil), plain_);
  Put(P("kanjipw"), std::string("\xE6\x97\xA5\xE6\x9C\xAC\n"));  // 日本
  const std::string pw = P("pw");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // all of it
  };
  const Case cases[] = {
      {{"encrypt", P(evil), "-o", P("out"), "--password-file", pw},
       0,
       "lumenwick-cli: wrote '" + P("out") + "' (1008 bytes)\n"},
      {{"encrypt", P("plain"), "-o", P(evil), "--password-file", pw},
       2,
       "lumenwick-cli: error: '" + P(shown) + "' exists; give -f to replace it\n"},
      {{"encrypt", P(evil + "x"), "-o", P("new"), "--password-file", pw},
       3,
       "lumenwick-cli: error: cannot read '" + P(shown + "x") + "': No such file or directory\n"},
      {{"decrypt", P(evil), "-o", P("new"), "--password-file", pw},
       1,
       "lumenwick-cli: error: wrong password or damaged file: '" + P(shown) +
           "' (パスワードが違います)\n"},
      {{"help", "-q", evil, "x"},
       2,
       "lumenwick-cli: error: unknown command '" + shown +
           "' (the commands are encrypt, decrypt and check)\ntry 'lumenwick-cli --help'\n"},
      {{"encrypt", P("plain"), "-o", P("new"), "-q", "--password-file", P("kanjipw")},
       3,
       "lumenwick-cli: error: cannot encrypt '" + P("plain") +
           "' with this password: its kanji have two-byte codes in code page 932, with which "
           "the cipher's arithmetic fails for this file\n"},
      {{"encrypt", P(evil), "-o", P("new"), "-q", "--password-file", pw}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    fs::remove(P("out"));
    fs::remove(P("new"));
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

// Into a file and onto standard output: the core's bytes, or for a refused
// password (exit 3) no file and not one byte on standard output.
TEST_F(CliTest, OutputEqualsTheCoreAndDecryptsBack) {
  // Password lines as a file would hold them, and the UTF-16 they stand for.
  struct Case {
    std::string line;
    std::u16string password;
  };
  const Case cases[] = {
      {"secret pw\n", u"secret pw"},
      {"caf\xC3\xA9\r\n", u"caf\u00E9"},
      {"a\rb\nsecond line\n", u"a\rb"},
      {"\xEF\xBD\xB1\xEF\xBD\xB2", u"\uFF71\uFF72"},  // half-width katakana, no line end
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},  // kanji: negative codes
      {"k\xF0\x9F\x98\x80\n", u"k\xD83D\xDE00"},
      // b, hiragana a, the long vowel mark, hiragana o, a box line: "abcd"
      // would not decrypt back, by its pad count alone.
      {"b\xE3\x81\x82\xE3\x83\xBC\xE3\x81\x8A\xE2\x94\x80\n", u"b\u3042\u30FC\u304A\u2500"},
  };
  const Bytes abcd = {'a', 'b', 'c', 'd'};
  Put(P("abcd"), abcd);
  for (const Case& c : cases) {
    for (const auto& [input, plain] : {std::pair{P("plain"), plain_}, std::pair{P("abcd"), abcd}}) {
      SCOPED_TRACE(c.line + " " + input);
      Put(P("pwx"), c.line);
      fs::remove(P("out"));
      fs::remove(P("back"));
      std::optional<Bytes> want;
      try {
        want = Encrypt(plain, c.password);
      } catch (const lumenwick::cipher::CipherError&) {
      }
      const Result e = RunCli({"encrypt", input, "-o", P("out"), "--password-file", P("pwx")});
      const Result piped = RunCli({"encrypt", input, "-o", "-", "--password-file", P("pwx")});
      if (!want) {  // the core refuses this password for this data: so must the tool
        EXPECT_EQ(e.code, 3) << e.err;
        EXPECT_FALSE(fs::exists(P("out")));
        EXPECT_EQ(piped.code, 3) << piped.err;
        EXPECT_EQ(piped.out.size(), 0u);
        continue;
      }
      ASSERT_EQ(e.code, 0) << e.err;
      EXPECT_EQ(Slurp(P("out")), *want);
      EXPECT_EQ(piped.code, 0) << piped.err;
      EXPECT_TRUE(piped.out == Str(*want));
      const Result d = RunCli({"decrypt", P("out"), "-o", P("back"), "--password-stdin", "-q"},
                              {.input = c.line, .fsize = {}, .cwd = {}});
      ASSERT_EQ(d.code, 0) << d.err;
      EXPECT_EQ(d.err, "");  // -q: nothing but errors
      EXPECT_EQ(Slurp(P("back")), plain);
    }
  }
}

// Short files that a two-byte password did encrypt stay readable with it.
TEST_F(CliTest, FilesOfTwoBytePasswordsDecryptAndCheck) {
  const std::u16string password = u"\u65E5\u672C";  // 日本
  const Bytes small = Pattern(2, 1);
  Put(P("small.lw"), Encrypt(small, password));
  Put(P("kanjipw"), std::string("\xE6\x97\xA5\xE6\x9C\xAC\n"));
  const Result c = RunCli({"check", P("small.lw"), "--password-file", P("kanjipw")});
  EXPECT_EQ(c.code, 0) << c.err;
  const Result d =
      RunCli({"decrypt", P("small.lw"), "-o", P("small"), "--password-file", P("kanjipw")});
  EXPECT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(Slurp(P("small")), small);
}

TEST_F(CliTest, InPlaceForceAndCheck) {
  const std::string pw = P("pw");
  Put(P("existing"), std::string("old content"));
  EXPECT_EQ(RunCli({"encrypt", P("plain"), "-o", P("existing"), "-f", "--password-file", pw}).code,
            0);
  EXPECT_EQ(Slurp(P("existing")), enc_);

  ASSERT_EQ(::chmod(P("plain").c_str(), 0640), 0);
  // -o may name the input itself when --in-place says so.
  EXPECT_EQ(
      RunCli({"encrypt", P("plain"), "--in-place", "-o", P("plain"), "--password-file", pw}).code,
      0);
  EXPECT_EQ(Slurp(P("plain")), enc_);
  EXPECT_EQ(fs::status(P("plain")).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(RunCli({"check", P("plain"), "--password-file", pw}).code, 0);
  EXPECT_EQ(RunCli({"decrypt", P("plain"), "--in-place", "--password-file", pw}).code, 0);
  EXPECT_EQ(Slurp(P("plain")), plain_);
  EXPECT_EQ(RunCli({"check", P("plain"), "--password-file", pw}).code, 1);  // plain data now
}

TEST_F(CliTest, PipesBothWays) {
  const std::string pw = P("pw");
  const Result e = RunCli({"encrypt", "-", "-o", "-", "--password-file", pw, "-q"},
                          {.input = Str(plain_), .fsize = {}, .cwd = {}});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(e.out, Str(enc_));
  const Result d = RunCli({"decrypt", P("enc"), "-o", "-", "--password-file", pw});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.out, Str(plain_));
  // Refused: not a byte on standard output.
  Put(P("wrongpw"), std::string("x\n"));
  const Result w = RunCli({"decrypt", P("enc"), "-o", "-", "--password-file", P("wrongpw")});
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(w.out, "");
}

// The file size limit cuts the write short part-way (EFBIG): old files stay.
TEST_F(CliTest, WriteCutShortKeepsTheOldFile) {
  const Bytes big = Pattern(100'000, 2);
  Put(P("big"), big);
  Put(P("existing"), std::string("old content"));
  const auto before = Snapshot(dir_);
  const RunOptions limited{.input = {}, .fsize = 16384, .cwd = {}};
  const Result f =
      RunCli({"encrypt", P("big"), "-o", P("existing"), "-f", "--password-file", P("pw")}, limited);
  EXPECT_EQ(f.code, 3) << f.err;
  EXPECT_NE(f.err.find("File too large"), std::string::npos) << f.err;
  const Result g = RunCli({"encrypt", P("big"), "--in-place", "--password-file", P("pw")}, limited);
  EXPECT_EQ(g.code, 3) << g.err;
  EXPECT_EQ(Snapshot(dir_), before);
}

// Mistakes on the command line: the cause on one line, then where help is,
// exit 2, nothing read or written.
TEST_F(CliTest, ParseErrorsNameTheCauseAndTheHelp) {
  const std::string pw = P("pw");
  const std::string enc_help = "try 'lumenwick-cli encrypt --help'";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // after "lumenwick-cli: error: "
    std::string hint;
  };
  const Case cases[] = {
      {{"encrypt", P("plain"), "--ouput", P("new")},
       "unknown option '--ouput' (did you mean '--output'?)",
       enc_help},
      {{"encrypt", P("plain"), "-o", P("new"), "--colour"}, "unknown option '--colour'", enc_help},
      {{"encrypt", P("plain"), "--password", "x"},
       "unknown option '--password' (did you mean '--password-file' or '--password-stdin'?)",
       enc_help},
      {{"encrypt", P("plain"), "-output", P("new")},
       "unknown option '-output' (did you mean '--output'?)",
       enc_help},
      {{"-d", P("enc"), "-o", P("new")},
       "unknown option '-d' (the command says what to do: lumenwick-cli decrypt FILE ...)",
       "try 'lumenwick-cli --help'"},
      {{"encrypt", P("plain"), "-o", P("new"), "-p", "secret"},
       "unknown option '-p' (no password on the command line: give --password-file or "
       "--password-stdin, or be asked on the terminal)",
       enc_help},
      {{"decrypt", P("enc"), "-fx", "-o", P("new")},
       "unknown option '-x' in '-fx'",
       "try 'lumenwick-cli decrypt --help'"},
      {{"encrypt", "-o", P("new"), "--password-file", pw},
       "missing FILE: name the file to encrypt ('-' for standard input)",
       enc_help},
      {{"encrypt", P("plain"), P("enc"), "-o", P("new")},
       "-o names one output, but there are several FILEs or folders; give -O DIR to write each "
       "into DIR, or --in-place",
       enc_help},
      {{"decrypt", P("plain"), "-", "-O", P("sub")},
       "'-' (standard input) can only be the one FILE, without -O and -r",
       "try 'lumenwick-cli decrypt --help'"},
      {{"encrypt", P("plain"), "-O", P("sub"), "--in-place"},
       "-O DIR cannot be used together with --in-place",
       enc_help},
      {{"frobnicate", P("plain")},
       "unknown command 'frobnicate' (the commands are encrypt, decrypt and check)",
       "try 'lumenwick-cli --help'"},
      {{"-q", "decrpyt", P("enc")},
       "unknown command 'decrpyt' (did you mean 'decrypt'?)",
       "try 'lumenwick-cli --help'"},
      {{"help", "frobnicate"},
       "unknown command 'frobnicate' (the commands are encrypt, decrypt and check)",
       "try 'lumenwick-cli --help'"},
      {{},
       "no command given: name one of encrypt, decrypt and check",
       "try 'lumenwick-cli --help'"},
      {{"encrypt", P("plain"), "-o"}, "option '-o' needs a value (OUT)", enc_help},
      {{"encrypt", P("plain"), "--output", "--force"},
       "option '--output' needs a value (OUT)",
       enc_help},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file="},
       "option '--password-file' needs a value (PATH)",
       enc_help},
      {{"encrypt", P("plain"), "-o", P("new"), "--force=yes"},
       "option '--force' takes no value",
       enc_help},
      {{"encrypt", P("plain"), "-o", P("new"), "-o", P("other")},
       "option '-o' is given more than once",
       enc_help},
      {{"check", P("enc"), "-o", P("new")},
       "option '-o' does not apply to 'check'",
       "try 'lumenwick-cli check --help'"},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", pw, "--password-stdin"},
       "--password-file and --password-stdin cannot be used together",
       enc_help},
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", "-"},
       "--password-file does not take '-'; give --password-stdin to read the password from "
       "standard input",
       enc_help},
      {{"encrypt", "-", "-o", P("new"), "--password-stdin"},
       "--password-stdin takes standard input, so FILE cannot be '-'",
       enc_help},
      {{"encrypt", P("plain"), "-o", P("new"), "--in-place"},
       "--in-place replaces FILE itself; -o names another file",
       enc_help},
      {{"decrypt", "-", "--in-place", "--password-file", pw},
       "--in-place needs a file, not '-'",
       "try 'lumenwick-cli decrypt --help'"},
      {{"-q", "encrypt", P("plain"), "--password-file", pw},
       "name the output with -o OUT, or replace FILE with --in-place",
       enc_help},
      {{"encrypt", P("plain"), "-0", "--in-place", "--password-file", pw},
       "--null says how the names of --files-from end; give --files-from LIST",
       enc_help},
      {{"check", "--files-from", "-", "--password-stdin"},
       "--password-stdin and --files-from - cannot both read standard input",
       "try 'lumenwick-cli check --help'"},
      {{"encrypt", P("plain"), "--json", "-o", "-", "--password-file", pw},
       "--json writes its lines to standard output; -o - cannot write there too",
       enc_help},
      {{"check", "-", "--json", "--password-file", pw},
       "--json tells of files by their names; '-' (standard input) cannot be one",
       "try 'lumenwick-cli check --help'"},
      {{"encrypt", "--files-from", P("list"), "-o", P("new"), "--password-file", pw},
       "-o names one output, but --files-from may give several FILEs; give -O DIR to write "
       "each into DIR, or --in-place",
       enc_help},
  };
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result r = RunCli(c.args, {.input = "secret pw\n", .fsize = {}, .cwd = {}});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "lumenwick-cli: error: " + c.error + "\n" + c.hint + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Snapshot(dir_), before);
}

// Options may come before the command and anywhere after it, in all the
// usual spellings.
TEST_F(CliTest, OptionsAnywhere) {
  const std::string pw = P("pw");
  Put(P("-dash"), plain_);
  const std::vector<std::vector<std::string>> spellings = {
      {"-q", "encrypt", P("plain"), "-o", P("out"), "--password-file", pw},
      {"encrypt", "-q", P("plain"), "-o", P("out"), "--password-file", pw},
      {"--quiet", "--no-progress", "encrypt", "--output=" + P("out"), "--password-file=" + pw,
       P("plain")},
      {"-o", P("out"), "encrypt", P("plain"), "--password-file", pw, "-q"},
      {"encrypt", "-fq", "-o" + P("out"), P("plain"), "--password-file", pw},
      {"encrypt", "-q", "-o", P("out"), "--password-file", pw, "--", P("plain")},
  };
  for (const auto& args : spellings) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    fs::remove(P("out"));
    const Result r = RunCli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // -q
    EXPECT_EQ(Slurp(P("out")), enc_);
  }
  // After "--" a name that starts with '-' is a file.
  const Result dash = RunCli({"encrypt", "-q", "-o", "out3", "--password-file", pw, "--", "-dash"},
                             {.input = {}, .fsize = {}, .cwd = dir_});
  EXPECT_EQ(dash.code, 0) << dash.err;
  EXPECT_EQ(Slurp(P("out3")), enc_);
}

// Help answers at every level; every option row holds its description on the
// same line in one column; the exit codes come once.
TEST_F(CliTest, HelpAndVersion) {
  const std::vector<std::vector<std::vector<std::string>>> same = {
      {{"--help"}, {"-h"}, {"help"}, {"-q", "--help"}},
      {{"encrypt", "--help"}, {"help", "encrypt"}, {"encrypt", "-h"}, {"--help", "encrypt", "x"}},
      {{"decrypt", "--help"}, {"help", "decrypt"}},
      {{"check", "-h"}, {"help", "check"}, {"check", "x", "--bogus", "--help"}},
  };
  std::vector<std::string> texts;
  for (const auto& group : same) {
    const Result first = RunCli(group[0]);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.err, "");
    for (const auto& args : group) EXPECT_EQ(RunCli(args).out, first.out) << args[0];
    texts.push_back(first.out);
  }
  const std::string& top = texts[0];
  for (const char* s :
       {"\n  encrypt  ", "\n  decrypt  ", "\n  check    ", "\n  help     ",
        "lumenwick-cli encrypt FILE -o OUT [-f] [options]\n",
        "lumenwick-cli encrypt FILE... -O DIR [-r] [-f] [options]\n",
        "lumenwick-cli check   FILE... [-r] [options]\n", "  -V, --version  ", "Examples:\n"}) {
    EXPECT_NE(top.find(s), std::string::npos) << s;
  }
  EXPECT_NE(texts[1].find("--password-file PATH  read the password"), std::string::npos);
  EXPECT_EQ(texts[3].find("--output"), std::string::npos);  // check writes nothing
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::size_t at = 0, count = 0;
    while ((at = text.find("Exit codes:", at)) != std::string::npos) ++count, ++at;
    EXPECT_EQ(count, 1u);
    std::istringstream lines(text);
    std::set<std::size_t> columns;
    bool options = false;  // in a block headed "Options..."
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 79u) << line;
      if (line.rfind("Options", 0) == 0) options = true;
      if (line.empty()) options = false;
      if (!options || (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0)) continue;
      // "  -o, --output OUT   write ..." : two blanks at least, then the text
      const std::size_t gap = line.find("  ", line.find('-'));
      ASSERT_NE(gap, std::string::npos) << "no description on the line: " << line;
      columns.insert(line.find_first_not_of(' ', gap));
    }
    EXPECT_EQ(columns.size(), 1u) << "option descriptions in one column";
  }
  for (const char* flag : {"--version", "-V"}) {
    const Result v = RunCli({flag});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, std::string("lumenwick-cli ") + LUMENWICK_VERSION + "\n");
  }
  // Help that could not be written is no success.
  RunOptions full;
  full.stdout_file = "/dev/full";
  for (const char* flag : {"--help", "--version"}) {
    const Result r = RunCli({flag}, full);
    EXPECT_EQ(r.code, 3) << flag;
    EXPECT_EQ(r.err,
              "lumenwick-cli: error: cannot write to standard output: No space left on device\n");
  }
}

// The command line's page quotes --help whole.
TEST_F(CliTest, CommandLinePageShowsTheHelpAsItIs) {
  std::ifstream in(LUMENWICK_CLI_PAGE_PATH);
  const std::string readme((std::istreambuf_iterator<char>(in)), {});
  const std::size_t mark = readme.find("<!-- The output of lumenwick-cli --help");
  ASSERT_NE(mark, std::string::npos);
  const std::size_t open = readme.find("```\n", mark);
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("\n```\n", open);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(readme.substr(open + 4, close + 1 - (open + 4)), RunCli({"--help"}).out);
}

// The option names of the rows in a help text's "Options" blocks.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help);
  bool options = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Options", 0) == 0) options = true;
    if (line.empty()) options = false;
    if (!options) continue;
    std::istringstream words(line);
    for (std::string w; words >> w && w[0] == '-';) {
      if (w.back() == ',') w.pop_back();
      names.insert(w);
    }
  }
  return names;
}

// What the bash completion offers when the words before the cursor are
// `before` and the word being typed is `typed`.
std::set<std::string> Completions(const std::vector<std::string>& before,
                                  const std::string& typed) {
  std::string words = "lumenwick-cli";
  for (const auto& w : before) words += " '" + w + "'";
  const std::string script = std::string("source '") + LUMENWICK_COMPLETION_PATH +
                             "' && COMP_WORDS=(" + words + " '" + typed +
                             "') && COMP_CWORD=" + std::to_string(before.size() + 1) +
                             " && _lumenwick_cli && printf '%s\\n' \"${COMPREPLY[@]}\"";
  const Result r = RunProgram({"/bin/bash", "--norc", "--noprofile", "-c", script});
  EXPECT_EQ(r.code, 0) << r.err;
  std::set<std::string> offered;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

// The completion offers the commands the help lists, and for each command
// exactly the options its help lists.
TEST_F(CliTest, BashCompletionOffersWhatTheHelpLists) {
  const std::set<std::string> commands = {"encrypt", "decrypt", "check", "help"};
  const std::string top = RunCli({"--help"}).out;
  for (const std::string& c : commands) {
    EXPECT_NE(top.find("\n  " + c + "  "), std::string::npos) << c;
  }
  EXPECT_EQ(Completions({}, ""), commands);
  EXPECT_EQ(Completions({"-q"}, "d"), std::set<std::string>{"decrypt"});
  EXPECT_EQ(Completions({}, "-"), HelpOptions(top));
  for (const char* c : {"encrypt", "decrypt", "check"}) {
    SCOPED_TRACE(c);
    const std::set<std::string> listed = HelpOptions(RunCli({c, "--help"}).out);
    EXPECT_GE(listed.size(), 5u);
    EXPECT_EQ(Completions({c}, "-"), listed);
    EXPECT_EQ(Completions({"--password-file", "x", c, P("plain")}, "-"), listed);  // after a value
  }
  EXPECT_EQ(Completions({"help"}, ""), (std::set<std::string>{"encrypt", "decrypt", "check"}));
  // File names where a path goes.
  const std::set<std::string> plain = {P("plain")};
  EXPECT_EQ(Completions({"encrypt"}, P("pla")), plain);
  EXPECT_EQ(Completions({"encrypt", P("enc"), "-o"}, P("pla")), plain);
  EXPECT_EQ(Completions({"check", P("enc"), "--password-file"}, P("pla")), plain);
}

// Several files and folders in one run: each output is what the single-file
// run writes, the tree kept below -O, special entries skipped with a note.
TEST_F(CliTest, ManyFilesAndTreesGiveTheBytesOfSingleRuns) {
  fs::create_directories(P("tree/sub/deeper"));
  const std::map<std::string, Bytes> files = {
      {"tree/a.txt", Pattern(10, 3)},
      {"tree/sub/b.txt", Pattern(70'000, 4)},
      {"tree/sub/deeper/c", Pattern(1, 5)},
      {"loose", Pattern(333, 6)},
  };
  for (const auto& [name, bytes] : files) Put(P(name), bytes);
  ASSERT_EQ(::mkfifo(P("tree/fifo").c_str(), 0600), 0);
  fs::create_symlink(P("plain"), P("tree/link"));
  fs::create_directory_symlink(P("tree/sub"), P("tree/to-sub"));
  // Enough names that no file system lists them in their order by chance.
  fs::create_directory(P("tree/many"));
  for (int k = 0; k < 20; ++k) Put(P("tree/many/n" + std::to_string(100 + k)), Pattern(5, k));
  const std::string pw = P("pw");
  const Result e = RunCli(
      {"encrypt", "-r", P("tree"), P("loose"), "-O", P("out"), "--password-file", pw, "--verbose"});
  ASSERT_EQ(e.code, 0) << e.err;
  ExpectMessageForm(e.err);
  EXPECT_NE(e.err.find("skipped '" + P("tree/fifo") + "': a FIFO\n"), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("skipped '" + P("tree/link") + "': a symbolic link, not followed\n"),
            std::string::npos);
  EXPECT_NE(e.err.find("skipped '" + P("tree/to-sub") + "': a symbolic link, not followed\n"),
            std::string::npos);
  EXPECT_NE(e.err.find("wrote '" + P("out/sub/deeper/c") + "' (8 bytes)\n"), std::string::npos);
  EXPECT_NE(e.err.find("lumenwick-cli: 24 done, 0 refused, 0 failed, 3 skipped; "),
            std::string::npos);
  std::size_t after = 0;  // in the order of their names
  for (const std::string name :
       {"a.txt", "many/n100", "many/n101", "many/n119", "sub/b.txt", "sub/deeper/c"}) {
    const std::size_t at = e.err.find("wrote '" + P("out/" + name) + "'");
    EXPECT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, after) << name;
    after = at;
  }
  const std::map<std::string, std::string> written = Snapshot(P("out"));
  EXPECT_EQ(written.size(), 27u);  // 24 files, 3 folders
  for (const auto& [name, bytes] : files) {
    const std::string under = name.rfind("tree/", 0) == 0 ? name.substr(5) : name;
    SCOPED_TRACE(under);
    EXPECT_EQ(Slurp(P("out/" + under)), Encrypt(bytes, kPassword));
  }
  // Back again, in a second tree; then over the files themselves.
  const Result d = RunCli({"decrypt", "-r", P("out"), "-O", P("back"), "--password-file", pw});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.err.find("wrote"), std::string::npos) << "only with --verbose: " << d.err;
  for (const auto& [name, bytes] : files) {
    const std::string under = name.rfind("tree/", 0) == 0 ? name.substr(5) : name;
    EXPECT_EQ(Slurp(P("back/" + under)), bytes) << under;
  }
  const Result i =
      RunCli({"encrypt", P("tree/a.txt"), P("loose"), "--in-place", "-q", "--password-file", pw});
  ASSERT_EQ(i.code, 0) << i.err;
  EXPECT_EQ(i.err, "");
  EXPECT_EQ(Slurp(P("tree/a.txt")), Encrypt(files.at("tree/a.txt"), kPassword));
  EXPECT_EQ(Slurp(P("loose")), Encrypt(files.at("loose"), kPassword));
  // Here the shell expands wildcards: a * in a name is a character like others.
  Put(P("st*r"), plain_);
  const Result w = RunCli({"encrypt", P("st*r"), P("s?ar"), "-O", P("w"), "--password-file", pw});
  EXPECT_EQ(w.code, 3) << w.err;  // s?ar does not exist
  EXPECT_NE(w.err.find("cannot read '" + P("s?ar") + "'"), std::string::npos) << w.err;
  EXPECT_EQ(Slurp(P("w/st*r")), enc_);
}

// A refused or failed file does not stop the others (unless asked), and the
// exit code tells the worst that happened.
TEST_F(CliTest, ManyFilesGoOnPastRefusedAndFailedOnes) {
  Put(P("good1"), enc_);
  Put(P("good2"), enc_);
  Put(P("other"), Encrypt(plain_, u"another pw"));
  Bytes damaged = enc_;
  damaged[10] ^= 1;
  Put(P("damaged"), damaged);
  fs::create_directory(P("out"));
  const std::string pw = P("pw");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::set<std::string> written;   // in out/
    std::vector<std::string> lines;  // in the messages
  };
  const Case cases[] = {
      {{"decrypt", P("good1"), P("other"), P("good2"), "-O", P("out")},
       1,
       {"good1", "good2"},
       {"wrong password or damaged file: '" + P("other") + "'",
        ": 2 done, 1 refused, 0 failed, 0 skipped; 2002 bytes in "}},
      {{"decrypt", P("good1"), P("missing"), P("damaged"), P("good2"), "-O", P("out")},
       3,
       {"good1", "good2"},
       {"cannot read '" + P("missing") + "'", "'" + P("damaged") + "'",
        ": 2 done, 1 refused, 1 failed, 0 skipped"}},
      {{"decrypt", P("good1"), P("damaged"), P("good2"), "-O", P("out"), "--stop-on-error"},
       1,
       {"good1"},
       {"stopped after '" + P("damaged") + "' (--stop-on-error): 1 of 3 files not started",
        ": 1 done, 1 refused, 0 failed, 0 skipped"}},
      {{"check", P("good1"), P("other"), P("damaged")},
       1,
       {},
       {"the password matches '" + P("good1") + "'\n", "damaged file: '" + P("other") + "'",
        "damaged file: '" + P("damaged") + "'", ": 1 matched, 2 refused, 0 failed"}},
      {{"check", P("good1"), P("good2"), "-q"}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--password-file", pw});
    SCOPED_TRACE(args[2] + " " + args[3]);
    fs::remove_all(P("out"));
    fs::create_directory(P("out"));
    const Result r = RunCli(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    ExpectMessageForm(r.err);
    std::set<std::string> written;
    for (const auto& [name, content] : Snapshot(P("out"))) {
      written.insert(name);
      EXPECT_EQ(content, Str(plain_)) << name;
    }
    EXPECT_EQ(written, c.written);
    std::size_t after = 0;  // the lines come in the order of the files
    for (const std::string& line : c.lines) {
      const std::size_t at = r.err.find(line, after);
      EXPECT_NE(at, std::string::npos) << line << "\n" << r.err;
      if (at != std::string::npos) after = at + line.size();
    }
    if (c.lines.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The value of `key` in one JSON line of --json (a string's text as written,
// a number or null): enough to read the lines back.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string at = "\"" + key + "\":";
  std::size_t k = line.find(at);
  if (k == std::string::npos) return "<none>";
  k += at.size();
  if (line[k] != '"') return line.substr(k, line.find_first_of(",}", k) - k);
  std::string text;
  for (++k; k < line.size() && line[k] != '"'; ++k) {
    if (line[k] == '\\') text += line[k++];
    text += line[k];
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Names from a list (lines or NUL-ended, a file or standard input), and a
// JSON line for every file and the run: the exact lines, names that are no
// UTF-8 or hold a line end included.
TEST_F(CliTest, ListsOfNamesAndJsonLinesTellOfEveryFile) {
  const std::string nl = "two\nlines", bad = "bad\xff\x01name";
  Put(P(nl), plain_);
  Put(P(bad), Pattern(70'000, 2));
  Put(P("other"), Encrypt(plain_, u"another pw"));
  Put(P("list0"), std::string("plain") + '\0' + nl + '\0' + '\0' + bad + '\0');
  const RunOptions here{.input = {}, .fsize = {}, .cwd = dir_};
  const Result e = RunCli(
      {"encrypt", "--files-from", "list0", "-0", "--json", "-O", "out", "--password-file", "pw"},
      here);
  ASSERT_EQ(e.code, 0) << e.err;
  const std::vector<std::string> lines = Lines(e.out);
  ASSERT_EQ(lines.size(), 4u) << e.out;
  EXPECT_EQ(lines[0], R"({"input":"plain","output":"out/plain","result":"done","bytes":1008})");
  EXPECT_EQ(lines[1],
            R"({"input":"two\nlines","output":"out/two\nlines","result":"done","bytes":1008})");
  EXPECT_EQ(lines[2],
            R"({"input":"bad\ufffd\u0001name","input_hex":"626164ff016e616d65",)"
            R"("output":"out/bad\ufffd\u0001name","output_hex":"6f75742f626164ff016e616d65",)"
            R"("result":"done","bytes":70008})");
  EXPECT_EQ(
      lines[3].substr(0, 96),
      R"({"summary":{"done":3,"refused":0,"failed":0,"skipped":0,"not_started":0,"bytes":72024,"seconds":)");
  EXPECT_EQ(lines[3].substr(lines[3].size() - 11), R"(},"exit":0})");
  EXPECT_EQ(Slurp(P("out/" + bad)), Encrypt(Pattern(70'000, 2), kPassword));
  // Lines from standard input (CRLF and empty lines too); check counts the bytes it read.
  const Result c =
      RunCli({"check", "out/plain", "--files-from", "-", "--json", "--password-file", "pw"},
             {.input = "other\r\n\nmissing\n", .fsize = {}, .cwd = dir_});
  EXPECT_EQ(c.code, 3) << c.err;
  const std::vector<std::string> checked = Lines(c.out);
  ASSERT_EQ(checked.size(), 4u) << c.out;
  EXPECT_EQ(checked[0], R"({"input":"out/plain","output":null,"result":"matched","bytes":1008})");
  EXPECT_EQ(
      checked[1],
      R"({"input":"other","output":null,"result":"refused","bytes":1008,"error":{"kind":"refused",)"
      R"j("words":"wrong password or damaged file: 'other' (パスワードが違います)"}})j");
  EXPECT_EQ(JsonField(checked[2], "result"), "failed");
  EXPECT_EQ(JsonField(checked[2], "kind"), "failure");
  EXPECT_EQ(JsonField(checked[2], "words").rfind("cannot read 'missing'", 0), 0u) << checked[2];
  EXPECT_EQ(JsonField(checked[3], "matched"), "1");
  EXPECT_EQ(JsonField(checked[3], "bytes"), "2016");
  EXPECT_EQ(JsonField(checked[3], "exit"), "3");
  EXPECT_NE(c.err.find(": 1 matched, 1 refused, 1 failed, 0 skipped; 2016 bytes in "),
            std::string::npos)
      << c.err;
  // Lists that cannot be taken: nothing written, the reason in both forms.
  Put(P("dash"), std::string("plain\n-\n"));
  Put(P("empty"), std::string("\n\n"));
  Put(P("nul"), std::string("plain\0x\n", 8));
  struct Case {
    std::string list;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"dash", 2,
       "the list 'dash' names '-': standard input cannot be one of the files (a file named so is "
       "'./-')"},
      {"empty", 2, "the list 'empty' names no file"},
      {"nul", 2, "the list 'nul' holds NUL bytes; give --null (-0) for names that end in NUL"},
      {"none", 3, "cannot read the list 'none': No such file or directory"},
  };
  const auto before = Snapshot(dir_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.list);
    const Result r = RunCli(
        {"encrypt", "--files-from", k.list, "--json", "--in-place", "--password-file", "pw"}, here);
    EXPECT_EQ(r.code, k.code);
    EXPECT_EQ(r.err, "lumenwick-cli: error: " + k.error + "\n");
    EXPECT_EQ(r.out, "{\"summary\":null,\"exit\":" + std::to_string(k.code) +
                         ",\"error\":{\"kind\":\"" + (k.code == 2 ? "usage" : "failure") +
                         "\",\"words\":\"" + k.error + "\"}}\n");
    EXPECT_EQ(Snapshot(dir_), before);
  }
  // One FILE with -o and --json: the checks of a single run, then its line.
  const Result exists =
      RunCli({"encrypt", "plain", "-o", "other", "--json", "--password-file", "pw"}, here);
  EXPECT_EQ(exists.code, 2);
  EXPECT_EQ(JsonField(exists.out, "words"), "'other' exists; give -f to replace it");
  EXPECT_EQ(JsonField(exists.out, "kind"), "usage");
  const Result one =
      RunCli({"encrypt", "plain", "-o", "one.lw", "--json", "--password-file", "pw"}, here);
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(Lines(one.out).at(0),
            R"({"input":"plain","output":"one.lw","result":"done","bytes":1008})");
  EXPECT_EQ(Slurp(P("one.lw")), enc_);
}

// Under GNU parallel (locally through --sshlogin, as across machines), in
// batches of names, NUL-ended: every file done once, as the JSON lines say.
TEST_F(CliTest, RunsUnderGnuParallelAndItsJsonLinesReadBack) {
  fs::create_directories(P("tree/sub"));
  std::map<std::string, Bytes> files;
  for (int k = 0; k < 40; ++k) {
    const std::string name = (k % 2 ? "tree/sub/f " : "tree/f\n") + std::to_string(k);
    files[name] = Pattern(100 + 37 * k, k);
    Put(P(name), files[name]);
  }
  const std::string script =
      "cd '" + dir_.string() + "' && export TMPDIR='" + dir_.string() +
      "' && find tree -type f -print0 | parallel --will-cite -0 -X -N 7 -j 4 --sshlogin 4/: "
      "'" LUMENWICK_CLI_PATH "' encrypt --in-place --json --password-file pw --no-progress";
  const Result r = RunProgram({"/bin/sh", "-c", script});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  std::map<std::string, int> seen;
  int summaries = 0, done = 0;
  for (const std::string& line : Lines(r.out)) {
    if (JsonField(line, "summary") != "<none>") {
      ++summaries;
      EXPECT_EQ(JsonField(line, "exit"), "0") << line;
      done += std::stoi(JsonField(line, "done"));
      continue;
    }
    std::string input = JsonField(line, "input");
    for (std::size_t at; (at = input.find("\\n")) != std::string::npos;) input.replace(at, 2, "\n");
    ++seen[input];
    EXPECT_EQ(JsonField(line, "result"), "done") << line;
    EXPECT_EQ(JsonField(line, "bytes"), std::to_string(Encrypt(files[input], kPassword).size()));
  }
  EXPECT_GE(summaries, 6);  // 40 names, at most 7 a run
  EXPECT_EQ(done, 40);
  EXPECT_EQ(seen.size(), 40u);
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(seen[name], 1) << name;
    EXPECT_EQ(Slurp(P(name)), Encrypt(bytes, kPassword)) << name;
  }
}

// The files side by side follow the descriptor limit: under a small one
// every file is done, in every output form.
TEST_F(CliTest, ManyFilesFitTheDescriptorLimit) {
  for (int d = 0; d < 20; ++d) {
    fs::create_directories(P("tree/d" + std::to_string(d)));
    for (int k = 0; k < 100; ++k) {
      Put(P("tree/d" + std::to_string(d) + "/f" + std::to_string(k)), Pattern(1 + k, d));
    }
  }
  const std::vector<std::vector<std::string>> runs = {
      {"encrypt", "-r", "tree", "-O", "out"},
      {"encrypt", "-r", "tree", "--in-place"},
      {"check", "-r", "tree"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> with = args;
    with.insert(with.end(), {"--password-file", "pw", "--no-progress"});
    RunOptions opt;
    opt.cwd = dir_;
    opt.nofile = 64;
    const Result r = RunCli(with, opt);
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(args[0] == "check" ? ": 2000 matched, 0 refused, 0 failed"
                                            : ": 2000 done, 0 refused, 0 failed"),
              std::string::npos)
        << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
  }
  EXPECT_EQ(Slurp(P("tree/d3/f7")), Encrypt(Pattern(8, 3), kPassword));
  EXPECT_EQ(Slurp(P("out/d3/f7")), Encrypt(Pattern(8, 3), kPassword));
}

// A tree deeper than the longest path the system takes: the walk, the
// inputs and the outputs below -O DIR go by folder descriptors, so every
// file is read and written.
TEST_F(CliTest, TreesDeeperThanTheLongestPathAreWalkedAndRead) {
  fs::create_directories(P("tree"));
  Put(P("tree/top"), plain_);
  const std::string folder(200, 'd');
  std::string below, shallow;  // below tree
  std::vector<int> fds = {::open(P("tree").c_str(), O_RDONLY | O_DIRECTORY)};
  for (int k = 0; k < 25; ++k) {  // 5000 bytes of path
    ASSERT_EQ(::mkdirat(fds.back(), folder.c_str(), 0700), 0);
    fds.push_back(::openat(fds.back(), folder.c_str(), O_RDONLY | O_DIRECTORY));
    below += (below.empty() ? "" : "/") + folder;
    const char* name = k == 3 ? "shallow" : k == 24 ? "deep" : nullptr;
    if (name == nullptr) continue;
    if (k == 3) shallow = below + "/shallow";
    const int f = ::openat(fds.back(), name, O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::write(f, plain_.data(), plain_.size()), static_cast<ssize_t>(plain_.size()));
    ::close(f);
  }
  ASSERT_GT(below.size(), std::size_t{PATH_MAX});
  const RunOptions here{.input = {}, .fsize = {}, .cwd = dir_};
  const Result c = RunCli({"check", "-r", "tree", "--password-file", "pw"}, here);
  EXPECT_EQ(c.code, 1) << c.err.substr(0, 500);  // plain files: each one read, none matches
  EXPECT_NE(c.err.find(": 0 matched, 3 refused, 0 failed, 0 skipped; 3003 bytes in "),
            std::string::npos)
      << c.err.substr(c.err.size() > 300 ? c.err.size() - 300 : 0);
  const Result e = RunCli({"encrypt", "-r", "tree", "-O", "out", "--password-file", "pw"}, here);
  EXPECT_EQ(Slurp(P("out/top")), enc_);
  EXPECT_EQ(Slurp(P("out/" + shallow)), enc_);
  EXPECT_EQ(e.err.find("cannot read"), std::string::npos) << e.err.substr(0, 500);
  EXPECT_EQ(e.err.find("cannot walk"), std::string::npos) << e.err.substr(0, 500);
  EXPECT_EQ(e.code, 0) << e.err.substr(e.err.size() > 300 ? e.err.size() - 300 : 0);
  EXPECT_NE(e.err.find(": 3 done, 0 refused, 0 failed"), std::string::npos)
      << e.err.substr(e.err.size() > 300 ? e.err.size() - 300 : 0);
  {
    // The deepest output, read one folder at a time; then taken down so.
    std::vector<int> out = {::open(P("out").c_str(), O_RDONLY | O_DIRECTORY)};
    for (int k = 0; k < 25 && out.back() >= 0; ++k) {
      out.push_back(::openat(out.back(), folder.c_str(), O_RDONLY | O_DIRECTORY));
    }
    ASSERT_GE(out.back(), 0);
    const int f = ::openat(out.back(), "deep", O_RDONLY);
    Bytes got(enc_.size() + 1);
    EXPECT_EQ(::read(f, got.data(), got.size()), static_cast<ssize_t>(enc_.size()));
    got.resize(enc_.size());
    EXPECT_EQ(got, enc_);
    ::close(f);
    for (std::size_t k = out.size() - 1; k > 0; --k) {
      ::unlinkat(out[k], "deep", 0);
      ::unlinkat(out[k], "shallow", 0);
      ::close(out[k]);
      ::unlinkat(out[k - 1], folder.c_str(), AT_REMOVEDIR);
    }
    ::close(out[0]);
  }
  // Taken down from the bottom: no path reaches it.
  for (std::size_t k = fds.size() - 1; k > 0; --k) {
    ::unlinkat(fds[k], "deep", 0);
    ::unlinkat(fds[k], "shallow", 0);
    ::close(fds[k]);
    EXPECT_EQ(::unlinkat(fds[k - 1], folder.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(fds[0]);
}

// A folder swapped for a link to one outside the tree, again and again,
// while runs walk the tree: nothing outside is read into an output or
// written, whatever moment the swap comes. With `below_dir` the folder
// swapped is one below -O DIR, for a link to an empty folder outside.
void SwapFoldersWhileRunsWalk(CliTest& t, bool in_place, bool below_dir = false) {
  const auto P = [&t](const std::string& name) { return t.P(name); };
  const std::string swapped = below_dir ? "out/sub" : "tree/sub";
  fs::create_directories(P("outside_out"));
  constexpr int kFiles = 12, kRuns = 80;
  fs::create_directories(P("tree/sub/deeper"));
  fs::create_directories(P("outside/deeper"));
  // A folder the outside lacks: a folder made by path through the swapped
  // link would appear there.
  fs::create_directories(P("tree/sub/only_here"));
  for (int k = 0; k < kFiles; ++k) Put(P("tree/sub/only_here/f" + std::to_string(k)), Pattern(70 + k, k));
  std::set<Bytes> forbidden;  // what reading outside would write
  for (int k = 0; k < kFiles; ++k) {
    for (const std::string& at : {"/f", "/deeper/f"}) {
      Put(P("tree/sub" + at + std::to_string(k)), Pattern(50 + k, k));
      const Bytes secret = Pattern(60 + k, 100 + k);
      Put(P("outside" + at + std::to_string(k)), secret);
      forbidden.insert(Encrypt(secret, kPassword));
      forbidden.insert(Encrypt(Encrypt(secret, kPassword), kPassword));
    }
  }
  const auto outside = Snapshot(P("outside"));
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    std::error_code ec;
    while (!stop) {
      fs::rename(P(swapped), P(swapped + ".real"), ec);
      fs::create_directory_symlink(P(below_dir ? "outside_out" : "outside"), P(swapped), ec);
      std::this_thread::sleep_for(std::chrono::microseconds(200 + 37 * (swaps % 7)));
      fs::remove(P(swapped), ec);
      fs::rename(P(swapped + ".real"), P(swapped), ec);
      std::this_thread::sleep_for(std::chrono::microseconds(150 + 53 * (swaps % 5)));
      ++swaps;
    }
  });
  int codes[4] = {};
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> args = {"encrypt",       "-r", P("tree"), "--password-file", P("pw"),
                                     "--no-progress", "-q"};
    if (in_place) {
      args.push_back("--in-place");
    } else {
      std::error_code gone;  // the swaps below DIR race the removal
      fs::remove_all(P("out"), gone);
      args.insert(args.end(), {"-O", P("out"), "-f"});
    }
    const Result r = RunCli(args);
    ASSERT_TRUE(r.code == 0 || r.code == 3) << r.code << r.err;
    if (r.code == 3) {
      // Each failure says the tree moved under the run.
      for (const std::string& line : Lines(r.err)) {
        if (line.find(": error: ") == std::string::npos) continue;
        // A listing taken mid-rename can show one folder under both names:
        // its files, listed twice, are refused as names of one file.
        EXPECT_TRUE(line.find("while the run walked") != std::string::npos ||
                    (below_dir && (line.find("changed while the run wrote in it") !=
                                       std::string::npos ||
                                   line.find("is a symbolic link, not followed") !=
                                       std::string::npos ||
                                   line.find("cannot make the folder") != std::string::npos ||
                                   // made while the link was away, then taken by the
                                   // swapper's removal of its link
                                   line.find(std::strerror(ENOENT)) != std::string::npos)) ||
                    line.find("was replaced while it was read") != std::string::npos ||
                    line.find("another name (a hard link) of a file this run already works on") !=
                        std::string::npos)
            << line;
      }
    }
    ++codes[r.code];
    // (Below DIR the swaps go on: its listing would race them.)
    if (!in_place && !below_dir && fs::exists(P("out"))) {
      for (const auto& e : fs::recursive_directory_iterator(P("out"))) {
        if (e.is_regular_file()) EXPECT_EQ(forbidden.count(Slurp(e.path())), 0u) << e.path();
      }
    }
    EXPECT_TRUE(fs::is_empty(P("outside_out"))) << "written outside -O DIR";
  }
  stop = true;
  swapper.join();
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(P("tree/sub")))) fs::remove(P("tree/sub"));
  if (fs::exists(P("tree/sub.real"))) fs::rename(P("tree/sub.real"), P("tree/sub"), ec);
  EXPECT_EQ(Snapshot(P("outside")), outside);
  for (const auto& e : fs::recursive_directory_iterator(P("tree"))) {
    if (e.is_regular_file()) EXPECT_EQ(forbidden.count(Slurp(e.path())), 0u) << e.path();
    // Nor is a folder made where a swapped one was (a path made again).
    if (e.is_directory()) {
      const fs::path below = fs::relative(e.path(), P("tree"));
      EXPECT_TRUE(below == "sub" || below == "sub/deeper" || below == "sub/only_here") << below;
    }
  }
  std::printf("%s: %d runs (%d done, %d with files failed) during %d swaps of %s\n",
              in_place ? "--in-place" : "-O", kRuns, codes[0], codes[3], swaps.load(),
              swapped.c_str());
  EXPECT_GT(swaps.load(), kRuns);
}

TEST_F(CliTest, FoldersSwappedForLinksWhileRunsWalkNeverLeadOutside) {
  SwapFoldersWhileRunsWalk(*this, false);
}

// Below -O DIR each folder is made and opened relative to its parent.
TEST_F(CliTest, FoldersBelowTheOutputDirSwappedForLinksNeverLeadOutside) {
  SwapFoldersWhileRunsWalk(*this, false, true);
}

// In place the output is made and named relative to the walked folder.
TEST_F(CliTest, FoldersSwappedForLinksWhileInPlaceRunsWalkNeverLeadOutside) {
  SwapFoldersWhileRunsWalk(*this, true);
}

// Outputs that clash are found before the first write: exit 2, nothing
// written, the password not even asked.
TEST_F(CliTest, ManyFilesWithClashingOutputsWriteNothing) {
  fs::create_directories(P("one"));
  fs::create_directories(P("two"));
  fs::create_directories(P("out"));
  Put(P("one/a"), std::string("1"));
  Put(P("one/c"), std::string("pw line\n"));
  Put(P("two/a"), std::string("2"));
  Put(P("two/b"), std::string("3"));
  Put(P("out/b"), std::string("old"));
  fs::create_hard_link(P("one/a"), P("out/a_link"));
  Put(P("a_link"), std::string("4"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"encrypt", P("one/a"), P("two/a"), "-O", P("out")},
       "'" + P("one/a") + "' and '" + P("two/a") + "' would both write '" + P("out/a") + "'"},
      {{"encrypt", "-r", P("one"), P("two"), "-O", P("out")}, "would both write"},
      {{"encrypt", P("one/a"), P("two/a"), "-O", P("one")},
       "the output '" + P("one/a") + "' of '" + P("one/a") + "' is one of the inputs"},
      {{"encrypt", P("one/a"), P("a_link"), "-O", P("out")},  // out/a_link is one/a
       "the output '" + P("out/a_link") + "' of '" + P("a_link") + "' is one of the inputs"},
      {{"encrypt", P("one/a"), P("two/b"), "-O", P("out")},
       "'" + P("out/b") + "' exists; give -f to replace it"},
      {{"encrypt", P("one"), "-O", P("out")},
       "'" + P("one") + "' is a folder; give -r to take the files in it"},
      {{"encrypt", P("one/a"), "-O", P("plain")}, "'" + P("plain") + "' is no folder"},
      {{"decrypt", P("one/a"), P("two/a"), "-o", P("x")}, "give -O DIR"},
      // a password file among the inputs (found in a folder): its first line would be the password
      {{"encrypt", "-r", P("one"), "-O", P("new"), "--password-file", P("one/c")},
       "the password file '" + P("one/c") + "' is the input itself (FILE '" + P("one/c") + "')"},
  };
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = RunCli(c.args);  // no password source: asking would fail
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// On a terminal: the password is asked with echo off, twice for encryption.
class TerminalTest : public CliTest {
 protected:
  struct Session {
    int code = -1;
    std::string screen;  // everything the terminal showed
  };
  // Answers each prompt in turn with the given line. `columns` > 0: the
  // terminal's width, changed to `resized` (> 0) just before the first answer.
  Session OnTerminal(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& dialogue,
                     unsigned short columns = 0, unsigned short resized = 0,
                     const char* term = "xterm") {
    int master = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (pid == 0) {
      ::setenv("TERM", term, 1);  // whatever the tests' own terminal is
      ExecCli(args);
    }
    Session s;
    std::size_t next = 0;
    std::size_t from = 0;  // where the next prompt is looked for
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child has gone
      s.screen.append(buf, static_cast<std::size_t>(n));
      // Answer only once the prompt is out: echo is off by then.
      while (next < dialogue.size()) {
        const auto at = s.screen.find(dialogue[next].first, from);
        if (at == std::string::npos) break;
        from = at + dialogue[next].first.size();
        const std::string& line = dialogue[next].second;
        if (next == 0 && resized > 0) {
          size.ws_col = resized;
          ::ioctl(master, TIOCSWINSZ, &size);  // the program hears SIGWINCH
        }
        (void)!::write(master, line.data(), line.size());
        ++next;
      }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return s;
  }
};

TEST_F(TerminalTest, AsksWithoutEchoAndTwiceToEncrypt) {
  const Session ok =
      OnTerminal({"encrypt", P("plain"), "-o", P("out"), "--no-progress"},
                 {{"Password: ", "secret pw\n"}, {"Password again: ", "secret pw\n"}});
  EXPECT_EQ(ok.code, 0) << ok.screen;
  EXPECT_EQ(ok.screen.find("secret"), std::string::npos) << ok.screen;
  EXPECT_EQ(Slurp(P("out")), enc_);

  const Session differ = OnTerminal({"encrypt", P("plain"), "-o", P("out2")},
                                    {{"Password: ", "secret pw\n"}, {"again: ", "secret pq\n"}});
  EXPECT_EQ(differ.code, 2) << differ.screen;
  EXPECT_NE(differ.screen.find("differ"), std::string::npos) << differ.screen;
  EXPECT_FALSE(fs::exists(P("out2")));

  const Session dec =
      OnTerminal({"decrypt", P("enc"), "-o", P("back")}, {{"Password: ", "secret pw\n"}});
  EXPECT_EQ(dec.code, 0) << dec.screen;
  EXPECT_EQ(dec.screen.find("again"), std::string::npos) << dec.screen;
  EXPECT_EQ(Slurp(P("back")), plain_);

  // Binary data is not sent to a terminal.
  const Session tty_out =
      OnTerminal({"decrypt", P("enc"), "-o", "-", "--password-file", P("pw")}, {});
  EXPECT_EQ(tty_out.code, 2) << tty_out.screen;
  EXPECT_NE(tty_out.screen.find("terminal"), std::string::npos) << tty_out.screen;
  // A password typed into standard input there would echo.
  const Session tty_in =
      OnTerminal({"decrypt", P("enc"), "-o", P("back2"), "--password-stdin"}, {});
  EXPECT_EQ(tty_in.code, 2) << tty_in.screen;
  EXPECT_FALSE(fs::exists(P("back2")));
}

// What a terminal `columns` wide shows at the end of `output` (it wraps at
// the last column), and each line the bar drew: the text after an "erase to
// the end of the screen" up to the carriage return that ends the drawing and
// leaves the cursor at the line's start.
struct Terminal {
  std::vector<std::string> rows;
  std::vector<std::string> bar_lines;
  bool cleared_at_end = false;  // the last drawing is erased before anything else comes
  std::string unknown;          // escape sequences the bar has no business sending
};

Terminal Show(const std::string& output, std::size_t columns) {
  Terminal t;
  const std::string erase = "\x1B[J";
  std::size_t last_end = std::string::npos;  // the carriage return after the last drawing
  for (std::size_t at = output.find(erase); at != std::string::npos;
       at = output.find(erase, at + 1)) {
    const std::size_t from = at + erase.size();
    const std::size_t cr = output.find('\r', from);
    // A message that follows an erased bar ends in a line end ("\r\n" on a terminal).
    if (cr == std::string::npos || cr == from || output.compare(cr, 2, "\r\n") == 0) continue;
    t.bar_lines.push_back(output.substr(from, cr - from));
    last_end = cr;
  }
  if (last_end != std::string::npos) {
    const std::size_t next = output.find_first_not_of('\r', last_end);
    t.cleared_at_end = next != std::string::npos && output.compare(next, erase.size(), erase) == 0;
  }

  t.rows.assign(1, "");
  std::size_t row = 0, col = 0;
  for (std::size_t k = 0; k < output.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(output[k]);
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      t.rows.resize(++row + 1);
      col = 0;
    } else if (output.compare(k, erase.size(), erase) == 0) {
      t.rows[row].resize(std::min(t.rows[row].size(), col));
      t.rows.resize(row + 1);
      k += erase.size() - 1;
    } else if (c == 0x1B) {
      t.unknown += output.substr(k, 4);
    } else if ((c & 0xC0) != 0x80) {  // one column per character, however wide
      if (col == columns) t.rows.resize(++row + 1), col = 0;
      std::string& r = t.rows[row];
      if (r.size() <= col) r.resize(col + 1, ' ');
      r[col++] = static_cast<char>(c);  // enough to find the bar's ASCII text again
    }
  }
  return t;
}

// The bar on terminals of both widths, and one narrowed during the run: no
// line it draws is wider than the terminal, every phase is named, and at the
// end nothing of it is left on the screen.
TEST_F(TerminalTest, ProgressBarFitsTheTerminalAndEndsCleared) {
  const Bytes big = Pattern(3 << 20, 5);
  Put(P("big"), big);
  Put(P("big.lw"), Encrypt(big, kPassword));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> dialogue;
    unsigned short columns, resized;
    std::vector<std::string> phases;
  };
  // A file is read and written within the transform's bar (it streams); the
  // flush has its own.
  const std::vector<std::string> all = {"flushing"};
  const Case cases[] = {
      {{"encrypt", P("big"), "-o", P("out40"), "--password-file", P("pw")}, {}, 40, 0, all},
      {{"encrypt", P("big"), "-o", P("out120"), "--password-file", P("pw")}, {}, 120, 0, all},
      {{"decrypt", P("big.lw"), "-o", P("back"), "-f"},
       {{"Password: ", "secret pw\n"}},
       120,
       40,
       all},
      {{"check", P("big.lw"), "--password-file", P("pw")}, {}, 40, 0, {"checking"}},
      {{"decrypt", P("big.lw"), "-o", "-", "--password-file", P("pw")}, {}, 40, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.columns) + " " + std::to_string(c.resized));
    const Session run = OnTerminal(c.args, c.dialogue, c.columns, c.resized);
    if (c.args[2] == "-o" && c.args[3] == "-") {
      EXPECT_EQ(run.code, 2);  // no data to a terminal: refused before any bar
      EXPECT_EQ(run.screen.find("\x1B["), std::string::npos);
      continue;
    }
    EXPECT_EQ(run.code, 0) << run.screen;
    const std::size_t width = c.resized > 0 ? c.resized : c.columns;
    const Terminal t = Show(run.screen, width);
    EXPECT_EQ(t.unknown, "");
    ASSERT_FALSE(t.bar_lines.empty()) << run.screen;
    // Lines drawn after the size change must fit the new width; before it the old one.
    const std::size_t prompt = run.screen.find("Password: ");
    std::size_t drawn_at = 0;
    for (const std::string& line : t.bar_lines) {
      drawn_at = run.screen.find(line, drawn_at);
      const bool after = prompt != std::string::npos && drawn_at > prompt;
      const std::size_t limit = c.resized > 0 && after ? c.resized : c.columns;
      EXPECT_LT(line.size(), limit) << line;
    }
    for (const std::string& phase : c.phases) {
      EXPECT_TRUE(std::any_of(t.bar_lines.begin(), t.bar_lines.end(), [&](const std::string& l) {
        return l.rfind(phase, 0) == 0;
      })) << phase;
    }
    EXPECT_TRUE(t.cleared_at_end) << run.screen;
    for (const std::string& row : t.rows) {
      for (const char* piece : {"%", "[#", "[ ", "reading", "writing", "flushing", "checking"}) {
        EXPECT_EQ(row.find(piece), std::string::npos) << "left on the screen: " << row;
      }
    }
  }
  // Off with -q, with --no-progress, on a terminal that cannot move the
  // cursor, and when standard error is no terminal.
  for (const char* off : {"-q", "--no-progress", "dumb"}) {
    const bool dumb = std::string(off) == "dumb";
    std::vector<std::string> args = {"encrypt", P("big"),          "-o",   P("off"),
                                     "-f",      "--password-file", P("pw")};
    if (!dumb) args.push_back(off);
    const Session run = OnTerminal(args, {}, 40, 0, dumb ? "dumb" : "xterm");
    EXPECT_EQ(run.code, 0) << run.screen;
    EXPECT_EQ(run.screen.find("\x1B["), std::string::npos) << off;
  }
  const Result piped = RunCli({"encrypt", P("big"), "-o", P("piped"), "--password-file", P("pw")});
  EXPECT_EQ(piped.err, "lumenwick-cli: wrote '" + P("piped") + "' (" +
                           std::to_string(Slurp(P("piped")).size()) + " bytes)\n");
}

}  // namespace
