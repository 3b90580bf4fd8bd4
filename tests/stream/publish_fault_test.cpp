// Every system call of a publish, failed in turn. The table of system calls
// the publish makes (detail::Sys) is replaced by one that records each step
// and puts one fault at one step: an error (EIO, ENOSPC), an interruption
// (EINTR), a short write, or the process stopped there as by a kill. Every
// way the programs publish runs with each fault at each step; afterwards
// the disk must agree with the outcome (published: the new bytes under the
// name; failed: the old file whole and no output), nothing another user can
// read may be left, and a failure must name its cause.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/stream_bytes.h"
#include "gtest/gtest.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/detail/sys_calls.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using detail::RealSysCalls;
using detail::Sys;
using test::Put;
using test::Slurp;

enum class FaultKind { kNone, kError, kInterrupt, kShortWrite, kStop };

struct Fault {
  FaultKind kind = FaultKind::kNone;
  int error = 0;
  const char* name = "";
};

const Fault kFaults[] = {
    {FaultKind::kError, EIO, "EIO"},         {FaultKind::kError, ENOSPC, "ENOSPC"},
    {FaultKind::kInterrupt, EINTR, "EINTR"}, {FaultKind::kShortWrite, 0, "short write"},
    {FaultKind::kStop, 0, "stopped"},
};

constexpr int kStoppedStatus = 77;

// What the recording table saw and what it is to do.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> steps;
  int fault_at = -1;  // step index, -1: none
  Fault fault;
  bool faulted = false;
};
Recorder g_rec;

// The step `what` starts: its index, and whether the fault falls on it.
bool Step(const std::string& what, bool can_be_short = false) {
  std::lock_guard lock(g_rec.mutex);
  const int at = static_cast<int>(g_rec.steps.size());
  g_rec.steps.push_back(what);
  if (at != g_rec.fault_at) return false;
  if (g_rec.fault.kind == FaultKind::kShortWrite && !can_be_short) return false;
  g_rec.faulted = true;
  if (g_rec.fault.kind == FaultKind::kStop) ::_exit(kStoppedStatus);
  return true;
}

int Failed() {
  errno = g_rec.fault.kind == FaultKind::kInterrupt ? EINTR : g_rec.fault.error;
  return -1;
}

std::string KindOf(int fd) {
  struct stat st;
  if (RealSysCalls().fstat(fd, &st) != 0) return "?";
  return S_ISDIR(st.st_mode) ? "dir" : "file";
}

std::string Flags(unsigned flags) {
  if (flags & RENAME_EXCHANGE) return "[exchange]";
  if (flags & RENAME_NOREPLACE) return "[noreplace]";
  return "";
}

