#include "output_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "publish_errors.h"

namespace lumenwick::stream::publishing {

using detail::OpenAt;
using detail::Sys;

// Locks the file `t` replaces from now until the run ends, so that a second
// run on it is refused at once rather than racing this one. A file this
// user cannot open for reading is replaced without the lock.
void LockOld(Target& t) {
  if (!t.old || t.lock.get() >= 0) return;
  Fd fd(OpenAt(t.dir.get(), t.name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return;
  struct stat st;
  if (Sys().fstat(fd.get(), &st) != 0) Fail("cannot write", t.shown, errno);
  if (st.st_dev != t.old->st_dev || st.st_ino != t.old->st_ino) {
    FailText("will not replace", t.shown, "it was replaced meanwhile; it is left as it is", EAGAIN);
  }
  while (Sys().flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;  // a file system without locks
    bool ours = false;
    const std::string holder = LockHolder(st, ours);
    if (holder.empty() && ours) {
      FailText("will not replace", t.shown,
               "it is another name (a hard link) of a file this run already works on; "
               "nothing was written",
               EBUSY);
    }
    FailText("will not replace", t.shown,
             "another run" + holder + " is working on it; nothing was written", EBUSY);
  }
  t.lock.Adopt(fd.Release());
}

}  // namespace lumenwick::stream::publishing
