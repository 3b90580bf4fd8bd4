// The safe write and the whole-file read on Windows: the same promises as
// elsewhere, with the system's own ways of breaking them.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "../support/files.h"
#include "../support/output_file.h"
#include "gtest/gtest.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/stream.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Listing;
using test::Put;
using test::Slurp;

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>((k * 131 + seed) >> 3);
  return b;
}

// The error number of the FileError that `write` throws, or -1 for none.
template <typename F>
int ErrorOf(F&& write, std::string* what = nullptr) {
  try {
    write();
  } catch (const FileError& e) {
    if (what) *what = e.what();
    return e.error_number();
  }
  return -1;
}

// Whether a DACL given to a new file is what the file then has: Wine makes
// one up from the Unix mode instead.
bool KeepsAcls(const fs::path& dir) {
  HANDLE token = nullptr;
  unsigned char user[256];
  DWORD size = sizeof user;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const bool got = ::GetTokenInformation(token, TokenUser, user, size, &size);
  ::CloseHandle(token);
  if (!got) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  unsigned char acl_bytes[512];
  PACL acl = reinterpret_cast<PACL>(acl_bytes);
  SECURITY_DESCRIPTOR sd;
  if (!::InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  const fs::path probe = dir / "acl_probe";
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR got_sd = nullptr;
  const bool kept =
      ::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &got_sd) == ERROR_SUCCESS &&
      dacl != nullptr && dacl->AceCount == 1;
  if (got_sd) ::LocalFree(got_sd);
  ::DeleteFileW(probe.c_str());
  return kept;
}

struct Call {
  Phase phase;
  std::uint64_t done, total;
  bool operator==(const Call&) const = default;
};

class Win32FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::path(::testing::TempDir()) / ("lw_file_io_" + std::to_string(rd()));
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Win32FileIoTest, WritesNewThenReplacesWithExactBytes) {
  const fs::path out = dir_ / "out.bin";
  test::WriteOutput(out, Pattern(200'003, 1), /*replace=*/false);
  EXPECT_EQ(test::ReadSource(out), Pattern(200'003, 1));
  test::WriteOutput(out, Pattern(5, 2));  // a shorter file leaves no tail of the longer one
  EXPECT_EQ(Slurp(out), Pattern(5, 2));
  EXPECT_EQ(ErrorOf([&] { test::WriteOutput(out, Pattern(8, 3), false); }), EEXIST);
  EXPECT_EQ(Slurp(out), Pattern(5, 2));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"out.bin"});
  // Visible like any other file, not hidden as its temporary was.
  EXPECT_EQ(::GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(Win32FileIoTest, RefusesFoldersDevicesPipesAndMissingFolders) {
  fs::create_directory(dir_ / "sub");
  Put(dir_ / "plain", Pattern(4, 10));
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\lw_file_io_" + std::to_wstring(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                   0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  struct Case {
    fs::path path;
    int error_number;
  };
  const Case cases[] = {
      {dir_ / "sub", EISDIR},
      {"NUL", EINVAL},
      {fs::path(pipe_name), EINVAL},
      {dir_ / "missing" / "out", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PathToUtf8(c.path));
    std::string what;
    EXPECT_EQ(ErrorOf([&] { test::WriteOutput(c.path, Pattern(4, 11)); }, &what), c.error_number);
    EXPECT_NE(what.find(PathToUtf8(c.path)), std::string::npos) << what;
    EXPECT_EQ(ErrorOf([&] { test::ReadSource(c.path); }), c.error_number == EISDIR   ? EISDIR
                                                    : c.error_number == ENOENT ? ENOENT
                                                                               : EINVAL);
  }
  // A file where a folder should be: the system calls it a missing path.
  const int under_file = ErrorOf([&] { test::WriteOutput(dir_ / "plain" / "out", Pattern(4, 12)); });
  EXPECT_TRUE(under_file == ENOENT || under_file == ENOTDIR) << under_file;
  ::CloseHandle(pipe);
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"sub", "plain"}));
}