const detail::SysCalls kRecording = {
    [](int dir, const char* path, int flags, mode_t mode) {
      const char* how = (flags & O_TMPFILE) == O_TMPFILE ? "[tmpfile]"
                        : (flags & O_CREAT)              ? "[create]"
                        : (flags & O_PATH)               ? "[path]"
                        : (flags & O_DIRECTORY)          ? "[dir]"
                                                         : "[read]";
      if (Step(std::string("openat") + how + " " + path)) return Failed();
      return RealSysCalls().openat(dir, path, flags, mode);
    },
    [](int fd) {
      if (Step("close")) {
        RealSysCalls().close(fd);  // as Linux does: the descriptor is gone
        return Failed();
      }
      return RealSysCalls().close(fd);
    },
    [](int fd, const void* p, std::size_t n) -> ssize_t {
      if (Step("write", true)) {
        if (g_rec.fault.kind != FaultKind::kShortWrite) return Failed();
        return RealSysCalls().write(fd, p, n > 1 ? n / 2 : n);
      }
      return RealSysCalls().write(fd, p, n);
    },
    [](int fd, const void* p, std::size_t n, off_t at) -> ssize_t {
      if (Step("pwrite", true)) {
        if (g_rec.fault.kind != FaultKind::kShortWrite) return Failed();
        return RealSysCalls().pwrite(fd, p, n > 1 ? n / 2 : n, at);
      }
      return RealSysCalls().pwrite(fd, p, n, at);
    },
    [](int fd, void* p, std::size_t n, off_t at) -> ssize_t {
      if (Step("pread")) return Failed();
      return RealSysCalls().pread(fd, p, n, at);
    },
    [](int fd, off_t at, int whence) -> off_t {
      if (Step("lseek")) return Failed();
      return RealSysCalls().lseek(fd, at, whence);
    },
    [](int fd) {
      if (Step("fsync " + KindOf(fd))) return Failed();
      return RealSysCalls().fsync(fd);
    },
    [](int fd, off_t size) {
      if (Step("ftruncate")) return Failed();
      return RealSysCalls().ftruncate(fd, size);
    },
    [](int fd, struct stat* st) {
      if (Step("fstat fd")) return Failed();
      return RealSysCalls().fstat(fd, st);
    },
    [](int dir, const char* name, struct stat* st, int flags) {
      if (Step(std::string("fstatat ") + name)) return Failed();
      return RealSysCalls().fstatat(dir, name, st, flags);
    },
    [](int from_dir, const char* from, int to_dir, const char* to) {
      if (Step(std::string("renameat ") + from + " -> " + to)) return Failed();
      return RealSysCalls().renameat(from_dir, from, to_dir, to);
    },
    [](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
      if (Step("renameat2" + Flags(flags) + " " + from + " -> " + to)) return Failed();
      return RealSysCalls().renameat2(from_dir, from, to_dir, to, flags);
    },
    [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
      if (Step(std::string("linkat ") + from + " -> " + to)) return Failed();
      return RealSysCalls().linkat(from_dir, from, to_dir, to, flags);
    },
    [](int dir, const char* name, int flags) {
      if (Step(std::string("unlinkat ") + name)) return Failed();
      return RealSysCalls().unlinkat(dir, name, flags);
    },
    [](int fd, mode_t mode) {
      if (Step("fchmod")) return Failed();
      return RealSysCalls().fchmod(fd, mode);
    },
    [](int fd, uid_t uid, gid_t gid) {
      if (Step("fchown")) return Failed();
      return RealSysCalls().fchown(fd, uid, gid);
    },
    [](int dir, const char* name, char* into, std::size_t n) -> ssize_t {
      if (Step(std::string("readlinkat ") + name)) return Failed();
      return RealSysCalls().readlinkat(dir, name, into, n);
    },
    [](int fd, int how) {
      if (Step("flock")) return Failed();
      return RealSysCalls().flock(fd, how);
    },
    [](int fd) {
      if (Step("syncfs")) return Failed();
      return RealSysCalls().syncfs(fd);
    },
    [](int fd, off_t at, off_t n, unsigned flags) {
      if (Step("sync_file_range")) return Failed();
      return RealSysCalls().sync_file_range(fd, at, n, flags);
    },
    [](int fd) {
      if (Step("dup")) return Failed();
      return RealSysCalls().dup(fd);
    },
    [](void* at, std::size_t n, int prot, int flags, int fd, off_t offset) -> void* {
      if (Step((prot & PROT_WRITE) != 0 ? "mmap[write]" : "mmap[read]")) {
        Failed();
        return MAP_FAILED;
      }
      return RealSysCalls().mmap(at, n, prot, flags, fd, offset);
    },
    [](void* at, std::size_t n) { return RealSysCalls().munmap(at, n); },
    [](void* at, std::size_t n, int advice) {
      if (Step("madvise")) return Failed();
      return RealSysCalls().madvise(at, n, advice);
    },
    [](int fd, struct statfs* st) {
      if (Step("fstatfs")) return Failed();
      return RealSysCalls().fstatfs(fd, st);
    },
};

// The ways the programs publish.
enum class Mode {
  kNew,
  kReplace,
  kInPlaceEncrypt,
  kInPlaceDecrypt,
  kMany,
  kWindowSave,
  kNewInOpenFolder,      // a walked file's output: the folder open, a name in it
  kInPlaceInOpenFolder,  // a walked file encrypted in place
  kManyInOpenFolder,     // many outputs below -O DIR: its folders held open
  kNewSavedOver,         // a new output given, when complete, another file's name
};

struct ModeCase {
  Mode mode;
  const char* name;
  std::vector<const char*> outputs;  // names in the folder
  bool old_there;                    // the outputs exist before
};

