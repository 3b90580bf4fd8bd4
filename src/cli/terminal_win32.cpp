#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "lumenwick/cli/terminal.h"

namespace lumenwick::cli {
namespace {

int g_fd = -1;
int g_columns = 0;  // the console sends no notice of a new size: compared at each ask
bool g_escapes = true;
std::atomic<bool> g_drawn{false};

HANDLE Console(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Ctrl-C and Ctrl-Break (and a closed console) erase the line, then end the
// program as they would have.
BOOL WINAPI EraseAndEnd(DWORD) {
  if (g_drawn.load()) {
    DWORD wrote = 0;
    if (g_escapes) {
      ::WriteConsoleW(Console(g_fd), L"\r\x1b[J", 4, &wrote, nullptr);
    } else {
      const std::wstring blank =
          L"\r" + std::wstring(g_columns > 1 ? g_columns - 1 : 0, L' ') + L"\r";
      ::WriteConsoleW(Console(g_fd), blank.data(), static_cast<DWORD>(blank.size()), &wrote,
                      nullptr);
    }
  }
  return FALSE;
}

bool ProbeEscapes(HANDLE h) {
  DWORD mode = 0;
  if (!::GetConsoleMode(h, &mode) || !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  // The mode may be taken and still not carried out: a reset of the colours
  // moves the cursor only where it is printed as text. Those cells are then
  // blanked again and the cursor put back.
  CONSOLE_SCREEN_BUFFER_INFO before, after;
  if (!::GetConsoleScreenBufferInfo(h, &before)) return false;
  DWORD n = 0;
  if (!::WriteConsoleW(h, L"\x1b[0m", 4, &n, nullptr)) return false;
  if (!::GetConsoleScreenBufferInfo(h, &after)) return false;
  const bool carried_out = after.dwCursorPosition.X == before.dwCursorPosition.X &&
                           after.dwCursorPosition.Y == before.dwCursorPosition.Y;
  if (!carried_out) {
    ::FillConsoleOutputCharacterW(h, L' ', 4, before.dwCursorPosition, &n);
    ::FillConsoleOutputAttribute(h, before.wAttributes, 4, before.dwCursorPosition, &n);
    ::SetConsoleCursorPosition(h, before.dwCursorPosition);
  }
  return carried_out;
}

}  // namespace

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(Console(fd), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TerminalTakesEscapes(int fd) {
  static int known = -1;  // one console for the program's life: probed once
  if (known < 0) known = ProbeEscapes(Console(fd)) ? 1 : 0;
  return known == 1;
}

void StartWatching(int fd) {
  g_fd = fd;
  g_columns = TerminalColumns(fd);
  g_escapes = TerminalTakesEscapes(fd);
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
