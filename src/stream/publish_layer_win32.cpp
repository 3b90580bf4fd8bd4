// The operations of a publish on Windows, each over the table of system
// calls (sys_win32.cpp); the protocol is publish.cpp.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "handle_win32.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/text.h"
#include "output_target_win32.h"
#include "owner_only_win32.h"
#include "publish_errors.h"
#include "publish_layer.h"

namespace lumenwick::stream::publishing {

using detail::Sys;

// A hidden file made with CREATE_NEW, shared with nobody, readable by the
// caller alone, deleted by the system with its handle until it is named.
struct TempFile {
  OwnerOnly security;
  std::wstring path;
  Handle h;
};

void TargetDeleter::operator()(Target* t) const { delete t; }
void TempFileDeleter::operator()(TempFile* f) const { delete f; }

namespace {

SysError Of(DWORD e) { return {win32::ErrnoOf(e), e}; }
SysError Last() { return Of(::GetLastError()); }

// Reads and writes go in pieces: the calls take 32-bit counts.
constexpr DWORD kIoPiece = DWORD{16} << 20;

bool SetDeleteOnClose(TempFile& f, bool on) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return Sys().SetFileInformationByHandle(f.h.get(), FileDispositionInfo, &disposition,
                                          sizeof disposition) != 0;
}

OVERLAPPED At(std::uint64_t at) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return where;
}

// A name with nothing at it is no error: there is no file read there.
SysError Look(const std::wstring& native, FileStamp& now, bool& file) {
  file = false;
  const DWORD e = StampAt(native, now);
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
  if (e != 0) return Of(e);
  file = true;
  return {};
}

}  // namespace

namespace os {

std::string Reason(const SysError& e) {
  return e.code != 0 ? win32::SystemMessage(static_cast<DWORD>(e.code))
                     : std::string(std::strerror(e.number));
}

bool HeldOpen(const SysError& e) { return publishing::HeldOpen(static_cast<DWORD>(e.code)); }

TargetPtr Locate(const std::filesystem::path& path, bool replace, WalkedFolders::Held*) {
  TargetPtr t(new Target);
  Resolve(path, replace, *t);
  return t;
}

// There are no folder descriptors to hand on here.
TargetPtr LocateInOpenFolder(int, const std::string&, const std::filesystem::path& shown, bool,
                             WalkedFolders::Held*, std::shared_ptr<const void>) {
  Fail("cannot write", shown, ENOSYS);
}

TargetPtr LocateFolder(const std::filesystem::path& folder) {
  TargetPtr t(new Target);
  ResolveFolder(folder, *t);
  return t;
}

void CheckReplaceable(Target& t) { RequireReplaceable(t); }
void Lock(Target& t) { LockOld(t); }
bool SameName(const Target& a, const Target& b) { return publishing::SameName(a, b); }
std::optional<FileStamp> OldFound(const Target& t) { return t.old; }

std::string OutputName(const Target& t) {
  return Utf16ToUtf8(std::u16string(t.name.begin(), t.name.end()));
}

// A hidden file is renamed within its own folder only.
bool NameableIn(const TempFile&, const Target& from, const Target& to) {
  return ::CompareStringOrdinal(from.folder.c_str(), static_cast<int>(from.folder.size()),
                                to.folder.c_str(), static_cast<int>(to.folder.size()),
                                TRUE) == CSTR_EQUAL;
}

// There is no file without a name here: every one has a hidden name.
SysError CreateUnnamed(const Target&, TempFilePtr&, bool) { return Of(ERROR_NOT_SUPPORTED); }

SysError CreateHidden(const Target& t, const std::string& hidden, TempFilePtr& f) {
  TempFilePtr made(new TempFile);
  made->path = t.folder + L"\\" + PathFromUtf8(hidden).native();
  made->h.Adopt(Sys().CreateFileW(made->path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                  made->security.get(), CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                  nullptr));
  if (!made->h.valid()) return Last();
  // Deleted by the system when its handle closes, however the process
  // ends, until ReadyToName takes that back.
  SetDeleteOnClose(*made, true);
  f = std::move(made);
  return {};
}

// At `offset`; from any thread.
SysError WriteAt(TempFile& f, std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    OVERLAPPED where = At(offset + done);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kIoPiece, n - done));
    DWORD wrote = 0;
    if (!Sys().WriteFile(f.h.get(), p + done, want, &wrote, &where)) return Last();
    if (wrote == 0) return {EIO, 0};
    done += wrote;
  }
  return {};
}

SysError Append(TempFile& f, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kIoPiece, bytes.size() - done));
    DWORD wrote = 0;
    if (!Sys().WriteFile(f.h.get(), bytes.data() + done, want, &wrote, nullptr)) return Last();
    if (wrote == 0) return {EIO, 0};
    done += wrote;
  }
  return {};
}