const ModeCase kModes[] = {
    {Mode::kNew, "new output", {"out"}, false},
    {Mode::kReplace, "replace (-f)", {"out"}, true},
    {Mode::kInPlaceEncrypt, "in-place encrypt", {"file"}, true},
    {Mode::kInPlaceDecrypt, "in-place decrypt", {"file"}, true},
    {Mode::kMany, "many files", {"a", "b"}, false},
    {Mode::kWindowSave, "the window's save", {"saved"}, true},
    {Mode::kNewInOpenFolder, "new output in an open folder", {"out"}, false},
    {Mode::kInPlaceInOpenFolder, "in-place encrypt in an open folder", {"file"}, true},
    {Mode::kManyInOpenFolder, "many files in an open folder", {"a", "b"}, false},
    {Mode::kNewSavedOver, "a new output saved over a file", {"old"}, true},
};

const std::u16string kPassword = u"fault pw";

Bytes Plain(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>((k * 37 + seed) >> 2);
  return b;
}

class PublishFaultTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string templ = (fs::path(::testing::TempDir()) / "lw_fault_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    detail::NoUnnamedFilesForTesting(!GetParam());
    keys_ = cipher::DeriveKeys(kPassword);
    plain_ = Plain(3000, 1);
    cipher_ = test::EncryptBytes(plain_, kPassword);
  }
  void TearDown() override {
    Sys() = RealSysCalls();
    detail::NoUnnamedFilesForTesting(false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The bytes each output holds before the run, and should hold after it.
  Bytes OldOf(const ModeCase& m, std::size_t k) const {
    if (m.mode == Mode::kInPlaceDecrypt) return cipher_;
    if (m.mode == Mode::kInPlaceEncrypt || m.mode == Mode::kInPlaceInOpenFolder) return plain_;
    return Plain(100 + k, 50 + static_cast<unsigned>(k));
  }
  Bytes NewOf(const ModeCase& m, std::size_t k) const {
    if (m.mode == Mode::kInPlaceDecrypt) return plain_;
    if (m.mode == Mode::kInPlaceEncrypt || m.mode == Mode::kInPlaceInOpenFolder) return cipher_;
    return Plain(5000 + k, 9 + static_cast<unsigned>(k));
  }

  void Prepare(const ModeCase& m) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path(), ec);
    if (!m.old_there) return;
    for (std::size_t k = 0; k < m.outputs.size(); ++k) {
      const fs::path p = dir_ / m.outputs[k];
      Put(p, OldOf(m, k));
      ::chmod(p.c_str(), 0644);  // readable by others, as files usually are
    }
  }

  void WriteBytes(OutputFile& out, const Bytes& b) { out.WriteAt(0, b.data(), b.size()); }

  // Runs the mode; for each output, whether its publish returned.
  std::vector<bool> Run(const ModeCase& m) {
    std::vector<bool> published(m.outputs.size(), false);
    StreamOptions one;
    one.threads = 1;  // the steps in one order
    const fs::path first = dir_ / m.outputs[0];
    switch (m.mode) {
      case Mode::kNew:
      case Mode::kReplace: {
        OutputFile out(first, m.mode == Mode::kReplace);
        WriteBytes(out, NewOf(m, 0));
        out.Publish();
        published[0] = true;
        break;
      }
      case Mode::kInPlaceEncrypt:
      case Mode::kInPlaceDecrypt: {
        auto source = OpenFileSource(first);
        OutputFile out(first, true);
        out.ReadFrom(first, *source);
        if (m.mode == Mode::kInPlaceEncrypt) {
          EncryptStream(*source, out, kPassword, keys_, one);
        } else if (DecryptStream(*source, out, kPassword, keys_, one).status !=
                   cipher::DecryptStatus::kOk) {
          throw FileError("refused", 0);
        }
        out.Flush();
        out.Publish();
        published[0] = true;
        break;
      }
      case Mode::kMany: {
        // As a run over many small files: written, one flush of the file
        // system, then each named; a failure of one leaves the others.
        WalkedFolders folders;
        std::vector<std::unique_ptr<OutputFile>> outs;
        for (std::size_t k = 0; k < m.outputs.size(); ++k) {
          outs.push_back(std::make_unique<OutputFile>(dir_ / m.outputs[k], false, StopRequested{},
                                                      PhaseReport{}, &folders));
          WriteBytes(*outs.back(), NewOf(m, k));
        }
        FlushFileSystemsOf({dir_});
        std::optional<FileError> first_error;
        for (std::size_t k = 0; k < outs.size(); ++k) {
          try {
            outs[k]->PublishFlushed();
            published[k] = true;
          } catch (const FileError& e) {
            if (!first_error) first_error = e;
          }
        }
        FlushFileSystemsOf({dir_});
        if (first_error) throw *first_error;
        break;
      }
      case Mode::kNewSavedOver: {
        // Made for a new name, so with its final mode where it has no name:
        // on its way over a file it must not show under a hidden one.
        OutputFile out(dir_ / "new", false);
        WriteBytes(out, NewOf(m, 0));
        out.PublishAs(first, true);
        published[0] = true;
        break;
      }
      case Mode::kManyInOpenFolder: {
        // The folder as the output tree holds it: opened outside the table,
        // shared by the outputs, and flushed through one of them.
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw FileError("test folder", errno);
        const std::shared_ptr<const int> folder(new int(fd), [](const int* p) {
          ::close(*p);
          delete p;
        });
        WalkedFolders run;
        std::vector<std::unique_ptr<OutputFile>> outs;
        for (std::size_t k = 0; k < m.outputs.size(); ++k) {
          outs.push_back(OutputFile::InOpenFolder(*folder, m.outputs[k], dir_ / m.outputs[k],
                                                  false, {}, {}, &run, folder));
          WriteBytes(*outs.back(), NewOf(m, k));
        }
        outs[0]->FlushFileSystem();
        std::optional<FileError> first_error;
        for (std::size_t k = 0; k < outs.size(); ++k) {
          try {
            outs[k]->PublishFlushed();
            published[k] = true;
          } catch (const FileError& e) {
            if (!first_error) first_error = e;
          }
        }
        outs[0]->FlushFileSystem();
        if (first_error) throw *first_error;
        break;
      }
      case Mode::kNewInOpenFolder:
      case Mode::kInPlaceInOpenFolder: {
        // The folder as a walk holds it, opened outside the table.
        const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) throw FileError("test folder", errno);
        struct Closer {
          int fd;
          ~Closer() { ::close(fd); }
        } closer{folder};
        const bool in_place = m.mode == Mode::kInPlaceInOpenFolder;
        auto out = OutputFile::InOpenFolder(folder, m.outputs[0], first, in_place);
        if (in_place) {
          auto source = OpenFileSource(first);
          out->ReadFromOwnName(*source);
          EncryptStream(*source, *out, kPassword, keys_, one);
          out->Flush();
        } else {
          WriteBytes(*out, NewOf(m, 0));
        }
        out->Publish();
        published[0] = true;
        break;
      }
      case Mode::kWindowSave: {
        auto out = OutputFile::InFolder(dir_);
        WriteBytes(*out, NewOf(m, 0));
        out->PublishAs(first, true);
        published[0] = true;
        break;
      }
    }
    return published;
  }

  // The steps of a run without a fault.
  std::vector<std::string> Record(const ModeCase& m) {
    Prepare(m);
    {
      std::lock_guard lock(g_rec.mutex);
      g_rec.steps.clear();
      g_rec.fault_at = -1;
    }
    Sys() = kRecording;
    Run(m);
    Sys() = RealSysCalls();
    std::lock_guard lock(g_rec.mutex);
    return g_rec.steps;
  }

  // Names in the folder that are not outputs: none may be readable by others.
  void ExpectNothingOthersCanRead(const ModeCase& m, bool expect_none) {
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      bool is_output = false;
      for (const char* o : m.outputs) is_output = is_output || name == o;
      if (is_output) continue;
      struct stat st;
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << "left readable by others: " << name;
      if (expect_none) ADD_FAILURE() << "left behind: " << name;
    }
  }

  // The disk after a run: each output either the new bytes (published) or
  // the old file whole (or none).
  void ExpectDiskAgrees(const ModeCase& m, const std::vector<bool>& published) {
    for (std::size_t k = 0; k < m.outputs.size(); ++k) {
      const fs::path p = dir_ / m.outputs[k];
      SCOPED_TRACE(m.outputs[k]);
      if (published[k]) {
        EXPECT_EQ(Slurp(p), NewOf(m, k));
      } else if (m.old_there) {
        EXPECT_EQ(Slurp(p), OldOf(m, k));
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
      }
    }
  }

  // Either the new bytes or the old ones, as a kill may leave them.
  void ExpectOldOrNew(const ModeCase& m) {
    for (std::size_t k = 0; k < m.outputs.size(); ++k) {
      const fs::path p = dir_ / m.outputs[k];
      SCOPED_TRACE(m.outputs[k]);
      const bool there = fs::exists(fs::symlink_status(p));
      if (!there) {
        EXPECT_FALSE(m.old_there) << "the old file is gone";
        continue;
      }
      const Bytes now = Slurp(p);
      EXPECT_TRUE(now == NewOf(m, k) || (m.old_there && now == OldOf(m, k)));
    }
  }

  fs::path dir_;
  cipher::Keys keys_;
  Bytes plain_, cipher_;
};

