// The inputs and the sequential output of a stream on Windows.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/stream.h"
#include "stream_io.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;

// For codes from GetLastError: the text comes from the system, and the FileError carries the code
// translated to an errno, so callers see one kind of number on both platforms.
[[noreturn]] void Fail(const std::string& action, const std::string& what, DWORD e) {
  throw FileError(action + " " + what + ": " + win32::SystemMessage(e), win32::ErrnoOf(e));
}

// For codes that are errno values already: those of the C runtime's _read and _write, and the ones
// chosen here, such as EISDIR.
[[noreturn]] void FailErrno(const std::string& action, const std::string& what, int e) {
  throw FileError(action + " " + what + ": " + std::strerror(e), e);
}

[[noreturn]] void FailText(const std::string& action, const std::string& what,
                           const std::string& reason, int e = 0) {
  throw FileError(action + " " + what + ": " + reason, e);
}

std::string Quoted(const fs::path& p) { return "'" + PathToUtf8(p) + "'"; }

// Reads n bytes at offset; returns how many there were (fewer at the end).
std::size_t ReadAll(HANDLE h, std::uint64_t offset, std::uint8_t* into, std::size_t n,
                    const std::string& what) {
  std::size_t got = 0;
  while (got < n) {
    const std::uint64_t at = offset + got;
    // The handles here are opened without FILE_FLAG_OVERLAPPED, so this struct only carries the
    // offset and the call returns when the read is done. The offset goes in as two halves:
    // 0x100000005 becomes Offset 5 and OffsetHigh 1.
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    // A DWORD has 32 bits, so a larger count would be cut by the cast. At 1 GiB a call, a read of
    // 2.5 GiB takes at least three turns.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, std::size_t{1} << 30));
    DWORD r = 0;
    if (!::ReadFile(h, into + got, want, &r, &where)) {
      const DWORD e = ::GetLastError();
      // A read that starts at or past the end, given an offset this way, fails with this code
      // instead of returning no bytes. It is the end, not an error.
      if (e == ERROR_HANDLE_EOF) break;
      Fail("cannot read", what, e);
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Writes all n bytes or throws. A call may take fewer than asked, so p, n and offset move on
// together by what was written.
void WriteAllAt(HANDLE h, std::uint64_t offset, const std::uint8_t* p, std::size_t n,
                const std::string& what) {
  while (n > 0) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
    DWORD w = 0;
    if (!::WriteFile(h, p, want, &w, &where)) Fail("cannot write", what, ::GetLastError());
    // Success with nothing written would make the loop spin forever, so it counts as an I/O error.
    if (w == 0) FailErrno("cannot write", what, EIO);
    p += w;
    n -= w;
    offset += w;
  }
}

// A handle's reads; closed with it.
class HandleFile : public detail::InputFile {
 public:
  explicit HandleFile(HANDLE h) : h_(h) {}
  ~HandleFile() override { ::CloseHandle(h_); }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n,
                     const std::string& what) override {
    return ReadAll(h_, offset, into, n, what);
  }
  // Asks the system at each call, so growth or shrinking since the opening shows. The inherited
  // ReadAtEnd relies on this to set `more`, as this class has no combined read of its own.
  std::uint64_t SizeNow(const std::string& what) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h_, &size)) Fail("cannot read", what, ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  bool Identity(FileId& id) const override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h_, &info)) return false;
    // The file index comes in two 32-bit halves. OpenFileSource builds the id in its stamp the
    // same way; keep the two alike, or one file would get two identities.
    id = FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
  }

 private:
  HANDLE h_;
};

// A temporary file for a spooled input, in the user's temporary folder:
// shared with nobody and removed by the system when it is closed, however
// the program ends.
HANDLE OpenSpoolHandle(const std::string& what) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  // Zero means failure; a value above MAX_PATH is the length the folder would have needed, and
  // then the buffer holds no usable path.
  if (n == 0 || n > MAX_PATH) Fail("cannot hold", what + " in a temporary file", ::GetLastError());
  wchar_t name[MAX_PATH + 1];
  // With 0 as the number, the call picks an unused name and creates an empty file under it, which
  // is why the open below can ask for TRUNCATE_EXISTING.
  if (::GetTempFileNameW(dir, L"lws", 0, name) == 0) {
    Fail("cannot hold", what + " in a temporary file", ::GetLastError());
  }
  // GetTempFileNameW made it; it is opened anew, to be deleted on close.
  const HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                 TRUNCATE_EXISTING,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before DeleteFileW, which may set an error of its own. The file has to be deleted by
    // hand here, since delete-on-close works only through a handle that was opened.
    const DWORD e = ::GetLastError();
    ::DeleteFileW(name);
    Fail("cannot hold", what + " in a temporary file", e);
  }
  return h;
}