SysError ReadAt(TempFile& f, std::uint64_t at, std::uint8_t* p, std::size_t n, std::size_t& got) {
  OVERLAPPED where = At(at);
  DWORD read = 0;
  if (!Sys().ReadFile(f.h.get(), p, static_cast<DWORD>(std::min<std::size_t>(kIoPiece, n)), &read,
                      &where)) {
    return Last();
  }
  got = read;
  return {};
}

SysError Truncate(TempFile& f, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!Sys().SetFileInformationByHandle(f.h.get(), FileEndOfFileInfo, &end, sizeof end)) {
    return Last();
  }
  return {};
}

// No windows here: every piece is written.
bool InMemory(TempFile&) { return false; }
std::unique_ptr<detail::FileMap> MapForWriting(TempFile&, std::uint64_t) { return nullptr; }
SysError AllocatePages(TempFile&, detail::FileMap&, std::uint64_t, std::size_t, bool& none) {
  none = true;
  return {};
}

SysError FlushData(TempFile& f) {
  if (!Sys().FlushFileBuffers(f.h.get())) return Last();
  return {};
}

// A file about to be deleted cannot be renamed, nor one open without
// sharing: from here until the rename a process that dies leaves the hidden
// file behind. Visible like any file from the moment it has its name.
SysError ReadyToName(TempFile& f) {
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  Sys().SetFileInformationByHandle(f.h.get(), FileBasicInfo, &basic, sizeof basic);
  if (!SetDeleteOnClose(f, false)) return Last();
  f.h.Reset();
  return {};
}

SysError LinkUnnamed(TempFile&, const Target&, const std::string&) {
  return Of(ERROR_NOT_SUPPORTED);
}

SysError NameWithoutReplacing(TempFile& f, const Target& t, const std::string&) {
  if (Sys().MoveFileExW(f.path.c_str(), t.native.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return Last();
}

// ReplaceFileW keeps the replaced file's permissions and attributes, as a
// rename over it would not; a file gone since gets a plain move.
SysError Replace(TempFile& f, const Target& t, const std::string&) {
  if (t.old) {
    if (Sys().ReplaceFileW(t.native.c_str(), f.path.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS)) {
      return {};
    }
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return Of(e);
  }
  if (Sys().MoveFileExW(f.path.c_str(), t.native.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return Last();
}

// No call swaps two names in one step here.
bool ExchangesNames() { return false; }
SysError Exchange(TempFile&, const Target&, const std::string&) { return Of(ERROR_NOT_SUPPORTED); }
bool CannotExchangeHere(const SysError&) { return true; }
bool CannotLinkHere(const SysError&) { return true; }

SysError LookAtName(const Target& t, FileStamp& now, bool& file) {
  return Look(t.native, now, file);
}

SysError LookAtHidden(TempFile& f, const Target&, const std::string&, FileStamp& now,
                      bool& file) {
  return Look(f.path, now, file);
}

SysError RemoveHidden(TempFile& f, const Target&, const std::string&) {
  f.h.Reset();
  if (Sys().DeleteFileW(f.path.c_str())) return {};
  return Last();
}

// The old file is never under the hidden name here: it needs no change.
bool MakeOldPrivate(Target&) { return false; }
void RestoreOldMode(Target&) {}

// A replaced file keeps its own (ReplaceFileW); a new one gets its folder's.
void SetFinalMode(TempFile& f, const Target& t) {
  if (!t.old) InheritFromFolder(t.native, f.security.acl());
}

void Close(TempFile& f) { f.h.Reset(); }

// A folder cannot be flushed here; the moves write through.
void FlushFolder(const Target&) {}

// FlushFileSystemsOf does nothing here: each file flushes its own data.
bool FileSystemFlushCoversData() { return false; }

// A volume flush needs an administrator: PublishFlushed flushes as Publish does.
SysError FileSystemOf(const Target&, std::uint64_t& id) {
  id = 0;
  return {};
}
SysError FlushFileSystem(const Target&) { return {}; }

// The system deletes the hidden file with its handle, however the process
// ends: nothing to do at an ending.
struct EndingCleanup::Impl {};
EndingCleanup::EndingCleanup() = default;
EndingCleanup::~EndingCleanup() = default;
void EndingCleanup::Arm(const Target&, const std::string&) {}
void EndingCleanup::Forget() {}

// No step here is cut in two by an ending.
struct EndingsHeld::Impl {};
EndingsHeld::EndingsHeld() = default;
EndingsHeld::~EndingsHeld() = default;

}  // namespace os
}  // namespace lumenwick::stream::publishing

namespace lumenwick::stream {

// A volume flush needs an administrator here; PublishFlushed flushes each
// file instead.
void FlushFileSystemsOf(const std::vector<std::filesystem::path>&) {}

}  // namespace lumenwick::stream