INSTANTIATE_TEST_SUITE_P(TempKinds, PublishFaultTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TmpFile" : "NamedTemp"; });

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The calls whose failure the publish may pass over by design, the output
// still published: the early write-back is a hint; the lock only binds
// other runs, and a file that cannot be opened for it or a file system
// without locks goes without; the final mode falls back to 0600; closing
// and the flushes after the name cannot take the name back; an unnamed
// temporary file that cannot be made or linked one way has a hidden name
// or the other way; a folder's descriptor not kept is walked again; a
// look at the new file after its name (for its group) or at the folders
// of the window's save (whether a link can serve) leaves the safer way.
bool MayBeIgnored(const std::string& step) {
  for (const char* p :
       {"sync_file_range", "flock", "openat[read]", "fchmod", "fchown", "close", "fsync dir",
        "syncfs", "unlinkat", "lseek", "openat[tmpfile]", "linkat  -> ", "dup", "fstat fd"}) {
    if (StartsWith(step, p)) return true;
  }
  return false;
}

// The calls the publish takes up again when they are interrupted.
bool Retried(const std::string& step) {
  for (const char* p : {"write", "pwrite", "pread", "fsync", "ftruncate", "flock"}) {
    if (StartsWith(step, p)) return true;
  }
  return false;
}

TEST_P(PublishFaultTest, EveryFaultAtEveryStepLeavesTheDiskAsTheOutcomeSays) {
  int cases = 0;
  for (const ModeCase& m : kModes) {
    const std::vector<std::string> steps = Record(m);
    ASSERT_FALSE(steps.empty());
    std::printf("%s: %zu steps\n", m.name, steps.size());
    for (std::size_t at = 0; at < steps.size(); ++at) {
      for (const Fault& f : kFaults) {
        const bool writes = steps[at] == "write" || steps[at] == "pwrite";
        if (f.kind == FaultKind::kShortWrite && !writes) continue;
        SCOPED_TRACE(std::string(m.name) + ", " + f.name + " at step " + std::to_string(at) + ": " +
                     steps[at]);
        ++cases;
        Prepare(m);
        {
          std::lock_guard lock(g_rec.mutex);
          g_rec.steps.clear();
          g_rec.fault_at = static_cast<int>(at);
          g_rec.fault = f;
          g_rec.faulted = false;
        }
        if (f.kind == FaultKind::kStop) {
          const pid_t pid = ::fork();
          if (pid == 0) {
            Sys() = kRecording;
            try {
              Run(m);
            } catch (...) {
              ::_exit(3);
            }
            ::_exit(0);
          }
          int status = 0;
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          ASSERT_TRUE(WIFEXITED(status)) << status;
          ExpectOldOrNew(m);
          ExpectNothingOthersCanRead(m, false);
          continue;
        }
        Sys() = kRecording;
        std::vector<bool> published(m.outputs.size(), false);
        std::string error;
        try {
          published = Run(m);
        } catch (const FileError& e) {
          error = e.what();
          // What Run saw before the throw is on the disk: read it there.
          for (std::size_t k = 0; k < m.outputs.size(); ++k) {
            const fs::path p = dir_ / m.outputs[k];
            published[k] = fs::exists(fs::symlink_status(p)) && Slurp(p) == NewOf(m, k) &&
                           (m.mode == Mode::kMany || m.mode == Mode::kManyInOpenFolder);
          }
        }
        Sys() = RealSysCalls();
        ExpectDiskAgrees(m, published);
        const bool all = std::find(published.begin(), published.end(), false) == published.end();
        if ((f.kind == FaultKind::kInterrupt && Retried(steps[at])) ||
            f.kind == FaultKind::kShortWrite) {
          // Taken up again: the run goes on as if nothing happened.
          EXPECT_TRUE(all) << error;
          ExpectNothingOthersCanRead(m, true);
        } else if (!error.empty()) {
          const int e = f.kind == FaultKind::kInterrupt ? EINTR : f.error;
          EXPECT_NE(error.find(std::strerror(e)), std::string::npos) << error;
          ExpectNothingOthersCanRead(m, steps[at].rfind("unlinkat", 0) != 0);
        } else {
          EXPECT_TRUE(MayBeIgnored(steps[at])) << "a failed step passed unnoticed";
          ExpectNothingOthersCanRead(m, steps[at].rfind("unlinkat", 0) != 0);
        }
      }
    }
  }
  std::printf("fault table: %d cases\n", cases);
}

// The order of the steps: the data reaches the disk before it gets the
// name, the folder after it, and a name is never taken over without -f.
// A new output without a name is made with the mode a new file gets and
// needs no fchmod; one with a hidden name is its owner's alone until it has
// the output's name, then gets that mode.
TEST_P(PublishFaultTest, ANewOutputEndsWithTheModeOfANewFile) {
  const mode_t saved = ::umask(027);
  for (const ModeCase& m : kModes) {
    if (m.old_there) continue;
    SCOPED_TRACE(m.name);
    const std::vector<std::string> steps = Record(m);
    bool chmod = false;
    for (const std::string& step : steps) chmod = chmod || StartsWith(step, "fchmod");
    EXPECT_EQ(chmod, !GetParam()) << "unnamed: none; hidden: one per file";
    if (m.mode == Mode::kManyInOpenFolder) {
      // The run looked at the names: the publish does not look again, nor
      // copy the folder's descriptor.
      for (const std::string& step : steps) {
        EXPECT_NE(step, "fstatat a");
        EXPECT_FALSE(StartsWith(step, "dup")) << step;
      }
    }
    for (const char* output : m.outputs) {
      struct stat st;
      ASSERT_EQ(::stat((dir_ / output).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u) << output;
    }
  }
  ::umask(saved);
}

TEST_P(PublishFaultTest, DataIsFlushedBeforeTheNameAndTheFolderAfter) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    const std::vector<std::string> steps = Record(m);
    std::string all;
    for (const auto& s : steps) all += s + "\n";
    SCOPED_TRACE(all);
    for (const char* output : m.outputs) {
      // The step that gives the output its name.
      int named = -1;
      for (std::size_t k = 0; k < steps.size(); ++k) {
        const std::string& s = steps[k];
        const std::string to = std::string(" -> ") + output;
        if ((s.rfind("linkat", 0) == 0 || s.rfind("rename", 0) == 0) && s.size() >= to.size() &&
            s.compare(s.size() - to.size(), to.size(), to) == 0) {
          named = static_cast<int>(k);
        }
      }
      ASSERT_GE(named, 0) << output;
      int flushed = -1, folder = -1;
      for (int k = 0; k < static_cast<int>(steps.size()); ++k) {
        const bool data = steps[k] == "fsync file" || steps[k] == "syncfs";
        if (data && k < named) flushed = k;
        if ((steps[k] == "fsync dir" || steps[k] == "syncfs") && k > named && folder < 0) {
          folder = k;
        }
      }
      EXPECT_GE(flushed, 0) << output << ": named before its data was flushed";
      EXPECT_GT(folder, named) << output << ": the folder is not flushed after the name";
      if (!m.old_there) {
        EXPECT_EQ(steps[named].find("renameat "), std::string::npos)
            << "a plain rename may replace what appeared meanwhile";
      }
    }
  }
}

