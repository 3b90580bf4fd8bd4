#pragma once
// An anonymous pipe as two descriptors, on POSIX and on Windows (binary,
// like the standard streams lumenwick-cli sets up there).
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lumenwick::test_support {

inline int MakePipe(int fds[2]) {
#if defined(_WIN32)
  return ::_pipe(fds, 1 << 16, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}

}  // namespace lumenwick::test_support
