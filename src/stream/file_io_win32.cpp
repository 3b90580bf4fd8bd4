// Whole-file reading and the safe replacement of an output file on Windows.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/file_kind.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/text.h"
#include "lumenwick/stream/detail/sys_calls_win32.h"
#include "temp_name.h"

namespace lumenwick::stream {

int win32::ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_OPERATION_ABORTED:
      return ECANCELED;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    default:
      return EIO;
  }
}

namespace {
std::string Utf8(const std::wstring& w) { return Utf16ToUtf8(std::u16string(w.begin(), w.end())); }
}  // namespace


// The system's own text for an error, without its line end and full stop.
std::string win32::SystemMessage(DWORD e) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, e, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n > 0 && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "system error " + std::to_string(e);
  return Utf8(text);
}

namespace {

namespace fs = std::filesystem;
using detail::Sys;
using win32::ErrnoOf;
using win32::SystemMessage;


[[noreturn]] void FailText(const std::string& action, const fs::path& path,
                           const std::string& reason, int error_number) {
  throw FileError(action + " '" + PathToUtf8(path) + "': " + reason, error_number);
}

[[noreturn]] void Fail(const std::string& action, const fs::path& path, DWORD e) {
  FailText(action, path, SystemMessage(e), ErrnoOf(e));
}

[[noreturn]] void FailErrno(const std::string& action, const fs::path& path, int error_number) {
  FailText(action, path, std::strerror(error_number), error_number);
}

// Another program has the file open and did not allow it to be deleted or
// renamed meanwhile, which replacing it needs.
[[noreturn]] void FailHeldOpen(const fs::path& path) {
  FailText("cannot replace", path,
           "another program has it open without letting it be replaced; close it there and try "
           "again",
           EBUSY);
}

bool HeldOpen(DWORD e) {
  return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ||
         e == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Adopt(HANDLE h) {
    Reset();
    h_ = h;
  }
  void Reset() {
    if (valid()) Sys().CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool IsDevicePath(const std::wstring& native) { return StartsWith(native, L"\\\\.\\"); }

[[noreturn]] void FailNotRegular(const std::string& action, const fs::path& path, DWORD type) {
  const FileKind kind = type == FILE_TYPE_PIPE   ? FileKind::kPipe
                       : type == FILE_TYPE_CHAR ? FileKind::kCharacterDevice
                                                : FileKind::kDevice;
  FailText(action, path, std::string("not a regular file (") + FileKindWords(kind) + ")", EINVAL);
}

// Opens what is at `native` only to look at it; follows links.
HANDLE OpenToInspect(const std::wstring& native) {
  return Sys().CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A regular file on a disk, or a FileError naming what it is instead.
BY_HANDLE_FILE_INFORMATION RequireRegular(HANDLE h, const std::string& action,
                                          const fs::path& path) {
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) FailNotRegular(action, path, type);
  BY_HANDLE_FILE_INFORMATION info;
  if (!Sys().GetFileInformationByHandle(h, &info)) Fail(action, path, ::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) FailErrno(action, path, EISDIR);
  return info;
}

// Reads and writes go in pieces: the calls take 32-bit counts.
constexpr DWORD kIoPiece = DWORD{16} << 20;

// Hidden name in the output's folder, never the output's own name.
std::wstring TempName(const std::wstring& name) {
  return PathFromUtf8(publishing::TempName(Utf8(name))).native();
}

// A security descriptor whose DACL lets only the calling user in, not
// inherited from the folder: nobody else can open the temporary file while
// it is written.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.reset(new (std::nothrow) unsigned char[size]);
    const bool got = user_ && ::GetTokenInformation(token, TokenUser, user_.get(), size, &size);
    ::CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
    const DWORD acl_size =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
    acl_.reset(new (std::nothrow) unsigned char[acl_size]);
    if (!acl_) return;
    PACL acl = reinterpret_cast<PACL>(acl_.get());
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &sd_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  SECURITY_ATTRIBUTES* get() { return ready_ ? &attributes_ : nullptr; }
  PACL acl() const { return reinterpret_cast<PACL>(acl_.get()); }

 private:
  std::unique_ptr<unsigned char[]> user_;
  std::unique_ptr<unsigned char[]> acl_;
  SECURITY_DESCRIPTOR sd_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

// A new file gets the permissions its folder gives new files, like any
// other, once it is complete under its name. Should that leave it with no
// entry at all (a folder that passes nothing on), it keeps the caller's.
void InheritFromFolder(const std::wstring& native, PACL owner_only) {
  ACL empty;
  if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return;
  std::wstring name = native;
  if (::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr) != ERROR_SUCCESS) {
    return;
  }
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const bool none = ::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &now, nullptr,
                                            &sd) != ERROR_SUCCESS ||
                    (now != nullptr && now->AceCount == 0);
  if (sd) ::LocalFree(sd);
  if (none && owner_only) {
    ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, owner_only, nullptr);
  }
}