// An editor's save over the file an in-place run reads (a new file renamed
// over it) is refused, and the run stopped at any step of the publish
// leaves it under its own name, never only under a hidden one.
TEST_P(PublishFaultTest, AnEditorsSaveStaysUnderItsNameWhereverTheRunStops) {
  const fs::path file = dir_ / "file";
  const Bytes newer = Plain(3000, 77);
  bool ended_on_its_own = false;
  for (int at = 0; at < 100 && !ended_on_its_own; ++at) {
    SCOPED_TRACE("stopped at step " + std::to_string(at));
    Put(file, plain_);
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        auto source = OpenFileSource(file);
        OutputFile out(file, true);
        out.ReadFrom(file, *source);
        StreamOptions one;
        one.threads = 1;
        EncryptStream(*source, out, kPassword, keys_, one);
        Put(dir_ / "edit", newer);
        fs::rename(dir_ / "edit", file);
        {
          std::lock_guard lock(g_rec.mutex);
          g_rec.steps.clear();
          g_rec.fault_at = at;
          g_rec.fault = {FaultKind::kStop, 0, "stopped"};
        }
        Sys() = kRecording;
        out.Publish();
      } catch (const FileError&) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ended_on_its_own = WEXITSTATUS(status) != kStoppedStatus;
    if (ended_on_its_own) {
      EXPECT_EQ(WEXITSTATUS(status), 3) << "replaced the editor's save";
    }
    EXPECT_EQ(Slurp(file), newer);
  }
  EXPECT_TRUE(ended_on_its_own);
}

