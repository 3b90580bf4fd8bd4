/* Opens a file as the shell's "Open with" does for an application registered
 * under HKCU\Software\Classes\Applications\NAME: reads the shell\open\command
 * value, puts the path in place of %1 and starts that command line with
 * CreateProcessW, as it stands. Prints the command line (UTF-8) and waits
 * for nothing.
 *   open_with.exe NAME PATH */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  wchar_t key[512], value[2048], line[4096];
  swprintf(key, 512, L"Software\\Classes\\Applications\\%ls\\shell\\open\\command", argv[1]);
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key, NULL, RRF_RT_REG_SZ, NULL, value, &size) != 0) {
    fprintf(stderr, "open_with: no command registered for %ls\n", argv[1]);
    return 1;
  }
  const wchar_t* at = wcsstr(value, L"%1");
  if (!at) return 1;
  swprintf(line, 4096, L"%.*ls%ls%ls", (int)(at - value), value, argv[2], at + 2);
  char shown[8192];
  WideCharToMultiByte(CP_UTF8, 0, line, -1, shown, sizeof shown, NULL, NULL);
  printf("%s\n", shown);
  fflush(stdout);
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "open_with: CreateProcessW failed (%lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
