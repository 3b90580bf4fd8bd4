#pragma once
// The lock a run holds on the file it replaces, against other runs.
#include <sys/stat.h>

#include <string>

#include "output_target.h"

namespace lumenwick::stream::publishing {

// Locks the old file of `t` until `t` goes (t.lock). Throws FileError EBUSY
// when another run, or this one under another name of the file, holds it.
void LockOld(Target& t);

// Who holds the lock on the file `st`, from the system's table of locks:
// " (process N, NAME)", or "" when the table does not tell; `this_process`
// tells whether this process holds one on it too.
std::string LockHolder(const struct stat& st, bool& this_process);

}  // namespace lumenwick::stream::publishing