// An editor's save that lands between the last look and the swap comes out
// under the hidden name; when it cannot be swapped back it must stay there,
// named in the message, never be removed with the leftovers.
struct EditorRace {
  fs::path file, edit;
  int exchanges = 0;
} g_race;

TEST_P(PublishFaultTest, AnEditorsSaveThatCannotBeSwappedBackIsKept) {
  const fs::path file = dir_ / "file";
  const Bytes newer = Plain(3000, 78);
  Put(file, plain_);
  g_race = {file, dir_ / "edit", 0};
  Put(g_race.edit, newer);
  std::string what;
  {
    auto source = OpenFileSource(file);
    OutputFile out(file, true);
    out.ReadFrom(file, *source);
    StreamOptions one;
    one.threads = 1;
    EncryptStream(*source, out, kPassword, keys_, one);
    detail::SysCalls racing = RealSysCalls();
    racing.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                          unsigned flags) {
      if (flags & RENAME_EXCHANGE) {
        if (++g_race.exchanges == 1) {
          std::error_code ec;
          fs::rename(g_race.edit, g_race.file, ec);
        } else {
          errno = EIO;
          return -1;
        }
      }
      return RealSysCalls().renameat2(from_dir, from, to_dir, to, flags);
    };
    Sys() = racing;
    try {
      out.Publish();
      ADD_FAILURE() << "published over the editor's save";
    } catch (const FileError& e) {
      what = e.what();
      EXPECT_EQ(e.error_number(), EIO) << what;
    }
    Sys() = RealSysCalls();
  }
  ASSERT_EQ(g_race.exchanges, 2);
  bool kept = false;
  for (const std::string& name : test::Listing(dir_)) {
    if (Slurp(dir_ / name) != newer) continue;
    kept = true;
    EXPECT_NE(what.find(name), std::string::npos) << what;
  }
  EXPECT_TRUE(kept) << "the editor's save is gone";
}

