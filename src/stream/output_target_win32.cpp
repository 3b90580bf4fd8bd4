// Where an output goes on Windows. The system follows links itself: the
// file is looked at through a handle and its final path taken.
#include "output_target_win32.h"

#include <cerrno>
#include <cwchar>

#include "lumenwick/stream/file_io_win32.h"
#include "publish_errors.h"

namespace lumenwick::stream::publishing {

namespace fs = std::filesystem;
using detail::Sys;

namespace {

[[noreturn]] void FailSystem(const std::string& action, const fs::path& path, DWORD e) {
  FailText(action, path, win32::SystemMessage(e), win32::ErrnoOf(e));
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A string shorter than the prefix compares unequal, so short paths need no length check.
bool IsDevicePath(const std::wstring& native) { return StartsWith(native, L"\\\\.\\"); }

// RequireRegular has ruled out disk files by now, so the last branch takes whatever is left, an
// unknown type included.
FileKind KindOfType(DWORD type) {
  return type == FILE_TYPE_PIPE   ? FileKind::kPipe
         : type == FILE_TYPE_CHAR ? FileKind::kCharacterDevice
                                  : FileKind::kDevice;
}

// Opens what is at `native` only to look at it; follows links.
HANDLE OpenToInspect(const std::wstring& native) {
  // Asking only for attributes and sharing everything keeps this look from getting in another
  // program's way. Backup semantics let a folder be opened too, so that RequireRegular can report
  // it as EISDIR.
  return Sys().CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A regular file on a disk, or a FileError naming what it is instead.
BY_HANDLE_FILE_INFORMATION RequireRegular(HANDLE h, const std::string& action,
                                          const fs::path& path) {
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) FailNotRegular(action, path, KindOfType(type));
  BY_HANDLE_FILE_INFORMATION info;
  if (!Sys().GetFileInformationByHandle(h, &info)) FailSystem(action, path, ::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Fail(action, path, EISDIR);
  return info;
}

// The final path of an open file, links and junctions followed.
std::wstring FinalPath(HANDLE h) {
  // With too small a buffer the call returns the size needed, terminator included; on success it
  // returns the length without it. A path of 300 characters first gives 301, the buffer grows to
  // 302, and the next call gives 300, which is below 302 and ends the loop.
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

}  // namespace

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // Each high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return {{info.dwVolumeSerialNumber,
           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
          (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                    info.ftLastWriteTime.dwLowDateTime)};
}

DWORD StampAt(const std::wstring& native, FileStamp& stamp) {
  Handle h(OpenToInspect(native));
  if (!h.valid()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  // The error is read before the handle's destructor runs, so closing cannot overwrite it. `stamp`
  // is untouched on any failure.
  if (!Sys().GetFileInformationByHandle(h.get(), &info)) return ::GetLastError();
  stamp = StampOf(info);
  return 0;
}

void Resolve(const fs::path& path, bool replace, Target& t) {
  if (path.empty()) FailText("cannot write", path, "empty path", ENOENT);
  t.shown = path;
  t.native = win32::NativePath(path);
  // Checked before the open below, so that a device is never opened, not even for a look.
  if (IsDevicePath(t.native)) {
    FailNotRegular("will not replace", path, FileKind::kCharacterDevice);
  }
  Handle old(OpenToInspect(t.native));
  if (old.valid()) {
    // The kind is checked before `replace`, so a folder is reported as a folder even when nothing
    // may be replaced.
    const BY_HANDLE_FILE_INFORMATION info = RequireRegular(old.get(), "will not replace", path);
    if (!replace) Fail("will not replace", path, EEXIST);
    // A link stays a link and its target gets the new content.
    const std::wstring final_path = FinalPath(old.get());
    if (!final_path.empty()) t.native = final_path;
    t.old = StampOf(info);
  } else {
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) FailSystem("cannot write", path, e);
    // These are the attributes of the link itself, not of its target: a link to a missing file
    // fails the open with "not found" yet still shows up here.
    const DWORD attributes = Sys().GetFileAttributesW(t.native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Rather than creating a file somewhere unexpected.
      FailText("cannot write", path, "dangling symbolic link", ENOENT);
    }
  }
  // `\\?\C:\out\a.txt` splits into folder `\\?\C:\out` and name `a.txt`. A path ending in a
  // separator leaves an empty name and is refused as a folder.
  const std::size_t cut = t.native.find_last_of(L"\\/");
  if (cut == std::wstring::npos) Fail("cannot write", path, EINVAL);
  t.folder = t.native.substr(0, cut);
  t.name = t.native.substr(cut + 1);
  if (t.name.empty() || t.name == L"." || t.name == L"..") Fail("cannot write", path, EISDIR);
  // The backslash matters for a file in a drive's root: its folder is cut to `\\?\C:`, which names
  // the volume and not the root directory.
  const DWORD folder = Sys().GetFileAttributesW((t.folder + L"\\").c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) FailSystem("cannot write", path, ::GetLastError());
  if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) Fail("cannot write", path, ENOTDIR);
}

// Sets neither `native` nor `old`, as there is no output file yet; with a fresh Target,
// RequireReplaceable then returns at once.
void ResolveFolder(const fs::path& folder, Target& t) {
  t.shown = folder;
  t.folder = win32::NativePath(folder.empty() ? fs::path(".") : folder);
  // `\\?\C:\out\` has 11 characters and loses its last separator, while `\\?\C:\` has exactly 7
  // and keeps it.
  while (t.folder.size() > 7 && (t.folder.back() == L'\\' || t.folder.back() == L'/')) {
    t.folder.pop_back();
  }
  const DWORD attributes = Sys().GetFileAttributesW((t.folder + L"\\").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    FailSystem("cannot write in", folder, ::GetLastError());
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail("cannot write in", folder, ENOTDIR);
  t.name = L"output";  // the stem of the hidden name
}

bool HeldOpen(DWORD e) {
  return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ||
         e == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

void RequireReplaceable(const Target& t) {
  if (!t.old) return;
  // Opening for DELETE fails with a sharing violation while another handle does not share
  // deletion. The probe closes on return, so it reserves nothing: a program may still open the
  // file later, and the replacing itself must handle that.
  Handle probe(Sys().CreateFileW(t.native.c_str(), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (probe.valid()) return;
  const DWORD e = ::GetLastError();
  if (HeldOpen(e)) FailHeldOpen(t.shown);
  // A file gone since Resolve looked is no obstacle to the new one.
  if (e != ERROR_FILE_NOT_FOUND) FailSystem("cannot replace", t.shown, e);
}

// Compares resolved paths without regard to case, so `\\?\C:\Out\a` equals `\\?\C:\out\A`. Two
// hard links to one file have different names and do not match.
bool SameName(const Target& a, const Target& b) {
  return ::CompareStringOrdinal(a.native.c_str(), static_cast<int>(a.native.size()),
                                b.native.c_str(), static_cast<int>(b.native.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace lumenwick::stream::publishing

namespace lumenwick::stream {

// Paths are resolved by the system here: there is no folder walk to keep.
struct WalkedFolders::Held {};
// Constructor and destructor are defined after Held, because creating and deleting it need the
// complete type.
WalkedFolders::WalkedFolders() : held_(std::make_unique<Held>()) {}
WalkedFolders::~WalkedFolders() = default;

// The system follows the links here: the folder's own look says it all.
void CheckOutputFolder(const std::filesystem::path&) {}

}  // namespace lumenwick::stream
