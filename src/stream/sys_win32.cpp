// The system calls under the writing and publishing of outputs on Windows,
// and nothing else: every rule is above them.
#include "lumenwick/stream/detail/sys_calls_win32.h"

namespace lumenwick::stream::detail {
namespace {

// The entries are matched to the members of Win32Calls by position, so their order must follow
// that struct. The compiler won't catch each mix-up: the FlushFileBuffers and CloseHandle entries
// have the same signature and could be swapped unnoticed.
const Win32Calls kSystem = {
    [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
       DWORD flags, HANDLE model) {
      return ::CreateFileW(path, access, share, security, disposition, flags, model);
    },
    [](HANDLE h, LPCVOID p, DWORD n, LPDWORD wrote, LPOVERLAPPED at) {
      return ::WriteFile(h, p, n, wrote, at);
    },
    [](HANDLE h, LPVOID p, DWORD n, LPDWORD got, LPOVERLAPPED at) {
      return ::ReadFile(h, p, n, got, at);
    },
    [](HANDLE h) { return ::FlushFileBuffers(h); },
    [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
      return ::SetFileInformationByHandle(h, what, info, size);
    },
    [](LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags) {
      return ::ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr);
    },
    [](LPCWSTR from, LPCWSTR to, DWORD flags) { return ::MoveFileExW(from, to, flags); },
    [](LPCWSTR path) { return ::DeleteFileW(path); },
    [](HANDLE h, DWORD flags, DWORD low, DWORD high, LPOVERLAPPED at) {
      return ::LockFileEx(h, flags, 0, low, high, at);
    },
    [](HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
      return ::GetFileInformationByHandle(h, info);
    },
    [](LPCWSTR path) { return ::GetFileAttributesW(path); },
    [](HANDLE h) { return ::CloseHandle(h); },
};

// A changeable copy, through which callers reach the system. It has no lock, so replace an entry
// only while no other thread is calling through it.
Win32Calls g_calls = kSystem;

}  // namespace

// Returns a reference, not a copy: an entry assigned through it changes for every later caller.
Win32Calls& Sys() { return g_calls; }
// The table that is never changed, for putting an entry back or calling on to the system from a
// replacement.
const Win32Calls& RealSysCalls() { return kSystem; }

}  // namespace lumenwick::stream::detail
