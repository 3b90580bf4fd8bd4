// The console's Ctrl-C, Ctrl-Break, close, logoff and shutdown while an
// output gets its name. At any other time they end the program as the
// system does (exit code 0xC000013A), after the handlers of the password
// prompt and the progress line; the temporary file goes with the process.
#include <windows.h>

#include <atomic>

#include "lumenwick/cli/ending.h"

namespace lumenwick::cli {
namespace {

std::atomic<bool> g_came{false};
HANDLE g_over = nullptr;  // set when the hold ends

BOOL WINAPI HoldTheEvent(DWORD type) {
  g_came.store(true);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;  // seen at the hold's end
  // Close, logoff and shutdown end the process once this returns: it waits
  // for the run to end on its own, within the time the system gives.
  if (g_over) ::WaitForSingleObject(g_over, INFINITE);
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

EndingHeld::EndingHeld() {
  (void)saved_;
  g_came.store(false);
  g_over = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(HoldTheEvent, TRUE);
}

EndingHeld::~EndingHeld() {
  // Published, the run is done up to the exit: the handler stays and takes
  // whatever comes later as it took what came meanwhile.
  if (!published_) ::SetConsoleCtrlHandler(HoldTheEvent, FALSE);
  if (g_over) ::SetEvent(g_over);
  // Not published: the event that came ends the program as it would have.
  if (!published_ && g_came.load()) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace lumenwick::cli