struct Target {
  fs::path shown;        // the path as the caller gave it, for messages
  std::wstring native;   // the file itself, links followed, \\?\ form
  std::wstring folder;   // its folder, \\?\ form
  std::wstring name;     // its name in the folder
  bool exists = false;   // a regular file is there now
  std::shared_ptr<Handle> lock;   // holds the run's lock on the old file
  std::optional<FileStamp> read;  // replace only this file, the one the run read
  StopRequested stop;    // empty: never
  PhaseReport report;    // empty: nobody listens
};

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {{info.dwVolumeSerialNumber,
           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
          (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                    info.ftLastWriteTime.dwLowDateTime)};
}

// The file at `native` now: 0, or the system's error (ERROR_FILE_NOT_FOUND
// when there is none).
DWORD StampAt(const std::wstring& native, FileStamp& stamp) {
  Handle h(OpenToInspect(native));
  if (!h.valid()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!Sys().GetFileInformationByHandle(h.get(), &info)) return ::GetLastError();
  stamp = StampOf(info);
  return 0;
}


// The file at the output's name is not the file the run read.
[[noreturn]] void FailNotTheFileRead(const fs::path& path, const FileStamp& now,
                                     const FileStamp& read) {
  FailText("will not replace", path,
           std::string(now.id == read.id ? "it was changed while it was read"
                                         : "it was replaced while it was read") +
               "; it is left as it is and nothing was written",
           EAGAIN);
}

// Fails unless the file at `native` is the file read, unchanged; a file that
// cannot be looked at is said as such.
void RequireFileRead(const std::wstring& native, const fs::path& shown, const FileStamp& read) {
  FileStamp now;
  const DWORD e = StampAt(native, now);
  if (e != 0 && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
    Fail("cannot replace", shown, e);
  }
  if (e != 0 || now != read) FailNotTheFileRead(shown, now, read);
}

// The run's lock is a byte far past any data, so reads of the file by
// anyone, this run included, are never blocked by it.
constexpr DWORD kLockOffsetHigh = 0xFFFFFFF0;

// Locks the file `t` replaces until the run ends, so that a second run on
// it is refused at once. A file that cannot be opened for reading is
// replaced without the lock.
void LockOld(Target& t) {
  if (!t.exists || t.lock) return;
  auto h = std::make_shared<Handle>(Sys().CreateFileW(
      t.native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h->valid()) return;
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  if (!Sys().LockFileEx(h->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 1, 0,
                    &at)) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return;  // no locks here
    FailText("will not replace", t.shown,
             "another run is working on it; nothing was written", EBUSY);
  }
  t.lock = std::move(h);
}

void Report(const Target& t, Phase phase, std::uint64_t done, std::uint64_t total) {
  if (t.report) t.report(phase, done, total);
}

void StopIfAsked(const Target& t) {
  if (t.stop && t.stop()) FailErrno("stopped writing", t.shown, ECANCELED);
}

// The final path of an open file, links and junctions followed.
std::wstring FinalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n + 1);
  }
}

