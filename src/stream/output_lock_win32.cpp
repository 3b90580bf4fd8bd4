// The lock a run holds on the file it replaces on Windows, against other
// runs.
#include <cerrno>

#include "output_target_win32.h"
#include "publish_errors.h"

namespace lumenwick::stream::publishing {

using detail::Sys;

// The run's lock is a byte far past any data, so reads of the file by
// anyone, this run included, are never blocked by it.
constexpr DWORD kLockOffsetHigh = 0xFFFFFFF0;

// Locks the file `t` replaces until the run ends, so that a second run on
// it is refused at once. A file that cannot be opened for reading is
// replaced without the lock.
void LockOld(Target& t) {
  if (!t.old || t.lock.valid()) return;
  Handle h(Sys().CreateFileW(t.native.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) return;
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  if (!Sys().LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 1, 0,
                        &at)) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return;  // no locks here
    FailText("will not replace", t.shown,
             "another run is working on it; nothing was written", EBUSY);
  }
  t.lock.Adopt(h.Release());
}

}  // namespace lumenwick::stream::publishing