// A program that holds the file open without delete sharing (an editor, say)
// blocks the replacement: refused up front with that cause, nothing changed.
TEST_F(Win32FileIoTest, FileHeldOpenWithoutDeleteSharingIsRefused) {
  const fs::path out = dir_ / "held";
  Put(out, Pattern(30, 13));
  HANDLE other =
      ::CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  std::string what;
  EXPECT_EQ(ErrorOf([&] { test::WriteOutput(out, Pattern(40, 14)); }, &what), EBUSY);
  EXPECT_NE(what.find("another program has it open"), std::string::npos) << what;
  ::CloseHandle(other);
  EXPECT_EQ(Slurp(out), Pattern(30, 13));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"held"});
  test::WriteOutput(out, Pattern(40, 14));  // once it is closed
  EXPECT_EQ(Slurp(out), Pattern(40, 14));
}

// A program that opens the old file without delete sharing after the run
// began is found when the name is given: the same words, nothing replaced.
TEST_F(Win32FileIoTest, FileHeldOpenWhileTheRunWritesIsRefusedAtTheName) {
  const fs::path out = dir_ / "held";
  Put(out, Pattern(30, 13));
  std::string what;
  HANDLE other = INVALID_HANDLE_VALUE;
  EXPECT_EQ(ErrorOf(
                [&] {
                  OutputFile file(out, true);
                  const Bytes data = Pattern(40, 14);
                  file.WriteAt(0, data.data(), data.size());
                  other = ::CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
                  file.Publish();
                },
                &what),
            EBUSY);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_NE(what.find("another program has it open"), std::string::npos) << what;
  ::CloseHandle(other);
  EXPECT_EQ(Slurp(out), Pattern(30, 13));
  // Wine's ReplaceFileW may leave a file of its own ("rfNNNN.tmp"); none of ours stays.
  for (const std::string& name : Listing(dir_)) EXPECT_EQ(name.find(".lwtmp-"), std::string::npos);
}

// While the data is written, its temporary file is hidden in the output's
// folder, open to nobody else, and (where the system keeps ACLs) only the
// caller's; a stop then leaves the old file and no stray.
TEST_F(Win32FileIoTest, TemporaryFileIsPrivateAndAStopLeavesNothing) {
  const fs::path out = dir_ / "victim";
  Put(out, Pattern(3000, 6));
  int calls = 0;
  std::wstring tmp;
  DWORD attributes = 0;
  DWORD open_error = 0;
  bool only_me = false;
  const auto only_mine = [](const std::wstring& path) {
    bool mine = false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS &&
        dacl != nullptr && dacl->AceCount == 1) {
      void* ace = nullptr;
      HANDLE token = nullptr;
      unsigned char user[256];
      DWORD size = sizeof user;
      if (::GetAce(dacl, 0, &ace) &&
          ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (::GetTokenInformation(token, TokenUser, user, size, &size)) {
          mine = ::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                            reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
        }
        ::CloseHandle(token);
      }
    }
    if (sd) ::LocalFree(sd);
    return mine;
  };
  const auto inspect = [&] {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != "victim") tmp = e.path().native();
    }
    attributes = ::GetFileAttributesW(tmp.c_str());
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    open_error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    only_me = only_mine(tmp);
  };
  EXPECT_EQ(ErrorOf([&] {
              OutputFile file(out, /*replace=*/true, [&] { return ++calls > 0; });
              const Bytes bytes = Pattern(100'000, 7);
              file.WriteAt(0, bytes.data(), bytes.size());
              inspect();
              file.Publish();
            }),
            ECANCELED);
  EXPECT_EQ(calls, 1);  // asked once, just before the name
  EXPECT_EQ(Slurp(out), Pattern(3000, 6));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"victim"});

  ASSERT_FALSE(tmp.empty()) << "no temporary file beside the output";
  EXPECT_EQ(tmp.rfind(dir_.native() + L"\\.victim.", 0), 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(open_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (!KeepsAcls(dir_))
    GTEST_SKIP() << "this system keeps no ACLs on files (Wine): the DACL is unchecked";
  EXPECT_TRUE(only_me);
}

// Past MAX_PATH (260 characters), given in the ordinary form.
TEST_F(Win32FileIoTest, LongPaths) {
  fs::path deep = dir_;
  for (int k = 0; k < 6; ++k) deep /= std::string(60, static_cast<char>('a' + k));
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + dir_.native()).c_str(), nullptr) ||
              ::GetLastError() == ERROR_ALREADY_EXISTS);
  fs::path step = dir_;
  for (const auto& part : fs::relative(deep, dir_)) {
    step /= part;
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + step.native()).c_str(), nullptr));
  }
  const fs::path out = deep / "long.bin";
  test::WriteOutput(out, Pattern(5000, 15));
  EXPECT_EQ(test::ReadSource(out), Pattern(5000, 15));
  test::WriteOutput(out, Pattern(7, 16));
  EXPECT_EQ(test::ReadSource(out), Pattern(7, 16));
}