Target Resolve(const fs::path& path, bool replace) {
  if (path.empty()) FailText("cannot write", path, "empty path", ENOENT);
  Target t;
  t.shown = path;
  t.native = win32::NativePath(path);
  if (IsDevicePath(t.native)) FailNotRegular("will not replace", path, FILE_TYPE_CHAR);
  Handle old(OpenToInspect(t.native));
  if (old.valid()) {
    RequireRegular(old.get(), "will not replace", path);
    if (!replace) FailErrno("will not replace", path, EEXIST);
    // A link stays a link and its target gets the new content.
    const std::wstring final_path = FinalPath(old.get());
    if (!final_path.empty()) t.native = final_path;
    t.exists = true;
  } else {
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) Fail("cannot write", path, e);
    const DWORD attributes = Sys().GetFileAttributesW(t.native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Rather than creating a file somewhere unexpected.
      FailText("cannot write", path, "dangling symbolic link", ENOENT);
    }
  }
  const std::size_t cut = t.native.find_last_of(L"\\/");
  if (cut == std::wstring::npos) FailErrno("cannot write", path, EINVAL);
  t.folder = t.native.substr(0, cut);
  t.name = t.native.substr(cut + 1);
  if (t.name.empty() || t.name == L"." || t.name == L"..") FailErrno("cannot write", path, EISDIR);
  const DWORD folder = Sys().GetFileAttributesW((t.folder + L"\\").c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) Fail("cannot write", path, ::GetLastError());
  if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) FailErrno("cannot write", path, ENOTDIR);
  return t;
}

// Fails early, before anything is written, when the old file cannot be
// replaced because another program holds it open.
void RequireReplaceable(const Target& t) {
  Handle probe(Sys().CreateFileW(t.native.c_str(), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  if (probe.valid()) return;
  const DWORD e = ::GetLastError();
  if (HeldOpen(e)) FailHeldOpen(t.shown);
  if (e != ERROR_FILE_NOT_FOUND) Fail("cannot replace", t.shown, e);
}

// Moves the finished temporary file to the target's name; the system's error
// or 0.
DWORD Rename(const std::wstring& tmp, const Target& t, bool replace) {
  if (!replace) {
    return Sys().MoveFileExW(tmp.c_str(), t.native.c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                                : ::GetLastError();
  }
  if (t.read) {
    // Only the very file the run read, unchanged. The check and the
    // replacement are two steps here: a file put in place between them is
    // replaced.
    RequireFileRead(t.native, t.shown, *t.read);
  }
  if (t.exists) {
    // Keeps the replaced file's permissions and attributes, as a rename over
    // it would not.
    if (Sys().ReplaceFileW(t.native.c_str(), tmp.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS)) {
      return 0;
    }
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return e;  // not when it has gone since: then a plain move
  }
  return Sys().MoveFileExW(tmp.c_str(), t.native.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : ::GetLastError();
}

// The new content of an output: a hidden file in a folder, made with
// CREATE_NEW, shared with nobody, readable by the caller alone. Removed
// unless published.
class TempFile {
 public:
  // In the folder of `t`, which names it in messages.
  explicit TempFile(const Target& t) : shown_(t.shown) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = t.folder + L"\\" + TempName(t.name);
      h_.Adopt(Sys().CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                             security_.get(), CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (h_.valid()) {
        // Deleted by the system when its handle closes, however the process
        // ends, until Publish takes that back.
        SetDeleteOnClose(true);
        return;
      }
      const DWORD e = ::GetLastError();
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) Fail("cannot write", shown_, e);
    }
    FailErrno("cannot write", shown_, EEXIST);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (published_) return;
    h_.Reset();
    Sys().DeleteFileW(path_.c_str());
  }

  HANDLE handle() const { return h_.get(); }

  // Flushes the data to disk.
  void Flush(const Target& t) {
    if (flushed_) return;
    Report(t, Phase::kFlush, 0, 0);
    if (!Sys().FlushFileBuffers(h_.get())) Fail("cannot write", t.shown, ::GetLastError());
    flushed_ = true;
  }

  // At `offset`; from any thread.
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      OVERLAPPED where = {};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kIoPiece, n - done));
      DWORD wrote = 0;
      if (!Sys().WriteFile(h_.get(), p + done, want, &wrote, &where)) {
        Fail("cannot write", shown_, ::GetLastError());
      }
      if (wrote == 0) FailErrno("cannot write", shown_, EIO);
      done += wrote;
    }
  }

  void Truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!Sys().SetFileInformationByHandle(h_.get(), FileEndOfFileInfo, &end, sizeof end)) {
      Fail("cannot write", shown_, ::GetLastError());
    }
  }

  // Flushes the data and gives the file the name of `t`: over an old file
  // when `replace`, else only while nothing is there.
  void Publish(const Target& t, bool replace) {
    Flush(t);
    // Visible like any file from the moment it has its name.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    Sys().SetFileInformationByHandle(h_.get(), FileBasicInfo, &basic, sizeof basic);
    StopIfAsked(t);
    // A file about to be deleted cannot be renamed; from here until the
    // rename a process that dies leaves the hidden file behind.
    if (!SetDeleteOnClose(false)) Fail("cannot write", t.shown, ::GetLastError());
    h_.Reset();
    if (const DWORD e = Rename(path_, t, replace)) {
      if (!replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)) {
        FailErrno("will not replace", t.shown, EEXIST);
      }
      if (HeldOpen(e)) FailHeldOpen(t.shown);
      Fail("cannot replace", t.shown, e);
    }
    published_ = true;
    if (!t.exists || !replace) InheritFromFolder(t.native, security_.acl());
  }

 private:
  bool SetDeleteOnClose(bool on) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return Sys().SetFileInformationByHandle(h_.get(), FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
  }

  fs::path shown_;
  OwnerOnly security_;
  std::wstring path_;
  Handle h_;
  bool flushed_ = false;
  bool published_ = false;
};

}  // namespace

