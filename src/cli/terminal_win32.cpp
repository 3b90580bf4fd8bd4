#include <io.h>
#include <windows.h>

#include <atomic>

#include "lumenwick/cli/terminal.h"

namespace lumenwick::cli {
namespace {

int g_fd = -1;
int g_columns = 0;  // the console sends no notice of a new size: compared at each ask
std::atomic<bool> g_drawn{false};

HANDLE Console(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Ctrl-C and Ctrl-Break (and a closed console) erase the line, then end the
// program as they would have.
BOOL WINAPI EraseAndEnd(DWORD) {
  if (g_drawn.load()) {
    DWORD wrote = 0;
    ::WriteConsoleW(Console(g_fd), L"\r\x1b[J", 4, &wrote, nullptr);
  }
  return FALSE;
}

}  // namespace

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(Console(fd), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void StartWatching(int fd) {
  g_fd = fd;
  g_columns = TerminalColumns(fd);
  g_drawn.store(false);
  ::SetConsoleCtrlHandler(EraseAndEnd, TRUE);
}

void StopWatching() {
  ::SetConsoleCtrlHandler(EraseAndEnd, FALSE);
  g_drawn.store(false);
  g_fd = -1;
}

bool TakeResize() {
  if (g_fd < 0) return false;
  const int now = TerminalColumns(g_fd);
  if (now == g_columns) return false;
  g_columns = now;
  return true;
}

void SetLineDrawn(bool drawn) { g_drawn.store(drawn); }

}  // namespace lumenwick::cli
