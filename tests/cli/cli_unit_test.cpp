#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/pipe.h"
#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../support/without_root.h"
#endif
#include "files_from.h"
#include "gtest/gtest.h"
#include "json_lines.h"
#include "lumenwick/cli/args.h"
#include "lumenwick/cli/ending.h"
#include "lumenwick/cli/escape.h"
#include "lumenwick/cli/messages.h"
#include "lumenwick/cli/password.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/cli/system.h"

namespace lumenwick::cli {
namespace {

#if !defined(_WIN32)
// Once the output has its name the run is done: an ending signal that waited,
// or one that comes on the way to the exit, leaves the exit code 0. One that
// waited for a publish that did not happen ends the program with it.
TEST(EndingHeld, SignalsAfterThePublishLeaveTheRunDone) {
  for (const bool published : {true, false}) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::to_string(sig) + (published ? " published" : " not published"));
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::signal(sig, SIG_DFL);
        {
          EndingHeld held;
          ::raise(sig);  // waits
          if (published) held.Published();
        }
        ::raise(sig);  // on the way to the exit
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (published) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      }
    }
  }
}
#endif

// Every string stays valid JSON and UTF-8: the escapes JSON requires, the
// rest as it is, and each byte of bad UTF-8 a U+FFFD.
TEST(JsonLines, StringsAreValidJsonWhateverTheBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", R"("plain name.txt")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {std::string("\n\t\r\0\x1f\x7f", 6), R"("\n\t\u000d\u0000\u001f\u007f")"},
      {"\xc3\xa9\xe3\x81\x82\xf0\x9f\x94\x91", "\"\xc3\xa9\xe3\x81\x82\xf0\x9f\x94\x91\""},
      {"\xff", R"("\ufffd")"},                                // never used
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"a\xe3\x81", R"("a\ufffd\ufffd")"},                    // cut off
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
  EXPECT_EQ(JsonName("input", "a\xe9"), R"("input":"a\ufffd","input_hex":"61e9")");
  EXPECT_EQ(JsonName("input", "\xc3\xa9"), "\"input\":\"\xc3\xa9\"");
}

TEST(FilesFrom, NamesEndAtLineEndsOrAtNul) {
  struct Case {
    std::string list;
    bool null_separated;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a\nb c\n", false, {"a", "b c"}},
      {"a\r\nb", false, {"a", "b"}},  // the last line without its end
      {"\n\na\n\n", false, {"a"}},
      {"a\rb\n", false, {"a\rb"}},
      {std::string("a\nb\0c\r\0\0", 8), true, {"a\nb", "c\r"}},
      {"", true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitNames(c.list, c.null_separated), c.names) << c.list;
}

TEST(EscapeControls, ShowsControlsAndBadBytesAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a\x1b]0;x\a\x1b[2J\nb\r\t\b\v\f", "a\\e]0;x\\a\\e[2J\\nb\\r\\t\\b\\v\\f"},
      {std::string("\0\x01\x1f \x7e\x7f", 6), "\\x00\\x01\\x1f ~\\x7f"},
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\x80\\x9b\\x9f\xc2\xa0"},     // C1; U+00A0 stays
      {"\xe6\x97\xa5\xe6\x9c\xac\\dir", "\xe6\x97\xa5\xe6\x9c\xac\\dir"},  // 日本\dir
      {"bad\xff\xc0\x80"
       "end\xe6\x97",
       "bad\\xff\\xc0\\x80end\\xe6\\x97"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, shown] : cases) EXPECT_EQ(EscapeControls(in), shown) << in;
}