// The absolute form with the \\?\ prefix, so paths past MAX_PATH work; the
// prefix also turns off the system's rewriting, so the full path is made
// first (slashes, "..", trailing blanks). Device paths (\\.\) stay as they are.
std::wstring win32::NativePath(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (StartsWith(given, L"\\\\?\\")) return given;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                       nullptr);
    if (n == 0) return given;  // let the call that uses it report why
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace {
std::atomic<bool> g_publish_by_copy{false};
}  // namespace

void detail::PublishByCopyForTesting(bool on) { g_publish_by_copy.store(on); }
// There is no unnamed temporary file here: every one has a hidden name.
void detail::NoUnnamedFilesForTesting(bool) {}

struct OutputFile::State {
  Target target;
  bool replace = true;
  std::unique_ptr<TempFile> file;
  std::atomic<std::uint64_t> size{0};
  std::unique_ptr<Target> read;  // the file read, where it is not `target`
};

// Paths are resolved by the system here: there is no folder walk to keep.
struct WalkedFolders::Held {};
WalkedFolders::WalkedFolders() : held_(std::make_unique<Held>()) {}
WalkedFolders::~WalkedFolders() = default;

OutputFile::OutputFile(const std::filesystem::path& path, bool replace, StopRequested stop,
                       PhaseReport report, WalkedFolders*)
    : s_(std::make_unique<State>()) {
  Target& t = s_->target;
  t = Resolve(path, replace);
  t.stop = std::move(stop);
  t.report = std::move(report);
  if (t.exists) RequireReplaceable(t);
  LockOld(t);
  s_->replace = replace;
  s_->file = std::make_unique<TempFile>(t);
}

namespace {
bool SameName(const Target& a, const Target& b) {
  return ::CompareStringOrdinal(a.native.c_str(), static_cast<int>(a.native.size()),
                                b.native.c_str(), static_cast<int>(b.native.size()),
                                TRUE) == CSTR_EQUAL;
}
}  // namespace

