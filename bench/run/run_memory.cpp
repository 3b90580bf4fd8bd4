// The memory a window's cipher run adds, whatever the file's size: runs the
// run of the window (RunCipher) on FILE in a window that answers the Save
// dialog with OUT, and prints the peak resident memory before and after.
//   run_memory encrypt|decrypt FILE OUT [--progress]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_view.h"
#include "lumenwick/ui/cipher_run.h"
#include "lumenwick/ui/form_logic.h"

namespace {

long PeakKiB() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: run_memory encrypt|decrypt FILE OUT [--progress]\n");
    return 2;
  }
  const bool option = argc > 4 && std::strcmp(argv[4], "--progress") == 0;
  lumenwick::bench::BenchView view(argv[3], option);
  lumenwick::ui::FormLogic logic(view);
  logic.State().TargetPath = argv[2];
  const long before = PeakKiB();
  const auto ending =
      lumenwick::ui::RunCipher(std::strcmp(argv[1], "decrypt") == 0 ? 1 : 0, logic, view);
  const long after = PeakKiB();
  std::printf("ending %d, peak %ld KiB before the run, %ld KiB after: the run added %ld KiB\n",
              static_cast<int>(ending), before, after, after - before);
  return ending == lumenwick::ui::RunEnding::kWritten ? 0 : 1;
}
