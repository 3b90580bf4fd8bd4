#include "final_mode.h"

#include "lumenwick/stream/detail/sys_calls.h"

namespace lumenwick::stream::publishing {

using detail::CurrentUmask;
using detail::Sys;

// The temporary file is created 0600 and gets its final owner and mode
// through its descriptor only once it has the output's name, so nobody else
// can read it under any other name, whenever the program dies. A replaced
// file of the caller's own keeps its permission bits and group; anyone
// else's is not copied, so the new file is the caller's with the mode a new
// file gets. No file is ever given to another user. The output is in place
// by then: should the mode not take, it stays the stricter 0600.
void SetFinalOwnerAndMode(int fd, const Target& t) {
  const mode_t umask = t.umask ? *t.umask : CurrentUmask();
  const mode_t fresh = 0666 & ~umask;
  mode_t mode = fresh;
  if (t.old && OwnedByCaller(*t.old)) {
    mode = t.old->st_mode & 07777;
    struct stat now;
    if (Sys().fstat(fd, &now) == 0 && now.st_gid != t.old->st_gid &&
        Sys().fchown(fd, static_cast<uid_t>(-1), t.old->st_gid) != 0) {
      // The group stays the caller's: it gets no more than a new file would
      // give it, and no set-group-id bit for a group it was not meant for.
      mode = (mode & ~(S_ISGID | 070)) | (mode & fresh & 070);
    }
  }
  // A file that ends with the mode it was created with needs no call (a
  // new file under a umask of 077).
  if (mode != (0600 & ~umask)) (void)Sys().fchmod(fd, mode);
}

}  // namespace lumenwick::stream::publishing
