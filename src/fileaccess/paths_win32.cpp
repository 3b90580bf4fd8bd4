// Windows form of the path helpers: the long names come from the directory
// search, one component at a time, with the wide-character entry points.
#include <windows.h>

#include <cwctype>

#include <stdexcept>
#include <string>
#include <system_error>

#include "lumenwick/fileaccess/paths.h"

namespace lumenwick::fileaccess {
namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                      static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) throw std::invalid_argument("path is not valid UTF-8");
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                        w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) throw std::invalid_argument("path is not valid UTF-16");
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

bool NothingFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_NO_MORE_FILES;
}

// The first entry matching `pattern` that is a file (normal, read-only,
// hidden or system), never a directory. Finding nothing is no failure; a
// search that cannot run at all (a bad name) is.
bool AnyFileMatches(const std::wstring& pattern) {
  WIN32_FIND_DATAW data{};
  HANDLE h = ::FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (NothingFound(error)) return false;
    throw std::system_error(static_cast<int>(error), std::system_category(), "directory search");
  }
  bool found = false;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      found = true;
      break;
    }
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return found;
}

}  // namespace

bool FileExists(const std::string& path) noexcept {
  try {
    const std::wstring w = Wide(path);
    if (w.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return false;
    HANDLE h =
        ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Consoles, pipes and other devices open too; only a disk file counts.
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    return disk;
  } catch (...) {
    return false;
  }
}

namespace {

// Where the components of a full path begin: after "C:\", "\\server\share\",
// "\\?\C:\" or "\\?\UNC\server\share\". 0 for a path of none of these forms
// (a device such as \\.\NUL, or a bare drive).
std::size_t RootLength(const std::wstring& p) {
  auto after_share = [&](std::size_t from) -> std::size_t {
    // from: the start of the server name; the root ends after the share's backslash.
    const std::size_t server_end = p.find(L'\\', from);
    if (server_end == std::wstring::npos || server_end == from) return 0;
    const std::size_t share_end = p.find(L'\\', server_end + 1);
    if (share_end == std::wstring::npos || share_end == server_end + 1) return 0;
    return share_end + 1;
  };
  auto drive_at = [&](std::size_t k) {
    return p.size() > k + 2 && iswalpha(p[k]) && p[k + 1] == L':' && p[k + 2] == L'\\';
  };
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return after_share(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return drive_at(4) ? 7 : 0;
  if (p.rfind(L"\\\\.\\", 0) == 0) return 0;
  if (p.rfind(L"\\\\", 0) == 0) return after_share(2);
  return drive_at(0) ? 3 : 0;
}

}  // namespace

std::string GetLpath(const std::string& path) {
  std::wstring p = Wide(path);
  if (p.empty()) return {};
  // A relative name or one with forward slashes is made full first; the
  // long-path form is taken as it stands.
  if (p.rfind(L"\\\\?\\", 0) != 0) {
    const DWORD n = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return {};
    full.resize(got);
    p = full;
  }
  const std::size_t root = RootLength(p);
  // Devices (NUL, CON, COM1 become \\.\NUL ...) are no files.
  if (root == 0 || root >= p.size() || !AnyFileMatches(p)) return {};

  // The root as given (the drive letter keeps its case); then each component
  // looked up with the whole path up to it, replaced by the name stored on disk.
  std::wstring result = p.substr(0, root - 1);
  WIN32_FIND_DATAW data{};
  for (std::size_t x = root; x <= p.size(); ++x) {
    if (x != p.size() && p[x] != L'\\') continue;
    const std::wstring head = p.substr(0, x);
    HANDLE h = ::FindFirstFileW(head.c_str(), &data);
    std::wstring name;
    if (h != INVALID_HANDLE_VALUE) {
      name = data.cFileName;
      ::FindClose(h);
    }
    result += L'\\';
    result += name;
    ::ZeroMemory(data.cFileName, sizeof(data.cFileName));
  }
  return Narrow(result);
}

}  // namespace lumenwick::fileaccess
