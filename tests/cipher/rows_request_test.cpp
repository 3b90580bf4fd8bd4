// What a request for rows (LUMENWICK_ROWS's text) chooses, and what it says
// it cannot give.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumenwick/cipher/detail/crc_rows.h"
#include "lumenwick/cipher/detail/transform_rows.h"
#include "lumenwick/cipher/rows_request.h"

namespace lumenwick::cipher::detail {
namespace {

// The expected choices are computed from the row tables at run time, since the best row depends on
// the CPU. FirstAvailable takes the first row that can run, so table order is preference order;
// with none it gives an empty name. The tests pass request texts to RowsFor and compare the chosen
// names and the full list of complaints.
template <typename Row>
std::string FirstAvailable(std::span<const Row> rows) {
  for (const Row& row : rows) {
    if (row.available()) return row.name;
  }
  return "";
}

TEST(RowsRequest, ChoosesWhatItNamesAndSaysWhatItCannotGive) {
  const std::string best_crc = FirstAvailable(CrcRows());
  const std::string best_transform = FirstAvailable(TransformRows());
  struct Case {
    const char* request;
    std::string crc, transform;
    std::vector<std::string> complaints;
  };
  // The complaint lists every valid name in this order: best, the CRC rows, then the transform
  // rows. Building it from the tables keeps the expected text right when a row is added.
  const std::string names = [] {
    std::string n = "best";
    for (const CrcRow& row : CrcRows()) n += std::string(", ") + row.name;
    for (const TransformRow& row : TransformRows()) n += std::string(", ") + row.name;
    return n;
  }();
  // A name settles only the table it belongs to: "per-block" leaves the CRC choice at the best,
  // while "portable" settles both, with slice8 for the CRC.
  const std::vector<Case> cases = {
      {"", best_crc, best_transform, {}},
      {"best", best_crc, best_transform, {}},
      {"portable", "slice8", "portable", {}},
      {"slice8", "slice8", best_transform, {}},
      {"per-block", best_crc, "per-block", {}},
      {"slice8,per-block", "slice8", "per-block", {}},
      {"nosuch", best_crc, best_transform, {"no row is named 'nosuch' (there are: " + names + ")"}},
      // A comma at the end names nothing more.
      {"portable,nosuch,", "slice8", "portable",
       {"no row is named 'nosuch' (there are: " + names + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("request '") + c.request + "'");
    // A fresh list for each case, so an empty expectation means that RowsFor added nothing.
    std::vector<std::string> complaints;
    const RowsChoice chosen = RowsFor(c.request, complaints);
    EXPECT_EQ(chosen.crc->name, c.crc);
    EXPECT_EQ(chosen.transform->name, c.transform);
    EXPECT_EQ(complaints, c.complaints);
  }
}

// A row this CPU cannot run is said, and the best serves.
TEST(RowsRequest, ARowThisCpuCannotRunIsSaid) {
  for (const TransformRow& row : TransformRows()) {
    // On a CPU that runs every row, both loops skip everything and the test passes without
    // checking anything.
    if (row.available()) continue;
    std::vector<std::string> complaints;
    const RowsChoice chosen = RowsFor(row.name, complaints);
    EXPECT_EQ(chosen.transform->name, FirstAvailable(TransformRows()));
    EXPECT_EQ(complaints, std::vector<std::string>{std::string("this CPU cannot run the row '") +
                                                    row.name + "'"});
  }
  for (const CrcRow& row : CrcRows()) {
    if (row.available()) continue;
    std::vector<std::string> complaints;
    const RowsChoice chosen = RowsFor(row.name, complaints);
    EXPECT_EQ(chosen.crc->name, FirstAvailable(CrcRows()));
    EXPECT_EQ(complaints, std::vector<std::string>{std::string("this CPU cannot run the row '") +
                                                    row.name + "'"});
  }
}

}  // namespace
}  // namespace lumenwick::cipher::detail