TEST(DecodeUtf8, AcceptsAllLengthsAsUtf16) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  const Case cases[] = {
      {"pw", u"pw"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE3\x81\x82\xEF\xBD\xB1", u"\u3042\uFF71"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},          // U+1F600: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // U+10FFFF, the last code point
      {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // around the surrogates
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    Secret<char16_t> out;
    std::string why;
    ASSERT_TRUE(DecodeUtf8(c.in, out, why)) << why;
    EXPECT_EQ(std::u16string(out.view()), c.want);
  }
}

TEST(DecodeUtf8, RefusesMalformed) {
  struct Case {
    const char* in;
    const char* reason;
  };
  const Case cases[] = {
      {"\xC0\xAF", "overlong"},
      {"\xC1\xBF", "overlong"},
      {"\xC0", "overlong"},  // C0 and C1 start no form at all, whatever follows
      {"\xC1"
       "a",
       "overlong"},
      {"\xE0\x80\xAF", "overlong"},
      {"\xF0\x8F\xBF\xBF", "overlong"},
      {"\xED\xA0\x80", "surrogate"},
      {"\xED\xBF\xBF", "surrogate"},
      {"\xF4\x90\x80\x80", "above U+10FFFF"},
      {"\xF5\x80\x80\x80", "never uses"},
      {"ok\x80", "stray"},
      {"\xE3\x81", "cut-off"},
      {"\xE3\x81"
       "a",
       "cut-off"},
      {"\xFF", "never uses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Secret<char16_t> out;
    std::string why;
    EXPECT_FALSE(DecodeUtf8(c.in, out, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_TRUE(out.empty());
  }
}

TEST(ReadFirstLine, StripsOnlyTheLineEndAndStopsThere) {
  struct Case {
    std::string in;
    std::string line;
    std::string rest;  // left unread on the pipe (unbuffered reading)
  };
  const Case cases[] = {
      {"pw\n", "pw", ""},     {"pw\r\nnext\n", "pw", "next\n"},
      {"pw", "pw", ""},       {"pw\r", "pw\r", ""},  // no line end, so the \r is part of it
      {"a\rb\n", "a\rb", ""}, {"\n\nx", "", "\nx"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int fds[2];
    ASSERT_EQ(test_support::MakePipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.in.data(), c.in.size()), static_cast<ssize_t>(c.in.size()));
    ::close(fds[1]);
    Secret<char> line;
    EXPECT_EQ(ReadFirstLine(fds[0], /*buffered=*/false, line), 0);
    EXPECT_EQ(std::string(line.view()), c.line);
    std::string rest(64, '\0');
    const ssize_t n = ::read(fds[0], rest.data(), rest.size());
    rest.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(rest, c.rest);
    ::close(fds[0]);
  }
}

// A file whose first line is that long is no password file.
TEST(ReadFirstLine, RefusesAFirstLineBeyondTheLimit) {
  for (const std::size_t length : {kMaxPasswordLine, kMaxPasswordLine + 1}) {
    SCOPED_TRACE(length);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string text = std::string(length, 'p') + "\n";
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fflush(f);
    std::rewind(f);
    Secret<char> line;
    const int e = ReadFirstLine(::fileno(f), /*buffered=*/true, line);
    EXPECT_EQ(e, length > kMaxPasswordLine ? EMSGSIZE : 0);
    EXPECT_EQ(line.view().size(), length > kMaxPasswordLine ? 0u : length);
    std::fclose(f);
  }
}

// A run over many files puts its count first while the percentage still fits.
TEST(FormatProgressLine, PutsThePrefixFirstWhileThePercentageFits) {
  ProgressLine l{stream::Phase::kTransform, 0.5, 100, 1024, 10, "3/20 files "};
  EXPECT_EQ(FormatProgressLine(l, 80),
            "3/20 files  50% [###############               ] 1.0 KiB/s, 0:10 left");
  EXPECT_EQ(FormatProgressLine(l, 16), "3/20 files  50%");
  EXPECT_EQ(FormatProgressLine(l, 15), " 50% [###    ]");  // no room for both: the count goes
  l.fraction = -1;
  l.phase = stream::Phase::kFlush;
  EXPECT_EQ(FormatProgressLine(l, 40), "3/20 files flushing 100 B, 1.0 KiB/s");
}

TEST(FormatProgress, ShowsPercentBarRateAndTimeLeft) {
  EXPECT_EQ(FormatProgress(0.5, 3.5 * 1024 * 1024, 75),
            " 50% [###############               ] 3.5 MiB/s, 1:15 left");
  EXPECT_EQ(FormatProgress(1.0, 900, 0),
            "100% [##############################] 900 B/s, 0:00 left");
  EXPECT_EQ(FormatProgress(0.0, 0, -1), "  0% [                              ] -- B/s, --:-- left");
  EXPECT_EQ(FormatProgress(0.25, 2.0 * 1024 * 1024 * 1024, 3725),
            " 25% [#######                       ] 2.0 GiB/s, 1:02:05 left");
}

// The time left at its edges: from an hour on with hours, up to 99:59:59,
// and unknown beyond.
TEST(FormatProgress, TimeLeftAtItsEdges) {
  const struct {
    double seconds;
    const char* left;
  } cases[] = {{3599, "59:59"}, {3600, "1:00:00"}, {359999, "99:59:59"}, {360000, "--:--"}};
  for (const auto& c : cases) {
    const std::string line = FormatProgress(0.5, 900, c.seconds);
    EXPECT_EQ(line.substr(line.rfind(", ") + 2), std::string(c.left) + " left") << c.seconds;
  }
}

// The parts at the end give way first, the percentage last; nothing reaches
// the terminal's last column.
TEST(FormatProgressLine, FitsTheWidthDroppingTheTailFirst) {
  using stream::Phase;
  const ProgressLine writing{Phase::kWrite, 0.5, 1e6, 3.5 * 1024 * 1024, 75, ""};
  struct Case {
    ProgressLine line;
    int columns;
    std::string want;
  };
  const Case cases[] = {
      {writing, 120, "writing  50% [###############               ] 3.5 MiB/s, 1:15 left"},
      {writing, 40, "writing  50% [#######       ] 1:15 left"},
      {writing, 20, "writing  50% [##  ]"},
      {writing, 14, "writing  50%"},
      {writing, 10, " 50%"},
      {writing, 3, " 5"},
      {{Phase::kTransform, 0.999, 1e6, 0, -1, ""}, 40, " 99% [############ ] -- B/s, --:-- left"},
      {{Phase::kRead, -1, 12.5 * 1024 * 1024, 50 * 1024 * 1024, -1, ""},
       80,
       "reading 12.5 MiB, 50.0 MiB/s"},
      {{Phase::kRead, -1, 12.5 * 1024 * 1024, 50 * 1024 * 1024, -1, ""}, 20, "reading 12.5 MiB"},
      {{Phase::kFlush, -1, 0, 0, -1, ""}, 40, "flushing to disk..."},
      {{Phase::kCheck, 0.25, 1e6, 0, -1, ""}, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.line, c.columns), c.want) << c.columns;
  }
  for (int columns = 0; columns <= 200; ++columns) {
    for (const ProgressLine& l : {writing, ProgressLine{Phase::kRead, -1, 5e9, 2e9, -1, ""}}) {
      EXPECT_LT(FormatProgressLine(l, columns).size(),
                static_cast<std::size_t>(std::max(columns, 1)));
    }
  }
}

// A terminal without escapes (a console of Windows 7 or Wine's): the bar is
// drawn with carriage returns and blanks only, each line covers the longer
// one before it, and the erase leaves nothing of any.
TEST(ProgressBar, WithoutEscapesDrawsAndErasesWithBlanks) {
  int fds[2];
  ASSERT_EQ(test_support::MakePipe(fds), 0);
  {
    ProgressBar bar(fds[1], false);
    bar.Report(stream::Phase::kTransform, 0, 100);  // "  0% [...] ...", the longest
    bar.Report(stream::Phase::kFlush, 0, 0);        // "flushing...": a new phase, drawn at once
    bar.Finish();
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (long n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // Three writes, each from the line's start back to it: \r TEXT \r.
  std::vector<std::string> shown;
  for (std::size_t at = 0; at < out.size();) {
    ASSERT_EQ(out[at], '\r') << out;
    const std::size_t end = out.find('\r', at + 1);
    ASSERT_NE(end, std::string::npos) << out;
    shown.push_back(out.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  ASSERT_EQ(shown.size(), 3u) << out;
  EXPECT_EQ(shown[0].rfind("  0% [", 0), 0u) << shown[0];
  EXPECT_EQ(shown[1].rfind("flushing", 0), 0u) << shown[1];
  const std::size_t longest = shown[0].size();
  EXPECT_EQ(shown[1].size(), longest) << "the first line shows through";
  EXPECT_EQ(shown[2], std::string(longest, ' '));
}

// Progress that falls back within a phase (a second pass over the data)
// begins the phase again: drawn at once, not after the redraw interval.
TEST(ProgressBar, ProgressThatFallsBackIsDrawnAtOnce) {
  int fds[2];
  ASSERT_EQ(test_support::MakePipe(fds), 0);
  {
    ProgressBar bar(fds[1], false);
    const std::uint64_t total = 100 << 20;
    bar.Report(stream::Phase::kTransform, 0, total);         // the phase begins: drawn
    bar.Report(stream::Phase::kTransform, 50 << 20, total);  // drawn only if 100 ms passed
    bar.Report(stream::Phase::kTransform, 10 << 20, total);  // fell back: drawn at once
    bar.Finish();
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (long n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The last line drawn, before the blanks that erase it: \r TEXT \r \r BLANKS \r.
  const std::size_t erase = out.rfind('\r', out.size() - 2);
  ASSERT_NE(erase, std::string::npos) << out;
  const std::size_t start = out.rfind('\r', erase - 2);
  ASSERT_NE(start, std::string::npos) << out;
  EXPECT_EQ(out.substr(start + 1, 6), " 10% [") << out;
}

// The help on Windows shows cmd and PowerShell, never a bash form, and warns
// of the blank that cmd's echo keeps before a bar.
TEST(HelpText, ShowsTheHostsShells) {
#if defined(_WIN32)
  EXPECT_EQ(HostShells(), Shells::kWindows);
#else
  EXPECT_EQ(HostShells(), Shells::kPosix);
#endif
  for (const Command c : {Command::kNone, Command::kEncrypt, Command::kDecrypt, Command::kCheck}) {
    EXPECT_EQ(HelpText(c), HelpText(c, HostShells()));
    const std::string windows = HelpText(c, Shells::kWindows);
    for (const char* bash : {"~/", "/dev/fd", "<<<", "$PW", "tar c", "\\\n"}) {
      EXPECT_EQ(windows.find(bash), std::string::npos) << CommandName(c) << ": " << bash;
    }
    EXPECT_NE(windows.find("--password-file pw.txt"), std::string::npos) << CommandName(c);
    // Windows has no sticky folders to speak of; the read-only attribute is its own.
    EXPECT_EQ(windows.find("sticky"), std::string::npos) << CommandName(c);
    EXPECT_NE(windows.find("an OUT with the read-only attribute"), std::string::npos) << CommandName(c);
    EXPECT_NE(HelpText(c, Shells::kPosix).find("refused in a shared sticky folder"), std::string::npos);
    EXPECT_NE(HelpText(c, Shells::kPosix).find("/dev/fd/3 3<<<\"$PW\""), std::string::npos);
  }
  const std::string help = HelpText(Command::kNone, Shells::kWindows);
  EXPECT_NE(help.find("cmd:         echo secret| lumenwick-cli"), std::string::npos) << help;
  EXPECT_NE(help.find("PowerShell:  'secret' | lumenwick-cli"), std::string::npos) << help;
  EXPECT_NE(help.find("'echo secret | ...' with a blank before the bar"), std::string::npos);
}

#if !defined(_WIN32)
// What may not be written is read-only, for an ordinary user (root may
// write anything but on a read-only file system).
TEST(IsReadOnly, FilesWithoutWriteRights) {
  char dir[] = "/tmp/lumenwick-readonly.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  ::chmod(dir, 0755);
  const std::string locked = std::string(dir) + "/locked", open = std::string(dir) + "/open";
  for (const std::string& f : {locked, open}) std::fclose(std::fopen(f.c_str(), "w"));
  ::chmod(locked.c_str(), 0444);
  ::chmod(open.c_str(), 0666);
  EXPECT_TRUE(test_support::WithoutRoot([&] { return IsReadOnly(locked); }));
  EXPECT_TRUE(test_support::WithoutRoot([&] { return !IsReadOnly(open); }));
  EXPECT_TRUE(test_support::WithoutRoot([&] { return !IsReadOnly(std::string(dir) + "/none"); }));
  std::remove(locked.c_str());
  std::remove(open.c_str());
  ::rmdir(dir);
}
#endif

}  // namespace
}  // namespace lumenwick::cli