// Without -f a file that appears at the name during the run stays.
// By a path, and in an open folder over many outputs, where the name is not
// looked at before the write: either way the name is given only where
// nothing is.
TEST_P(PublishFaultTest, AFileThatAppearsDuringTheRunIsNotReplaced) {
  const fs::path out = dir_ / "out";
  for (const bool in_open_folder : {false, true}) {
    SCOPED_TRACE(in_open_folder ? "in an open folder" : "by its path");
    fs::remove(out);
    {
      const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::shared_ptr<const int> folder(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
      });
      WalkedFolders run;
      std::unique_ptr<OutputFile> file =
          in_open_folder ? OutputFile::InOpenFolder(*folder, "out", out, false, {}, {}, &run, folder)
                         : std::make_unique<OutputFile>(out, false);
      const Bytes mine = Plain(5000, 3);
      file->WriteAt(0, mine.data(), mine.size());
      Put(out, Plain(10, 4));
      try {
        file->Publish();
        ADD_FAILURE() << "published over a file that appeared";
      } catch (const FileError& e) {
        EXPECT_EQ(e.error_number(), EEXIST) << e.what();
      }
    }
    EXPECT_EQ(Slurp(out), Plain(10, 4));
    EXPECT_EQ(test::Listing(dir_), std::set<std::string>{"out"});
  }
}

}  // namespace
}  // namespace lumenwick::stream
