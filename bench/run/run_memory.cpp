// The memory a window's cipher run adds, whatever the file's size: runs the
// run of the window (RunCipher) on FILE with a host that answers the Save
// dialog with OUT, and prints the peak resident memory before and after.
//   run_memory encrypt|decrypt FILE OUT [--progress]
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lumenwick/run/cipher_run.h"

namespace {

using lumenwick::run::MessageIcon;

class SavingHost : public lumenwick::run::RunHost {
 public:
  SavingHost(std::string out, bool option) : out_(std::move(out)), option_(option) {}
  std::u16string PasswordBoxText() override { return u"bench-password"; }
  void GrayForm(int) override {}
  void Reform() override {}
  bool ProgressOption() override { return option_; }
  double BarFullWidth() override { return 1695; }
  char16_t DecimalSeparator() override { return u'.'; }
  void SetBarWidth(float) override {}
  void PumpEvents() override {}
  void SetLabelText(const std::u16string&) override {}
  void ShowMessage(const std::u16string& text, MessageIcon) override { last_ = text; }
  std::string AskSavePath(const std::string&, const std::string&) override { return out_; }
  bool CancelRequested() override { return false; }
  std::u16string last_;

 private:
  std::string out_;
  bool option_;
};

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
  SavingHost host(argv[3], option);
  lumenwick::run::FormState state;
  state.TargetPath = argv[2];
  const long before = PeakKiB();
  const auto ending =
      lumenwick::run::RunCipher(std::strcmp(argv[1], "decrypt") == 0 ? 1 : 0, state, host);
  const long after = PeakKiB();
  std::printf("ending %d, peak %ld KiB before the run, %ld KiB after: the run added %ld KiB\n",
              static_cast<int>(ending), before, after, after - before);
  return ending == lumenwick::run::RunEnding::kWritten ? 0 : 1;
}
