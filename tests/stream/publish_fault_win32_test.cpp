// Every system call of a publish on Windows, failed in turn: the table of
// calls (detail::Sys) is replaced by one that records each step and fails
// one of them (a full disk, access denied, a short write). Every way the
// programs publish runs with each fault at each step; afterwards the disk
// must agree with the outcome (published: the new bytes under the name;
// failed: the old file whole and nothing else), and a failure must say its
// cause.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/stream_bytes.h"
#include "gtest/gtest.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/detail/sys_calls_win32.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using detail::RealSysCalls;
using detail::Sys;
using test::Listing;
using test::Put;
using test::Slurp;

enum class FaultKind { kError, kShortWrite };

struct Fault {
  FaultKind kind;
  DWORD error;
  int error_number;  // what the FileError must carry
  const char* name;
};

const Fault kFaults[] = {
    {FaultKind::kError, ERROR_DISK_FULL, ENOSPC, "disk full"},
    {FaultKind::kError, ERROR_ACCESS_DENIED, EACCES, "access denied"},
    {FaultKind::kShortWrite, 0, 0, "short write"},
};

std::vector<std::string> g_steps;
int g_fault_at = -1;
Fault g_fault;

bool Step(const char* what, bool can_be_short = false) {
  const int at = static_cast<int>(g_steps.size());
  g_steps.push_back(what);
  if (at != g_fault_at) return false;
  return g_fault.kind != FaultKind::kShortWrite || can_be_short;
}

BOOL FailedBool() {
  ::SetLastError(g_fault.error);
  return FALSE;
}

const detail::Win32Calls kRecording = {
    [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
       DWORD flags, HANDLE model) {
      if (Step(disposition == CREATE_NEW ? "CreateFileW new" : "CreateFileW open")) {
        ::SetLastError(g_fault.error);
        return INVALID_HANDLE_VALUE;
      }
      return RealSysCalls().CreateFileW(path, access, share, security, disposition, flags, model);
    },
    [](HANDLE h, LPCVOID p, DWORD n, LPDWORD wrote, LPOVERLAPPED at) {
      if (Step("WriteFile", true)) {
        if (g_fault.kind == FaultKind::kError) return FailedBool();
        return RealSysCalls().WriteFile(h, p, n > 1 ? n / 2 : n, wrote, at);
      }
      return RealSysCalls().WriteFile(h, p, n, wrote, at);
    },
    [](HANDLE h, LPVOID p, DWORD n, LPDWORD got, LPOVERLAPPED at) {
      if (Step("ReadFile")) return FailedBool();
      return RealSysCalls().ReadFile(h, p, n, got, at);
    },
    [](HANDLE h) {
      if (Step("FlushFileBuffers")) return FailedBool();
      return RealSysCalls().FlushFileBuffers(h);
    },
    [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
      const char* name = what == FileDispositionInfo ? "SetFileInformationByHandle disposition"
                         : what == FileBasicInfo     ? "SetFileInformationByHandle attributes"
                                                     : "SetFileInformationByHandle size";
      if (Step(name)) return FailedBool();
      return RealSysCalls().SetFileInformationByHandle(h, what, info, size);
    },
    [](LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags) {
      if (Step("ReplaceFileW")) return FailedBool();
      return RealSysCalls().ReplaceFileW(replaced, replacement, backup, flags);
    },
    [](LPCWSTR from, LPCWSTR to, DWORD flags) {
      if (Step((flags & MOVEFILE_REPLACE_EXISTING) ? "MoveFileExW replace" : "MoveFileExW new")) {
        return FailedBool();
      }
      return RealSysCalls().MoveFileExW(from, to, flags);
    },
    [](LPCWSTR path) {
      if (Step("DeleteFileW")) return FailedBool();
      return RealSysCalls().DeleteFileW(path);
    },
    [](HANDLE h, DWORD flags, DWORD low, DWORD high, LPOVERLAPPED at) {
      if (Step("LockFileEx")) return FailedBool();
      return RealSysCalls().LockFileEx(h, flags, low, high, at);
    },
    [](HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
      if (Step("GetFileInformationByHandle")) return FailedBool();
      return RealSysCalls().GetFileInformationByHandle(h, info);
    },
    [](LPCWSTR path) {
      const std::size_t n = std::wcslen(path);
      const bool folder = n > 0 && path[n - 1] == L'\\';
      if (Step(folder ? "GetFileAttributesW folder" : "GetFileAttributesW name")) {
        ::SetLastError(g_fault.error);
        return INVALID_FILE_ATTRIBUTES;
      }
      return RealSysCalls().GetFileAttributesW(path);
    },
    [](HANDLE h) {
      if (Step("CloseHandle")) {
        RealSysCalls().CloseHandle(h);  // gone all the same
        return FailedBool();
      }
      return RealSysCalls().CloseHandle(h);
    },
};

