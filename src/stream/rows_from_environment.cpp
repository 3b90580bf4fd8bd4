#include "rows_from_environment.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "lumenwick/cipher/rows_request.h"

namespace lumenwick::stream {
namespace {

// What the cipher could not give, kept until a run says it.
const std::vector<std::string>& Complaints() {
  static const std::vector<std::string> complaints = [] {
    const char* env = std::getenv("LUMENWICK_ROWS");
    return cipher::RequestRows(env ? env : "");
  }();
  return complaints;
}

// Before main, so even a first block or CRC outside a run (a test's, a
// benchmark's) runs on the rows asked for.
const bool kReadAtStart = (Complaints(), true);

}  // namespace

void RowsFromEnvironment() {
  static std::once_flag told;
  std::call_once(told, [] {
    for (const std::string& what : Complaints()) {
      std::fprintf(stderr, "lumenwick: LUMENWICK_ROWS: %s; the best row serves instead\n",
                   what.c_str());
    }
  });
}

}  // namespace lumenwick::stream