TEST_F(Win32FileIoTest, SymlinkKeepsLinkAndReplacesItsTarget) {
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "data";
  Put(target, Pattern(10, 8));
  const fs::path link = dir_ / "link";
  // Wine answers success and makes nothing.
  if (!::CreateSymbolicLinkW(link.c_str(), L"real\\data",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !fs::is_symlink(link)) {
    GTEST_SKIP() << "cannot make a symbolic link here (Wine has none; Windows needs the "
                    "developer mode or the privilege)";
  }
  test::WriteOutput(link, Pattern(33, 9));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(target), Pattern(33, 9));
  EXPECT_EQ(Listing(dir_ / "real"), std::set<std::string>{"data"});
}

TEST_F(Win32FileIoTest, FileSourceRefusesMissingEmptyAndFolders) {
  fs::create_directory(dir_ / "sub");
  Put(dir_ / "empty", Bytes{});
  EXPECT_EQ(ErrorOf([&] { test::ReadSource(dir_ / "missing"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { test::ReadSource(dir_ / "sub"); }), EISDIR);
  std::string what;
  EXPECT_EQ(ErrorOf([&] { test::ReadSource(dir_ / "empty"); }, &what), 0);
  EXPECT_NE(what.find("empty"), std::string::npos) << what;
}

TEST_F(Win32FileIoTest, FileSourceExactBytesSmallAndLarge) {
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4097}, (std::size_t{16} << 20), (std::size_t{33} << 20) + 5}) {
    SCOPED_TRACE(size);
    const Bytes want = Pattern(size, static_cast<unsigned>(size));
    Put(dir_ / "in", want);
    const Bytes got = test::ReadSource(dir_ / "in");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// Sizes are 64-bit: a file of 4 GiB and more is never taken for a short one,
// also by a 32-bit program, which streams it like any other.
TEST_F(Win32FileIoTest, FileOfFourGibibytesIsNotCutToThirtyTwoBits) {
  const fs::path big = dir_ / "big";
  HANDLE h = ::CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = (LONGLONG{1} << 32) + 5;  // its low 32 bits alone would say 5 bytes
  const bool sized = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
  ::CloseHandle(h);
  ASSERT_TRUE(sized);
  EXPECT_EQ(OpenFileSource(big)->Size(), (std::uint64_t{1} << 32) + 5);
}

// The streamed output: written at offsets from several threads in any order,
// cut to its size, published under its name; dropped unpublished it leaves
// nothing, and a new-only output refuses an existing name before a byte.
TEST_F(Win32FileIoTest, OutputFileAtOffsetsThenPublished) {
  const fs::path out = dir_ / "streamed";
  const Bytes bytes = Pattern((std::size_t{3} << 20) + 7, 21);
  Put(out, Pattern(10, 22));
  std::vector<Call> calls;
  {
    OutputFile file(out, /*replace=*/true, {},
                    [&](Phase phase, std::uint64_t done, std::uint64_t total) {
                      calls.push_back({phase, done, total});
                    });
    const std::size_t half = bytes.size() / 2;
    std::thread second([&] { file.WriteAt(half, bytes.data() + half, bytes.size() - half); });
    file.WriteAt(0, bytes.data(), half);
    second.join();
    file.WriteAt(bytes.size(), bytes.data(), 100);  // a tail cut off again
    file.Truncate(bytes.size());
    EXPECT_EQ(Slurp(out), Pattern(10, 22));  // the old file until the new one is complete
    file.Publish();
  }
  EXPECT_TRUE(Slurp(out) == bytes);
  EXPECT_TRUE(calls == (std::vector<Call>{{Phase::kFlush, 0, 0}}));
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"streamed"});
  {
    OutputFile dropped(dir_ / "never", true);
    dropped.WriteAt(0, bytes.data(), 1000);
  }
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"streamed"});
  EXPECT_EQ(ErrorOf([&] { OutputFile(out, /*replace=*/false); }), EEXIST);
  EXPECT_TRUE(Slurp(out) == bytes);
}