enum class Mode { kNew, kReplace, kInPlace, kWindowSave, kWindowSaveByCopy };

struct ModeCase {
  Mode mode;
  const char* name;
  bool old_there;
};

const ModeCase kModes[] = {
    {Mode::kNew, "new output", false},
    {Mode::kReplace, "replace (-f)", true},
    {Mode::kInPlace, "in-place encrypt", true},
    {Mode::kWindowSave, "the window's save", true},
    {Mode::kWindowSaveByCopy, "the window's save by a copy", true},
};

const std::u16string kPassword = u"fault pw";

Bytes Plain(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>((k * 37 + seed) >> 2);
  return b;
}

// The calls whose failure the publish passes over by design, the output
// still published: the lock binds only other runs (a file it cannot open or
// lock goes without); the attributes and the handles' closing change
// nothing of the content; the mark that deletes the temporary file with its
// handle only serves a process that dies (the file is removed otherwise);
// the look for a dangling link at a name that has no file finds none.
bool MayBeIgnored(const std::string& step) {
  for (const char* p : {"LockFileEx", "CreateFileW open", "SetFileInformationByHandle attributes",
                        "SetFileInformationByHandle disposition", "CloseHandle", "DeleteFileW",
                        "GetFileInformationByHandle", "GetFileAttributesW name"}) {
    if (step.rfind(p, 0) == 0) return true;
  }
  return false;
}

class PublishFaultWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::path(::testing::TempDir()) / ("lw_fault_" + std::to_string(rd()));
    ASSERT_TRUE(fs::create_directory(dir_));
    keys_ = cipher::DeriveKeys(kPassword);
  }
  void TearDown() override {
    Sys() = RealSysCalls();
    detail::PublishByCopyForTesting(false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Bytes OldOf(const ModeCase& m) const { return m.mode == Mode::kInPlace ? plain_ : Plain(100, 5); }
  Bytes NewOf(const ModeCase& m) const {
    return m.mode == Mode::kInPlace ? test::EncryptBytes(plain_, kPassword) : Plain(5000, 9);
  }

  void Prepare(const ModeCase& m) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path(), ec);
    if (m.old_there) Put(dir_ / "out", OldOf(m));
  }

  void Run(const ModeCase& m) {
    const fs::path out = dir_ / "out";
    const Bytes bytes = NewOf(m);
    detail::PublishByCopyForTesting(m.mode == Mode::kWindowSaveByCopy);
    switch (m.mode) {
      case Mode::kNew:
      case Mode::kReplace: {
        OutputFile file(out, m.mode == Mode::kReplace);
        file.WriteAt(0, bytes.data(), bytes.size());
        file.Publish();
        break;
      }
      case Mode::kInPlace: {
        auto source = OpenFileSource(out);
        OutputFile file(out, true);
        file.ReadFrom(out, *source);
        StreamOptions one;
        one.threads = 1;
        EncryptStream(*source, file, kPassword, keys_, one);
        file.Publish();
        break;
      }
      case Mode::kWindowSave:
      case Mode::kWindowSaveByCopy: {
        auto file = OutputFile::InFolder(dir_);
        file->WriteAt(0, bytes.data(), bytes.size());
        file->PublishAs(out, true);
        break;
      }
    }
  }

  std::vector<std::string> Record(const ModeCase& m) {
    Prepare(m);
    g_steps.clear();
    g_fault_at = -1;
    Sys() = kRecording;
    Run(m);
    Sys() = RealSysCalls();
    return g_steps;
  }

  fs::path dir_;
  cipher::Keys keys_;
  Bytes plain_ = Plain(3000, 1);
};

