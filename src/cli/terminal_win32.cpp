#include <io.h>
#include <windows.h>

#include "lumenwick/cli/terminal.h"

namespace lumenwick::cli {
namespace {

// The console sends no notice of a new size: it is compared at each ask.
int g_watched_fd = -1;
int g_columns = 0;

}  // namespace

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// The bar draws on standard error.
void StartResizeWatch() {
  g_watched_fd = 2;
  g_columns = TerminalColumns(g_watched_fd);
}

void StopResizeWatch() { g_watched_fd = -1; }

bool TakeResize() {
  if (g_watched_fd < 0) return false;
  const int now = TerminalColumns(g_watched_fd);
  if (now == g_columns) return false;
  g_columns = now;
  return true;
}

}  // namespace lumenwick::cli
