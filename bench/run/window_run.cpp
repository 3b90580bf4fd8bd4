// The window's run (RunCipher) on a file, timed from the click to the
// written file, in a window whose controls cost nothing (bench_view.h).
// bench/run/window_vs_cli.sh runs it beside lumenwick-cli on the same file.
//   window_run encrypt|decrypt FILE OUT [--progress]
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench_view.h"
#include "lumenwick/ui/cipher_run.h"
#include "lumenwick/ui/form_logic.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_run encrypt|decrypt FILE OUT [--progress]\n");
    return 2;
  }
  const bool option = argc > 4 && std::strcmp(argv[4], "--progress") == 0;
  lumenwick::bench::BenchView view(argv[3], option);
  lumenwick::ui::FormLogic logic(view);
  logic.State().TargetPath = argv[2];
  const int index = std::strcmp(argv[1], "decrypt") == 0 ? 1 : 0;
  auto ending = lumenwick::ui::RunEnding::kFailed;
  const auto start = std::chrono::steady_clock::now();
  logic.Command1Click(index, [&](int i) { ending = lumenwick::ui::RunCipher(i, logic, view); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f\n", seconds);
  return ending == lumenwick::ui::RunEnding::kWritten ? 0 : 1;
}