void OutputFile::ReadFrom(const std::filesystem::path& path, const StreamSource& source) {
  FileStamp read;
  if (!source.Stamp(read)) return;  // no file by a name (standard input)
  Target r;
  try {
    r = Resolve(path, true);
  } catch (const FileError& e) {
    // A name no output may take (a directory, a device): nothing to guard.
    // Any other failure must not let the output replace it unchecked.
    if (e.error_number() == EISDIR || e.error_number() == EINVAL) return;
    throw;
  }
  Target& t = SameName(r, s_->target) ? s_->target : r;
  RequireFileRead(t.native, path, read);
  LockOld(t);
  t.read = read;
  if (&t == &r) s_->read = std::make_unique<Target>(r);
}

void OutputFile::Flush() { s_->file->Flush(s_->target); }

OutputFile::OutputFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

std::unique_ptr<OutputFile> OutputFile::InFolder(const std::filesystem::path& folder,
                                                 StopRequested stop) {
  auto s = std::make_unique<State>();
  Target& t = s->target;
  t.stop = std::move(stop);
  t.shown = folder;
  t.folder = win32::NativePath(folder.empty() ? fs::path(".") : folder);
  while (t.folder.size() > 7 && (t.folder.back() == L'\\' || t.folder.back() == L'/')) {
    t.folder.pop_back();
  }
  const DWORD attributes = Sys().GetFileAttributesW((t.folder + L"\\").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) Fail("cannot write in", folder, ::GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) FailErrno("cannot write in", folder, ENOTDIR);
  t.name = L"output";  // the stem of the hidden name
  s->file = std::make_unique<TempFile>(t);
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(s)));
}

OutputFile::~OutputFile() = default;

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  s_->file->WriteAt(offset, p, n);
  for (std::uint64_t end = offset + n, seen = s_->size.load();
       end > seen && !s_->size.compare_exchange_weak(seen, end);) {
  }
}

void OutputFile::Truncate(std::uint64_t size) {
  s_->file->Truncate(size);
  s_->size.store(size);
}

void OutputFile::Publish() { s_->file->Publish(s_->target, s_->replace); }

void OutputFile::PublishFlushed() { Publish(); }

// A volume flush needs an administrator: PublishFlushed flushes as Publish does.
std::uint64_t OutputFile::FileSystem() const { return 0; }
void OutputFile::FlushFileSystem() const {}

void FlushFileSystemsOf(const std::vector<std::filesystem::path>&) {}

// The system follows the links here: the folder's own look says it all.
void CheckOutputFolder(const std::filesystem::path&) {}

void OutputFile::PublishAs(const std::filesystem::path& path, bool replace) {
  Target t = Resolve(path, replace);
  t.stop = s_->target.stop;
  if (t.exists) RequireReplaceable(t);
  if (s_->read && SameName(t, *s_->read)) {
    t.read = s_->read->read;  // locked since the read began
    t.lock = s_->read->lock;
  } else {
    LockOld(t);
  }
  if (!g_publish_by_copy.load() &&
      ::CompareStringOrdinal(t.folder.c_str(), static_cast<int>(t.folder.size()),
                             s_->target.folder.c_str(), static_cast<int>(s_->target.folder.size()),
                             TRUE) == CSTR_EQUAL) {
    s_->file->Publish(t, replace);
    return;
  }
  // Another folder, perhaps on another volume: a copy made there, published
  // as any output is; this one is removed.
  TempFile copy(t);
  std::vector<std::uint8_t> buffer(std::size_t{4} << 20);
  const std::uint64_t size = s_->size.load();
  for (std::uint64_t at = 0; at < size;) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), size - at));
    DWORD got = 0;
    if (!Sys().ReadFile(s_->file->handle(), buffer.data(), want, &got, &where)) {
      Fail("cannot write", path, ::GetLastError());
    }
    if (got == 0) FailErrno("cannot write", path, EIO);
    StopIfAsked(t);
    copy.WriteAt(at, buffer.data(), got);
    at += got;
  }
  copy.Publish(t, replace);
  s_->file.reset();
}

}  // namespace lumenwick::stream