// An output made in one folder gets its name there or in another later
// (a copy there), with the same bytes and nothing left behind.
TEST_F(Win32FileIoTest, OutputFilePublishedAsAnotherName) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  const Bytes bytes = Pattern((std::size_t{5} << 20) + 3, 23);
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy);
    detail::PublishByCopyForTesting(copy);
    for (const fs::path& to : {dir_ / "a" / "here", dir_ / "b" / "there"}) {
      auto out = OutputFile::InFolder(dir_ / "a");
      out->WriteAt(1 << 20, bytes.data() + (1 << 20), bytes.size() - (1 << 20));
      out->WriteAt(0, bytes.data(), 1 << 20);
      out->PublishAs(to, true);
      out.reset();
      EXPECT_TRUE(Slurp(to) == bytes) << PathToUtf8(to);
      fs::remove(to);
    }
    {
      Put(dir_ / "b" / "taken", Pattern(3, 24));
      auto out = OutputFile::InFolder(dir_ / "a");
      out->WriteAt(0, bytes.data(), 10);
      EXPECT_EQ(ErrorOf([&] { out->PublishAs(dir_ / "b" / "taken", false); }), EEXIST);
    }
    EXPECT_EQ(Slurp(dir_ / "b" / "taken"), Pattern(3, 24));
    EXPECT_TRUE(Listing(dir_ / "a").empty());
    EXPECT_EQ(Listing(dir_ / "b"), std::set<std::string>{"taken"});
    fs::remove(dir_ / "b" / "taken");
  }
  detail::PublishByCopyForTesting(false);
}

// A published output tells a display of the flush.
TEST_F(Win32FileIoTest, WriteReportsItsPhasesInOrder) {
  const Bytes bytes = Pattern(100'000, 3);
  std::vector<Call> calls;
  test::WriteOutput(dir_ / "reported", bytes, true, {},
                    [&](Phase phase, std::uint64_t done, std::uint64_t total) {
                      calls.push_back({phase, done, total});
                    });
  EXPECT_TRUE(calls == (std::vector<Call>{{Phase::kFlush, 0, 0}}));
  EXPECT_TRUE(Slurp(dir_ / "reported") == bytes);
}

}  // namespace
}  // namespace lumenwick::stream