// Owns its handle until TakeSource passes it to a HandleFile. Appending needs the handle, so all
// of it comes before TakeSource.
class SpoolFile : public detail::Spool {
 public:
  explicit SpoolFile(HANDLE h) : h_(h) {}
  ~SpoolFile() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  void Append(const std::uint8_t* p, std::size_t n) override {
    // size_ is both the next offset to write and the length given to the source. It moves only
    // after the whole piece is written, so a failed Append leaves it as it was.
    WriteAllAt(h_, size_, p, n, "a temporary file");
    size_ += n;
  }
  std::unique_ptr<StreamSource> TakeSource(const std::string& what) override {
    // The handle is given up only once the new owner exists: if the allocation throws, h_ is still
    // set and the destructor closes it. Clearing it afterwards prevents a second close.
    auto file = std::make_unique<HandleFile>(h_);
    h_ = INVALID_HANDLE_VALUE;
    return detail::FileSourceOf(std::move(file), size_, what);
  }

 private:
  HANDLE h_;
  std::uint64_t size_ = 0;
};

// Writes in order to a C runtime descriptor. It has no destructor that closes fd_, so the
// descriptor stays the caller's and must outlive the sink.
class DescriptorOutput : public StreamSink {
 public:
  DescriptorOutput(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  bool Positional() const override { return false; }
  void Append(const std::uint8_t* p, std::size_t n) override {
    while (n > 0) {
      // _write returns its count as an int, so a piece must stay below 2 GiB for the result not to
      // turn negative.
      const unsigned want = static_cast<unsigned>(std::min<std::size_t>(n, std::size_t{1} << 30));
      const int w = ::_write(fd_, p, want);
      if (w < 0) FailErrno("cannot write", what_, errno);
      if (w == 0) FailErrno("cannot write", what_, EIO);
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

 private:
  int fd_;
  std::string what_;
};

}  // namespace

// Opens first, then checks the open handle, so the kind, size and stamp all belong to the file
// that will be read, even if the name is given to another meanwhile.
std::unique_ptr<StreamSource> OpenFileSource(const fs::path& path) {
  const std::string what = Quoted(path);
  const std::wstring native = win32::NativePath(path);
  // Devices and pipes by name are not opened: some have effects of their own.
  if (native.compare(0, 4, L"\\\\.\\") == 0) {
    FailText("cannot read", what,
             std::string("not a regular file (") + FileKindWords(FileKind::kDevice) + ")", EINVAL);
  }
  // Sharing everything lets other programs write, rename or delete the file during the read, which
  // is why its size is handed on for later comparison. FILE_FLAG_BACKUP_SEMANTICS lets a directory
  // open too, so it can be reported below as a directory.
  const HANDLE h = ::CreateFileW(native.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("cannot read", what, ::GetLastError());
  // Closes the handle if a check below throws, until HandleFile takes it over.
  struct Closer {
    HANDLE h;
    ~Closer() {
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
  } closer{h};
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // Whatever is neither disk nor pipe, an unknown type included, is reported as a character
    // device.
    const FileKind kind = type == FILE_TYPE_PIPE ? FileKind::kPipe : FileKind::kCharacterDevice;
    FailText("cannot read", what, std::string("not a regular file (") + FileKindWords(kind) + ")",
             EINVAL);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) Fail("cannot read", what, ::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) FailErrno("cannot read", what, EISDIR);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h, &size)) Fail("cannot read", what, ::GetLastError());
  auto file = std::make_unique<HandleFile>(h);
  // Disarmed only after HandleFile holds the handle, so a failed allocation still closes it, and
  // nothing between the two lines can throw.
  closer.h = INVALID_HANDLE_VALUE;
  // The time is the raw FILETIME, in steps of 100 ns, while the POSIX stamp counts nanoseconds:
  // compare stamps only within one platform.
  const FileStamp stamp{
      {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
      static_cast<std::uint64_t>(size.QuadPart),
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime)};
  return detail::FileSourceOf(std::move(file), static_cast<std::uint64_t>(size.QuadPart), what,
                              stamp);
}

// _read may return less than asked, as from a pipe, so only a result of 0 is taken as the end.
std::size_t detail::ReadFull(int fd, std::uint8_t* into, std::size_t n, const std::string& what) {
  std::size_t got = 0;
  while (got < n) {
    const int r = ::_read(fd, into + got, static_cast<unsigned>(n - got));
    if (r < 0) FailErrno("cannot read", what, errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::unique_ptr<detail::Spool> detail::OpenSpool(const std::string& what) {
  return std::make_unique<SpoolFile>(OpenSpoolHandle(what));
}

std::unique_ptr<StreamSink> DescriptorSink(int fd, const std::string& what) {
  return std::make_unique<DescriptorOutput>(fd, what);
}

}  // namespace lumenwick::stream
