// Which implementation of the CRC-32 and of the block transform serves the
// whole run. Each is a row of its table (crc_rows.h, transform_rows.h): a
// name, a function and whether this CPU can run it. The best row this CPU
// can run serves, or the rows a request names (rows_request.h), chosen
// once.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/detail/crc_rows.h"
#include "lumenwick/cipher/detail/transform_rows.h"
#include "lumenwick/cipher/rows_request.h"

namespace lumenwick::cipher::detail {
namespace {

using Choice = RowsChoice;

template <typename Row>
const Row* FirstAvailable(std::span<const Row> rows) {
  for (const Row& row : rows) {
    if (row.available()) return &row;
  }
  return nullptr;
}

template <typename Row>
const Row* Named(std::span<const Row> rows, std::string_view name) {
  for (const Row& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string AllNames() {
  std::string names = "best";
  for (const CrcRow& row : CrcRows()) names += std::string(", ") + row.name;
  for (const TransformRow& row : TransformRows()) names += std::string(", ") + row.name;
  return names;
}

// A run asked for something it cannot have: it is told, and goes on with
// the best row, as a run without the request would.
Choice Decide(std::string_view request, std::vector<std::string>& complaints) {
  const auto Complain = [&](std::string what) { complaints.push_back(std::move(what)); };
  Choice c{FirstAvailable(CrcRows()), FirstAvailable(TransformRows())};
  if (request.empty() || request == "best") return c;
  std::string_view rest(request);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name == "portable") {
      c.crc = Named(CrcRows(), "slice8");
      c.transform = Named(TransformRows(), "portable");
    } else if (const CrcRow* crc = Named(CrcRows(), name)) {
      if (crc->available()) {
        c.crc = crc;
      } else {
        Complain("this CPU cannot run the row '" + std::string(name) + "'");
      }
    } else if (const TransformRow* t = Named(TransformRows(), name)) {
      if (t->available()) {
        c.transform = t;
      } else {
        Complain("this CPU cannot run the row '" + std::string(name) + "'");
      }
    } else {
      Complain("no row is named '" + std::string(name) + "' (there are: " + AllNames() + ")");
    }
  }
  return c;
}

struct Chooser {
  std::once_flag once;
  Choice choice;
};

Chooser& TheChooser() {
  static Chooser chooser;
  return chooser;
}

const Choice& Chosen() {
  Chooser& c = TheChooser();
  std::call_once(c.once, [&c] {
    std::vector<std::string> none;
    c.choice = Decide("", none);
  });
  return c.choice;
}

}  // namespace

RowsChoice RowsFor(std::string_view request, std::vector<std::string>& complaints) {
  return Decide(request, complaints);
}

const CrcRow& BestCrcRow() { return *Chosen().crc; }
const TransformRow& BestTransformRow() { return *Chosen().transform; }

}  // namespace lumenwick::cipher::detail

namespace lumenwick::cipher {

std::vector<std::string> RequestRows(std::string_view request) {
  detail::Chooser& c = detail::TheChooser();
  std::vector<std::string> complaints;
  bool taken = false;
  std::call_once(c.once, [&] {
    c.choice = detail::Decide(request, complaints);
    taken = true;
  });
  if (!taken && !request.empty() && request != "best") {
    complaints.push_back("the rows were chosen before it was read");
  }
  return complaints;
}

}  // namespace lumenwick::cipher