namespace lumenwick::stream {
namespace {

// Run as a child by the test below (LW_TEST_HELD_OUTPUT names its output):
// an output written in full and not published, then a wait to be killed.
TEST(HeldOutputChild, WritesThenWaits) {
  wchar_t out[MAX_PATH * 4];
  const DWORD n = ::GetEnvironmentVariableW(L"LW_TEST_HELD_OUTPUT", out, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) GTEST_SKIP() << "only as the child of the test below";
  wchar_t event[64];
  ::GetEnvironmentVariableW(L"LW_TEST_HELD_EVENT", event, 64);
  const fs::path path(out);
  const Bytes data = Pattern(100'000, 40);
  std::unique_ptr<OutputFile> file;
  if (::GetEnvironmentVariableW(L"LW_TEST_IN_FOLDER", nullptr, 0) > 0) {
    file = OutputFile::InFolder(path.parent_path());
  } else {
    file = std::make_unique<OutputFile>(path, true);
  }
  file->WriteAt(0, data.data(), data.size());
  file->Flush();
  ::SetEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, event));
  ::Sleep(INFINITE);
}

// A process killed before it published (TerminateProcess, as `taskkill /f`
// does) leaves no temporary file: the system deletes it with its handle.
TEST_F(Win32FileIoTest, KilledBeforePublishingLeavesNoTemporaryFile) {
  wchar_t self[MAX_PATH * 4];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH * 4), 0u);
  for (const bool in_folder : {false, true}) {
    SCOPED_TRACE(in_folder ? "in a folder, for a name chosen later" : "for its name");
    Put(dir_ / "old", "old content");
    const std::wstring event_name = L"lw_held_" + std::to_wstring(::GetCurrentProcessId());
    HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(held, nullptr);
    ::SetEnvironmentVariableW(L"LW_TEST_HELD_OUTPUT", (dir_ / "old").c_str());
    ::SetEnvironmentVariableW(L"LW_TEST_HELD_EVENT", event_name.c_str());
    ::SetEnvironmentVariableW(L"LW_TEST_IN_FOLDER", in_folder ? L"1" : nullptr);
    std::wstring line =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=HeldOutputChild.WritesThenWaits";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi));
    ::SetEnvironmentVariableW(L"LW_TEST_HELD_OUTPUT", nullptr);
    const HANDLE waits[] = {held, pi.hProcess};
    EXPECT_EQ(::WaitForMultipleObjects(2, waits, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(Listing(dir_).size(), 2u);  // the hidden file is there while it is held
    ASSERT_TRUE(::TerminateProcess(pi.hProcess, 9));
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    for (HANDLE h : {pi.hProcess, pi.hThread, held}) ::CloseHandle(h);
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"old"});
    EXPECT_EQ(Slurp(dir_ / "old"), Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
  }
}

// A second output over a file that one is replacing is refused at once, and
// the first is published as it would have been. (The replaced file goes
// once the last handle on it closes.)
TEST_F(Win32FileIoTest, SecondOutputOverALockedFileIsRefused) {
  Put(dir_ / "f", "old content");
  const Bytes data = Pattern(5000, 41);
  {
    OutputFile first(dir_ / "f", true);
    std::string what;
    EXPECT_EQ(ErrorOf([&] { OutputFile second(dir_ / "f", true); }, &what), EBUSY);
    EXPECT_NE(what.find("another run is working on it"), std::string::npos) << what;
    first.WriteAt(0, data.data(), data.size());
    first.Publish();
  }
  EXPECT_EQ(Slurp(dir_ / "f"), data);
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"f"});
}

// The file read, changed while it is read: not replaced, and nothing stays.
TEST_F(Win32FileIoTest, FileChangedWhileItIsReadIsLeftAsItIs) {
  const Bytes newer(11, 'n');
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    Put(dir_ / "f", "old content");
    auto source = OpenFileSource(dir_ / "f");
    auto file = std::make_unique<OutputFile>(dir_ / "f", true);
    file->ReadFrom(dir_ / "f", *source);
    if (changed) {
      Put(dir_ / "f", newer);
      fs::last_write_time(dir_ / "f", fs::last_write_time(dir_ / "f") + std::chrono::hours(1));
    }
    const Bytes data = Pattern(5000, 42);
    file->WriteAt(0, data.data(), data.size());
    std::string what;
    EXPECT_EQ(ErrorOf([&] { file->Publish(); }, &what), changed ? EAGAIN : -1);
    file.reset();
    source.reset();
    EXPECT_EQ(Slurp(dir_ / "f"), changed ? newer : data) << what;
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"f"});
  }
}

}  // namespace
}  // namespace lumenwick::stream
