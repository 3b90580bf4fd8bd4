#pragma once
// Permission checks mean nothing to root, and CI runs as root: such a check
// runs in a child that has become the unprivileged user "nobody".
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "gtest/gtest.h"

namespace lumenwick::test_support {

// The result of `check`, run without the rights of root. Whatever it reads
// must be reachable for "nobody" (folders at least 0755 on the way).
inline bool WithoutRoot(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) > 1) {
    ADD_FAILURE() << "could not run the check as another user";
    return false;
  }
  return WEXITSTATUS(status) == 1;
}

}  // namespace lumenwick::test_support