TEST_F(PublishFaultWin32Test, EveryFaultAtEveryStepLeavesTheDiskAsTheOutcomeSays) {
  int cases = 0;
  for (const ModeCase& m : kModes) {
    const std::vector<std::string> steps = Record(m);
    ASSERT_FALSE(steps.empty());
    std::printf("%s: %zu steps\n", m.name, steps.size());
    for (std::size_t at = 0; at < steps.size(); ++at) {
      for (const Fault& f : kFaults) {
        if (f.kind == FaultKind::kShortWrite && steps[at] != "WriteFile") continue;
        SCOPED_TRACE(std::string(m.name) + ", " + f.name + " at step " + std::to_string(at) + ": " +
                     steps[at]);
        ++cases;
        Prepare(m);
        g_steps.clear();
        g_fault_at = static_cast<int>(at);
        g_fault = f;
        Sys() = kRecording;
        int error = -1;
        std::string what;
        try {
          Run(m);
        } catch (const FileError& e) {
          error = e.error_number();
          what = e.what();
        }
        Sys() = RealSysCalls();
        const fs::path out = dir_ / "out";
        const std::set<std::string> only_out = {"out"};
        if (error < 0) {
          EXPECT_EQ(Slurp(out), NewOf(m));
          if (f.kind != FaultKind::kShortWrite) {
            EXPECT_TRUE(MayBeIgnored(steps[at])) << "a failed step passed unnoticed";
          }
          if (steps[at] != "DeleteFileW") {
            EXPECT_EQ(Listing(dir_), only_out);
          }
        } else {
          EXPECT_NE(f.kind, FaultKind::kShortWrite) << what;
          EXPECT_EQ(error, f.error_number) << what;
          if (m.old_there) {
            EXPECT_EQ(Slurp(out), OldOf(m)) << what;
            EXPECT_EQ(Listing(dir_), only_out) << what;
          } else {
            EXPECT_TRUE(Listing(dir_).empty()) << what;
          }
        }
      }
    }
  }
  std::printf("fault table: %d cases\n", cases);
}

// The order: the data reaches the disk before the file gets the name; and
// the save by a copy is one.
TEST_F(PublishFaultWin32Test, DataIsFlushedBeforeTheName) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    const std::vector<std::string> steps = Record(m);
    int flushed = -1, named = -1;
    for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
      if (steps[k] == "FlushFileBuffers" && named < 0) flushed = k;
      if (steps[k].rfind("ReplaceFileW", 0) == 0 || steps[k].rfind("MoveFileExW", 0) == 0) {
        named = k;
      }
    }
    ASSERT_GE(named, 0);
    // The save by a copy reads the file it copies; any other publish reads nothing.
    const bool read = std::find(steps.begin(), steps.end(), "ReadFile") != steps.end();
    EXPECT_EQ(read, m.mode == Mode::kWindowSaveByCopy);
    EXPECT_GE(flushed, 0) << "named before its data was flushed";
    EXPECT_LT(flushed, named);
    if (!m.old_there) {
      EXPECT_EQ(steps[named], "MoveFileExW new") << "may replace what appeared meanwhile";
    }
  }
}

// Without -f a file that appears at the name during the run stays.
TEST_F(PublishFaultWin32Test, AFileThatAppearsDuringTheRunIsNotReplaced) {
  const fs::path out = dir_ / "out";
  {
    OutputFile file(out, false);
    const Bytes mine = Plain(5000, 3);
    file.WriteAt(0, mine.data(), mine.size());
    Put(out, Plain(10, 4));
    try {
      file.Publish();
      ADD_FAILURE() << "published over a file that appeared";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error_number(), EEXIST) << e.what();
    }
  }
  EXPECT_EQ(Slurp(out), Plain(10, 4));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"out"});
}

}  // namespace
}  // namespace lumenwick::stream
