#pragma once
// Every system call that writing and publishing an output makes on Windows,
// in one table: the code above calls through it only, and a test replaces
// one entry at a time to record the steps or to fail one of them. Each entry
// behaves as the call of its name.
#include <windows.h>

namespace lumenwick::stream::detail {

struct Win32Calls {
  HANDLE (*CreateFileW)
  (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE model);
  BOOL (*WriteFile)(HANDLE h, LPCVOID p, DWORD n, LPDWORD wrote, LPOVERLAPPED at);
  BOOL (*ReadFile)(HANDLE h, LPVOID p, DWORD n, LPDWORD got, LPOVERLAPPED at);
  BOOL (*FlushFileBuffers)(HANDLE h);
  BOOL (*SetFileInformationByHandle)
  (HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size);
  BOOL (*ReplaceFileW)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags);
  BOOL (*MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  BOOL (*DeleteFileW)(LPCWSTR path);
  BOOL (*LockFileEx)(HANDLE h, DWORD flags, DWORD low, DWORD high, LPOVERLAPPED at);
  BOOL (*GetFileInformationByHandle)(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
  DWORD (*GetFileAttributesW)(LPCWSTR path);
  BOOL (*CloseHandle)(HANDLE h);
};

// The table in use: the system's own unless a test changed it.
Win32Calls& Sys();
// The system's own calls, for a test's entries to pass on to.
const Win32Calls& RealSysCalls();

}  // namespace lumenwick::stream::detail
