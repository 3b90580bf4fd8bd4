// Windows form of the path helpers: the long names come from the directory
// search, one component at a time, with the wide-character entry points.
#include <windows.h>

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

std::string GetLpath(const std::string& path) {
  const std::wstring p = Wide(path);
  if (p.empty() || !AnyFileMatches(p)) return {};

  // The drive letter and colon as given; the backslash after them is skipped.
  std::wstring result = p.substr(0, 2);
  const std::size_t length = p.size();
  WIN32_FIND_DATAW data{};
  // Positions are 1-based as in the lookup's description: x from 4 to L + 1.
  for (std::size_t x = 4; x <= length + 1; ++x) {
    if (x != length + 1 && p[x - 1] != L'\\') continue;
    const std::wstring head = p.substr(0, x - 1);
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
