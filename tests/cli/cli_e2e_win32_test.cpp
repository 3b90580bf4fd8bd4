// Runs the built lumenwick-cli.exe on temporary files, started with
// CreateProcessW and pipes for its standard streams and without a console,
// so a prompt fails instead of waiting. (The prompt on a terminal is tested
// on Linux.)
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.h"
#include "gtest/gtest.h"
#include "../support/stream_bytes.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/text.h"

#ifndef LUMENWICK_CLI_PATH
#error "LUMENWICK_CLI_PATH must name the built program"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using lumenwick::stream::PathFromUtf8;
using lumenwick::stream::PathToUtf8;
using lumenwick::test::Put;
using lumenwick::test::Slurp;

// The same text as the fixture's "pw" file holds before its line end, so what the library makes
// with it can be compared byte for byte with what the program writes.
constexpr char16_t kPassword[] = u"secret pw";

struct Result {
  // Stays at this value when the program could not be started, and no test expects it, so such a
  // run cannot pass for a real exit code.
  DWORD code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// The tests set at most one of input and stdin_file; with neither, the program reads an empty
// standard input.
struct RunOptions {
  std::string input;    // standard input
  fs::path cwd;         // empty: the test's own
  fs::path stdin_file;  // standard input read from this file instead
};

// One argument as the C runtime's parser reads it back.
std::wstring Quote(const std::wstring& arg) {
  // Backslashes are literal to the parser unless a quote follows them, so C:\a\b can go unquoted.
  // An empty argument has to become "" or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  // A run of backslashes is held back until the next character is known, because that character
  // decides how many must be written.
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: the pairs read back as n, and the odd one makes
    // the quote literal. So a\"b, with one backslash, is written with three, and a bare quote gets
    // one.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).native(); }

// Reads until ReadFile fails or gives nothing, which on a pipe comes when the last write handle is
// closed. The caller must therefore have closed its own copy of the write end, or this never
// returns.
std::string ReadAll(HANDLE h) {
  std::string s;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  return s;
}

// Runs the program once and collects its exit code and both outputs. Failing to make the pipes or
// to start it is recorded as a test failure and returns a Result with the default code, so callers
// need no check of their own.
Result RunCli(const std::vector<std::string>& args, const RunOptions& opt = {}) {
  // Makes all six pipe ends inheritable; the three that stay with the test are taken out again
  // below.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&in_r, &in_w, &inherit, 0) || !::CreatePipe(&out_r, &out_w, &inherit, 0) ||
      !::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    ADD_FAILURE() << "no pipes";
    return {};
  }
  // If the child inherited in_w, it would itself hold the write end of its standard input open and
  // never see the end of it.
  for (HANDLE h : {in_w, out_r, err_r}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  HANDLE stdin_file = INVALID_HANDLE_VALUE;
  if (!opt.stdin_file.empty()) {
    stdin_file =
        ::CreateFileW(opt.stdin_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
  }
  // Made absolute against the test's own current folder, so the name also holds when the child
  // starts in opt.cwd.
  const fs::path program = fs::absolute(PathFromUtf8(LUMENWICK_CLI_PATH));
  std::wstring line = Quote(program.native());
  for (const auto& a : args) line += L" " + Quote(Wide(a));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = stdin_file != INVALID_HANDLE_VALUE ? stdin_file : in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi = {};
  const std::wstring cwd = opt.cwd.native();
  // CreateProcessW may write into the command line it is given, so it gets the string's own
  // mutable buffer. Handles must be inheritable here, or the three standard ones would mean
  // nothing in the child.
  const bool started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                       nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  // The test's copies of the child's ends go now: with out_w or err_w still open here, the readers
  // would wait forever after the child has ended.
  for (HANDLE h : {in_r, out_w, err_w}) ::CloseHandle(h);
  if (stdin_file != INVALID_HANDLE_VALUE) ::CloseHandle(stdin_file);
  Result r;
  if (!started) {
    ADD_FAILURE() << "cannot start " << PathToUtf8(program) << ": error " << ::GetLastError();
    for (HANDLE h : {in_w, out_r, err_r}) ::CloseHandle(h);
    return r;
  }
  // Both readers start before any input is sent. A pipe holds little, so a child blocked on a full
  // output would stop reading its input, and both sides would hang. Each thread writes its own
  // member of r, and r is not read until both are joined.
  std::thread out_reader([&] { r.out = ReadAll(out_r); });
  std::thread err_reader([&] { r.err = ReadAll(err_r); });
  std::size_t sent = 0;
  while (sent < opt.input.size()) {
    DWORD n = 0;
    // WriteFile counts in a DWORD, so the input goes in requests of at most 1 MiB: 17 MiB + 3
    // bytes makes 17 full ones and one of 3 bytes.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(opt.input.size() - sent, 1 << 20));
    // A failed write is no test failure in itself: a program that refuses its arguments may end
    // without reading its input. The exit code and the messages then tell the outcome.
    if (!::WriteFile(in_w, opt.input.data() + sent, want, &n, nullptr) || n == 0) break;
    sent += n;
  }
  ::CloseHandle(in_w);
  // Closing in_w has just given the program its end of input. Joining before the wait keeps both
  // outputs drained until it closes them, so it cannot be stuck on a full pipe while the test
  // waits for its exit.
  out_reader.join();
  err_reader.join();
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::GetExitCodeProcess(pi.hProcess, &r.code);
  for (HANDLE h : {out_r, err_r, pi.hProcess, pi.hThread}) ::CloseHandle(h);
  return r;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Repeatable test data: the same n and seed give the same bytes, so a test can call this again for
// the expected content instead of keeping it.
Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  // An xorshift state of zero stays zero for good; the + 1 keeps seed 0 from giving that.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

// The expected result, made by the library inside the test. The comparisons rely on equal data and
// password giving equal bytes each time. It can throw CipherError for a password that cannot be
// used with the data.
Bytes Encrypt(const Bytes& plain, std::u16string_view pw) {
  return lumenwick::test::EncryptBytes(plain, pw);
}

// Every entry of a folder (recursively) with its content.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Keyed by relative path, so comparing two maps shows entries added, removed, renamed or changed
  // in content. Times and attributes are not seen, and a folder counts by its name alone.
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = PathToUtf8(fs::relative(e.path(), dir));
    m[rel] = e.is_regular_file() ? Str(Slurp(e.path())) : "<other>";
  }
  return m;
}

// Gives each test its own folder with a plain file, its encryption and a password file, and keeps
// both contents in memory for comparison.
class CliWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("lw_cli_" + std::to_string(std::random_device{}()));
    // create_directory returns false for a folder that already exists, so a clash of random
    // numbers stops the test instead of mixing two runs' files.
    ASSERT_TRUE(fs::create_directory(dir_));
    plain_ = Pattern(1001, 1);
    enc_ = Encrypt(plain_, kPassword);
    Put(dir_ / "plain", plain_);
    Put(dir_ / "enc", enc_);
    Put(dir_ / "pw", std::string("secret pw\r\n"));  // as a Windows editor saves it
  }
  void TearDown() override {
    // With an error code, a file that cannot be deleted does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string P(const std::string& name) const { return PathToUtf8(dir_ / PathFromUtf8(name)); }

  fs::path dir_;
  Bytes plain_;
  Bytes enc_;
};

// Refusals and failures: the exit code, a message naming the cause, and a
// folder exactly as it was.
TEST_F(CliWin32Test, RefusalsAndFailuresWriteNothing) {
  Put(dir_ / "existing", std::string("old content"));
  Put(dir_ / "held", std::string("held open"));
  // Differs from the right password in the case of one letter.
  Put(dir_ / "wrongpw", std::string("Secret pw\n"));
  // 0xC3 opens a two-byte UTF-8 sequence, and a line end cannot complete it.
  Put(dir_ / "badpw", std::string("caf\xC3\n"));
  Put(dir_ / "empty", std::string());
  Put(dir_ / "readonly", std::string("read-only content"));
  ASSERT_TRUE(::SetFileAttributesW((dir_ / "readonly").c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directory(dir_ / "sub");
  std::string upper = P("plain");
  upper.back() = 'N';  // "plaiN": the same file to Windows
  // Not each file system has hard links, so the case that needs one is added below only if this
  // worked.
  const bool linked =
      ::CreateHardLinkW((dir_ / "hardlink").c_str(), (dir_ / "plain").c_str(), nullptr);
  // Another program has "held" open without delete sharing.
  HANDLE other = ::CreateFileW((dir_ / "held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  // The handle shares reading, so Snapshot can still read "held", but not writing or deletion, so
  // the program cannot replace it. It must stay open until the last case has run.
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const std::string pw = P("pw");
  struct Case {
    std::vector<std::string> args;
    DWORD code;
    std::string message;
  };
  // Exit code 2 goes with a refused command, 1 with a password that does not fit and 3 with a file
  // that cannot be read or written. The cases for "sub", "held" and "readonly" pass -f, so that
  // they get past the refusal that "existing" meets. A file that was never encrypted gets the same
  // answer as a wrong password.
  std::vector<Case> cases = {
      {{"encrypt", P("plain"), "--password-file", pw}, 2, "-o OUT"},
      {{"encrypt", P("plain"), "-o", P("existing"), "--password-file", pw}, 2, "give -f"},
      {{"encrypt", P("plain"), "-o", upper, "--password-file", pw}, 2, "--in-place"},
      {{"encrypt", P("plain"), "-o", P("new")}, 2, "--password-file"},  // no console
      {{"encrypt", P("plain"), "-o", P("new"), "--password-file", P("badpw")}, 2, "UTF-8"},
      {{"encrypt", P("plain"), "-o", P("sub"), "-f", "--password-file", pw}, 2, "is a directory"},
      {{"decrypt", P("enc"), "-o", "NUL", "--password-file", pw}, 2, "'NUL' is a device"},
      {{"decrypt", P("enc"), "-o", P("new"), "--password-file", P("wrongpw")},
       1,
       "パスワードが違います"},
      {{"check", P("plain"), "--password-file", pw}, 1, "パスワードが違います"},
      {{"encrypt", P("missing"), "-o", P("new"), "--password-file", pw}, 3, "cannot read"},
      {{"encrypt", P("sub"), "-o", P("new"), "--password-file", pw}, 3, "Is a directory"},
      {{"encrypt", P("empty"), "-o", P("new"), "--password-file", pw}, 3, "empty"},
      {{"encrypt", P("plain"), "-o", P("nodir/new"), "--password-file", pw},
       3,
       "there is no folder"},
      {{"encrypt", P("plain"), "-o", P("held"), "-f", "--password-file", pw},
       3,
       "another program has it open"},
      {{"encrypt", P("plain"), "-o", P("readonly"), "-f", "--password-file", pw},
       3,
       // The system's text, then the cause.
       "': " + lumenwick::stream::win32::SystemMessage(ERROR_ACCESS_DENIED) +
           " (the file is read-only)"},
      {{"encrypt", P("readonly"), "--in-place", "--password-file", pw},
       3,
       "(the file is read-only)"},
  };
  if (linked) {
    cases.push_back(
        {{"encrypt", P("plain"), "-o", P("hardlink"), "--password-file", pw}, 2, "--in-place"});
  }
  // Taken once, after all the files are set up. The cases share it, so a case that leaves
  // something behind also fails the ones after it.
  const auto before = Snapshot(dir_);
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Result r = RunCli(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(r.err.rfind("lumenwick-cli: error: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Snapshot(dir_), before);
  }
  ::CloseHandle(other);
  ::SetFileAttributesW((dir_ / "readonly").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(CliWin32Test, OutputEqualsTheCoreAndDecryptsBack) {
  struct Case {
    // The raw bytes of the password file, beside the UTF-16 password they must yield without the
    // line end. The last row is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D and
    // lower ten 0x200 give the pair D83D DE00.
    std::string line;
    std::u16string password;
  };
  const Case cases[] = {
      {"secret pw\n", u"secret pw"},
      {"caf\xC3\xA9 cr\xC3\xA8me\r\n", u"caf\u00E9 cr\u00E8me"},
      {"\xEF\xBD\xB1\xEF\xBD\xB2", u"\uFF71\uFF72"},  // half-width katakana, no line end
      {"\xE6\x97\xA5", u"\u65E5"},                    // kanji: a negative code
      {"k\xF0\x9F\x98\x80\n", u"k\xD83D\xDE00"},
  };
  const Bytes small = Pattern(3, 7);
  Put(dir_ / "small", small);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (const char* input : {"plain", "small"}) {
      const Bytes& plain = std::string(input) == "plain" ? plain_ : small;
      Put(dir_ / "pwx", c.line);
      // The command below has no -f, so a file left from the round before would be refused as an
      // existing output.
      fs::remove(dir_ / "out");
      fs::remove(dir_ / "back");
      std::optional<Bytes> want;
      try {
        want = Encrypt(plain, c.password);
      } catch (const lumenwick::cipher::CipherError&) {
      }
      const Result e = RunCli({"encrypt", P(input), "-o", P("out"), "--password-file", P("pwx")});
      if (!want) {  // the core refuses this password for this data: so must the program
        EXPECT_EQ(e.code, 3u) << e.err;
        EXPECT_FALSE(fs::exists(dir_ / "out"));
        continue;
      }
      ASSERT_EQ(e.code, 0u) << e.err;
      EXPECT_EQ(Slurp(dir_ / "out"), *want);
      // The same bytes now come through standard input, so both ways of giving the password must
      // read the line alike.
      const Result d = RunCli({"decrypt", P("out"), "-o", P("back"), "--password-stdin", "-q"},
                              {.input = c.line, .cwd = {}, .stdin_file = {}});
      ASSERT_EQ(d.code, 0u) << d.err;
      EXPECT_EQ(d.err, "");
      EXPECT_EQ(Slurp(dir_ / "back"), plain);
    }
  }
}

// Standard input and output carry bytes: no \n becomes \r\n, Ctrl-Z (0x1A)
// ends nothing.
TEST_F(CliWin32Test, PipesCarryBytes) {
  const Bytes tricky = {'a', '\n', 'b', '\r', '\n', 0x1A, 'c', 0, 0x1A, '\n', 0xFF, '\r'};
  const Result e = RunCli({"encrypt", "-", "-o", "-", "--password-file", P("pw"), "-q"},
                          {.input = Str(tricky), .cwd = {}, .stdin_file = {}});
  ASSERT_EQ(e.code, 0u) << e.err;
  EXPECT_EQ(e.out, Str(Encrypt(tricky, kPassword)));
  const Result d = RunCli({"decrypt", "-", "-o", "-", "--password-file", P("pw"), "-q"},
                          {.input = e.out, .cwd = {}, .stdin_file = {}});
  ASSERT_EQ(d.code, 0u) << d.err;
  EXPECT_EQ(d.out, Str(tricky));
  // A file as standard input, and a long one (held in pieces).
  const Bytes big = Pattern((std::size_t{3} << 20) + 5, 9);
  Put(dir_ / "big", big);
  const Result f = RunCli({"encrypt", "-", "-o", "-", "--password-file", P("pw"), "-q"},
                          {.input = {}, .cwd = {}, .stdin_file = dir_ / "big"});
  ASSERT_EQ(f.code, 0u) << f.err;
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of bytes on a mismatch.
  EXPECT_TRUE(f.out == Str(Encrypt(big, kPassword)));
  // More than is held in memory: spooled to a temporary file on the way.
  const Bytes huge = Pattern((std::size_t{17} << 20) + 3, 10);
  const Result g = RunCli({"encrypt", "-", "-o", P("huge.lw"), "--password-file", P("pw"), "-q"},
                          {.input = Str(huge), .cwd = {}, .stdin_file = {}});
  ASSERT_EQ(g.code, 0u) << g.err;
  EXPECT_TRUE(Slurp(dir_ / "huge.lw") == Encrypt(huge, kPassword));
}

// Paths come as UTF-16 from the command line: Japanese and accented names,
// and a path that starts with '/' (a path, not an option).
TEST_F(CliWin32Test, PathsOfEveryKind) {
  const std::string name =
      "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8 caf\xC3\xA9.txt";  // 報告書 café.txt
  Put(PathFromUtf8(P(name)), plain_);
  const Result r = RunCli({"encrypt", P(name), "-o", P(name + ".lw"), "--password-file", P("pw")});
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(Slurp(PathFromUtf8(P(name + ".lw"))), enc_);
  EXPECT_NE(r.err.find(name), std::string::npos) << "the name as UTF-8: " << r.err;

  // The test folder from its drive's root, with slashes: "/Users/.../plain".
  // Wine reads such a path as one of its host's, so there it is the host's.
  std::string rooted = PathToUtf8(dir_.relative_path());
  for (char& ch : rooted) ch = ch == '\\' ? '/' : ch;
  rooted = "/" + rooted;
  using UnixName = char*(__cdecl*)(const wchar_t*);
  // Looked up at run time because Windows itself does not export it; there the pointer is null and
  // the path stays as built above.
  if (const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")))) {
    if (char* name = unix_name(dir_.c_str())) {
      rooted = name;
      ::HeapFree(::GetProcessHeap(), 0, name);
    }
  }
  // A path that starts with a slash names no drive, and Windows takes the current folder's.
  // Starting in dir_ makes that the drive the test folder is on.
  const Result s = RunCli({"encrypt", rooted + "/plain", "-o", rooted + "/slashed",
                           "--password-file", rooted + "/pw", "-q"},
                          {.input = {}, .cwd = dir_, .stdin_file = {}});
  ASSERT_EQ(s.code, 0u) << s.err;
  EXPECT_EQ(Slurp(dir_ / "slashed"), enc_);
}

// The steps build on each other: "plain" is encrypted in place, checked, then decrypted in place,
// and must end with the bytes it began with.
TEST_F(CliWin32Test, InPlaceForceAndCheck) {
  const std::string pw = P("pw");
  Put(dir_ / "existing", std::string("old content"));
  EXPECT_EQ(RunCli({"encrypt", P("plain"), "-o", P("existing"), "-f", "--password-file", pw}).code,
            0u);
  EXPECT_EQ(Slurp(dir_ / "existing"), enc_);
  EXPECT_EQ(RunCli({"encrypt", P("plain"), "--in-place", "--password-file", pw}).code, 0u);
  EXPECT_EQ(Slurp(dir_ / "plain"), enc_);
  EXPECT_EQ(RunCli({"check", P("plain"), "--password-file", pw}).code, 0u);
  EXPECT_EQ(RunCli({"decrypt", P("plain"), "--in-place", "--password-file", pw}).code, 0u);
  EXPECT_EQ(Slurp(dir_ / "plain"), plain_);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(PathToUtf8(e.path().filename()));
  EXPECT_EQ(names, (std::set<std::string>{"enc", "existing", "plain", "pw"}));  // no stray
}

// cmd passes * and ? on unexpanded: the program expands them in the last
// part of a name, in name order, and each file is then its own run.
TEST_F(CliWin32Test, WildcardsAreExpandedByTheProgram) {
  fs::create_directory(dir_ / "in");
  // Also the source of the expected output: each file found in the output folder is looked up here
  // by name, and at() throws for a name that is not among them.
  const std::map<std::string, Bytes> files = {
      {"a.txt", Pattern(10, 2)}, {"b.txt", Pattern(5000, 3)}, {"c.bin", Pattern(7, 4)}};
  for (const auto& [name, bytes] : files) Put(dir_ / "in" / name, bytes);
  const std::string pw = P("pw");
  struct Case {
    std::vector<std::string> args;
    DWORD code;
    std::set<std::string> written;  // in out\ (empty: no folder made)
    std::string message;
  };
  // ?.* takes names with one character before the dot, so it matches all three files, while *.txt
  // matches two. i* would match the folder "in", but a wildcard there is refused.
  const Case cases[] = {
      {{"encrypt", P("in") + "\\*.txt", "-O", P("out")}, 0, {"a.txt", "b.txt"}, "2 done"},
      {{"encrypt", P("in") + "\\?.*", "-O", P("out")}, 0, {"a.txt", "b.txt", "c.bin"}, "3 done"},
      {{"encrypt", P("in") + "\\*.none", "-O", P("out")}, 2, {}, "no file matches"},
      {{"encrypt", P("in") + "\\*.txt", "-o", P("out.lw")}, 2, {}, "give -O DIR"},
      {{"encrypt", P("i*") + "\\a.txt", "-O", P("out")}, 2, {}, "only in the last part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::error_code ec;
    // Each case starts without the output folder, so the successful ones also show that the
    // program makes it.
    fs::remove_all(dir_ / "out", ec);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--password-file", pw});
    const Result r = RunCli(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    std::set<std::string> written;
    if (fs::exists(dir_ / "out")) {
      for (const auto& e : fs::directory_iterator(dir_ / "out")) {
        const std::string name = PathToUtf8(e.path().filename());
        written.insert(name);
        EXPECT_EQ(Slurp(e.path()), Encrypt(files.at(name), kPassword)) << name;
      }
    }
    EXPECT_EQ(written, c.written);
  }
}

// -r into -O DIR: the folders below DIR are made one at a time; a file
// where a folder must be fails only the files below it.
TEST_F(CliWin32Test, ATreeGoesBelowTheOutputFolder) {
  fs::create_directories(dir_ / "tree" / "sub" / "deeper");
  fs::create_directories(dir_ / "tree" / "blocked");
  Put(dir_ / "tree" / "top", Pattern(10, 5));
  Put(dir_ / "tree" / "sub" / "deeper" / "f", Pattern(3000, 6));
  Put(dir_ / "tree" / "blocked" / "g", Pattern(20, 7));
  fs::create_directories(dir_ / "out");
  // A file now has the name that the folder for "blocked/g" needs. "top" and "sub/deeper/f" can
  // still be written, hence 2 done and 1 failed, and the one failure sets exit code 3.
  Put(dir_ / "out" / "blocked", Pattern(1, 8));
  const Result r = RunCli({"encrypt", "-r", P("tree"), "-O", P("out"), "--password-file", P("pw")});
  EXPECT_EQ(r.code, 3u) << r.err;
  EXPECT_NE(r.err.find("2 done, 0 refused, 1 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot make the folder '" + P("out") + "\\blocked'"), std::string::npos)
      << r.err;
  EXPECT_EQ(Slurp(dir_ / "out" / "top"), Encrypt(Pattern(10, 5), kPassword));
  EXPECT_EQ(Slurp(dir_ / "out" / "sub" / "deeper" / "f"), Encrypt(Pattern(3000, 6), kPassword));
}

TEST_F(CliWin32Test, HelpAndVersion) {
  const Result h = RunCli({"--help"});
  EXPECT_EQ(h.code, 0u);
  for (const char* s : {"Exit codes:", "encrypt", "decrypt", "check",
                        "Examples (cmd and PowerShell):", "echo secret| lumenwick-cli"}) {
    EXPECT_NE(h.out.find(s), std::string::npos) << s;
  }
  // A stream in text mode would turn each \n into \r\n, so finding none shows that the help text
  // was written unchanged.
  EXPECT_EQ(h.out.find("\r\n"), std::string::npos) << "standard output is binary";
  const Result v = RunCli({"--version"});
  EXPECT_EQ(v.code, 0u);
  EXPECT_EQ(v.out, std::string("lumenwick-cli ") + LUMENWICK_VERSION + "\n");
}

}  // namespace
