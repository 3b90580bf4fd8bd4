/*
 * Gives the command line the same system functions on Windows, over C runtime descriptors and the
 * handles beneath them. Paths come in as UTF-8 and are turned into native wide paths before a
 * Windows call; names found go back to UTF-8. What a path refers to is learned from a handle
 * opened for attributes only, and files are told apart by volume serial number and file index.
 * Control events are noted for NotedSignal to report, while EndBySignal ends the process.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "lumenwick/cli/system.h"
#include "lumenwick/stream/file_io_win32.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::cli {
namespace {

HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

std::wstring Wide(std::string_view utf8) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  // The length was passed explicitly, so n counts no terminating null and fits the string exactly.
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::wstring Native(const std::string& path) {
  return stream::win32::NativePath(stream::PathFromUtf8(path));
}

// Opens what is at the path to look at it, following links.
HANDLE OpenToInspect(const std::wstring& native) {
  // Asks for attributes only and shares everything, so looking does not get in the way of other
  // users of the file. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
  return ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::wcslen(prefix), prefix) == 0;
}

// 0 means nothing noted. CTRL_C_EVENT is itself 0, so events are stored plus one: Ctrl-C as 1,
// Ctrl-Break as 2.
volatile LONG g_noted = 0;

// Windows runs this on a thread of its own, hence the interlocked exchange, which keeps the first
// event. TRUE stops the default ending; FALSE passes other events, such as closing the console, to
// the next handler.
BOOL WINAPI NoteControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  ::InterlockedCompareExchange(&g_noted, static_cast<LONG>(event) + 1, 0);
  return TRUE;
}

}  // namespace

void NoteEndingSignals() { ::SetConsoleCtrlHandler(NoteControlEvent, TRUE); }

int NotedSignal() { return static_cast<int>(g_noted); }

// What cmd reports for a program ended by Ctrl-C.
void EndBySignal(int) { ::ExitProcess(static_cast<UINT>(0xC000013A)); }

// NotedSignal's numbers are offset by one, so the comparison is too.
const char* SignalName(int sig) { return sig == CTRL_BREAK_EVENT + 1 ? "Ctrl-Break" : "Ctrl-C"; }

bool IsTerminal(int fd) { return IsConsole(OsHandle(fd)); }

bool WriteText(int fd, std::string_view text) {
  const HANDLE h = OsHandle(fd);
  if (IsConsole(h)) {
    // Japanese messages and paths show whatever the console's code page.
    const std::wstring w = Wide(text);
    std::size_t done = 0;
    while (done < w.size()) {
      // The console is given at most 8192 UTF-16 units at a time: 20000 go out as 8192, 8192 and
      // 3616. Progress is counted by what was really written.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(w.size() - done, 8192));
      DWORD wrote = 0;
      if (!::WriteConsoleW(h, w.data() + done, want, &wrote, nullptr) || wrote == 0) return false;
      done += wrote;
    }
    return true;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // _write takes an unsigned count and returns an int, so a size_t is cut to 1 MiB pieces before
    // the cast.
    const unsigned want = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1 << 20));
    const int w = ::_write(fd, text.data() + done, want);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

int OpenForReading(const std::string& path) {
  // _O_BINARY keeps the bytes as they are: no change of line ends and no end of file at Ctrl-Z.
  // _O_NOINHERIT keeps the descriptor from child processes.
  return ::_wopen(stream::PathFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long ReadSome(int fd, char* into, std::size_t n) {
  // May read less than asked even from a large file, since one call is capped at 1 MiB; callers
  // must go on until 0.
  return ::_read(fd, into, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20)));
}

void CloseFile(int fd) { ::_close(fd); }

bool IdentityOf(int fd, stream::FileId& id) {
  const HANDLE h = OsHandle(fd);
  BY_HANDLE_FILE_INFORMATION info;
  // Consoles and pipes have no file index, so they have no identity here and the call returns
  // false.
  if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(h, &info)) {
    return false;
  }
  // The two halves make one 64-bit index: high 1 and low 2 give 4294967298.
  id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

bool RegularFileAt(const std::string& path, stream::FileId& id) {
  const HANDLE h = OpenToInspect(Native(path));
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool file = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(h);
  // Must come before info is used: when an earlier test failed, info was never filled in.
  if (!file) return false;
  id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

// A disk file that is open is never a folder here.
bool RegularFileOn(int fd, stream::FileId& id) { return IdentityOf(fd, id); }

// Files are handles here, which have no such small limit.
std::size_t OpenFilesLeft() { return std::size_t{1} << 16; }
// Handles have no table to grow.
void RoomForOpenFiles(std::size_t) {}

bool ExpandsWildcards() { return true; }

// Returns bare names without the folder, in the order Windows finds them. No match and a folder
// that cannot be searched both give an empty list.
std::vector<std::string> NamesMatching(const std::string& folder, const std::string& pattern) {
  const std::filesystem::path where =
      stream::PathFromUtf8(folder.empty() ? std::string(".") : folder) / stream::PathFromUtf8(pattern);
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileExW(stream::win32::NativePath(where).c_str(), FindExInfoBasic,
                                      &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while loop, continue goes to the condition, so the search still moves on to the next
    // name.
    if (name == L"." || name == L"..") continue;
    names.push_back(stream::Utf16ToUtf8(std::u16string(name.begin(), name.end())));
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return names;
}

Entry Inspect(const std::string& path, int* error) {
  const std::wstring native = Native(path);
  if (StartsWith(native, L"\\\\.\\")) {
    // Devices and pipes by name (NUL, CON, \\.\pipe\...): not opened, since
    // opening some has effects of its own.
    return StartsWith(native, L"\\\\.\\pipe\\") ? Entry::kPipe : Entry::kDevice;
  }
  // These attributes are those of the link itself, not of its target; that is what lets a dangling
  // link be told from nothing below.
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (error) *error = stream::win32::ErrnoOf(::GetLastError());
    return Entry::kNothing;
  }
  const HANDLE h = OpenToInspect(native);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)) {
      return Entry::kDanglingLink;
    }
    // There, but not to be opened now (in use, no access): judged by its attributes.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Entry::kDirectory : Entry::kFile;
  }
  const DWORD type = ::GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (type == FILE_TYPE_CHAR) return Entry::kDevice;
  if (type == FILE_TYPE_PIPE) return Entry::kPipe;
  if (type != FILE_TYPE_DISK) return Entry::kOther;
  // The handle followed the link, so its attributes describe the target and are preferred. The
  // path's own serve only when the query failed.
  const DWORD followed = got ? info.dwFileAttributes : attributes;
  return (followed & FILE_ATTRIBUTE_DIRECTORY) ? Entry::kDirectory : Entry::kFile;
}

bool IsReadOnly(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(Native(path).c_str());
  // Looks at the attribute alone, not at access rights. On folders the attribute does not forbid
  // writing, so they are left out.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
         !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::wstring na = Native(a), nb = Native(b);
  const HANDLE ha = OpenToInspect(na);
  const HANDLE hb = OpenToInspect(nb);
  BY_HANDLE_FILE_INFORMATION ia, ib;
  // Both handles are open while the two identities are read, so an index cannot pass from one file
  // to the other in between.
  const bool both = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
                    ::GetFileInformationByHandle(ha, &ia) && ::GetFileInformationByHandle(hb, &ib);
  if (ha != INVALID_HANDLE_VALUE) ::CloseHandle(ha);
  if (hb != INVALID_HANDLE_VALUE) ::CloseHandle(hb);
  if (both) {
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }
  // Names on Windows are compared without regard to case.
  return ::CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace lumenwick::cli
