// Which implementation of the CRC-32 and of the block transform serves the
// whole run. Each is a row of its table (crc_rows.h, transform_rows.h): a
// name, a function and whether this CPU can run it. The best row this CPU
// can run serves, or the rows LUMENWICK_ROWS names, read once.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lumenwick/cipher/detail/crc_rows.h"
#include "lumenwick/cipher/detail/transform_rows.h"

namespace lumenwick::cipher::detail {
namespace {

struct Choice {
  const CrcRow* crc = nullptr;
  const TransformRow* transform = nullptr;
};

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

// A run asked for something it cannot have: it says so and goes on with the
// best row, as a run without the variable would.
void Complain(const std::string& what) {
  std::fprintf(stderr, "lumenwick: LUMENWICK_ROWS: %s; the best row serves instead\n",
               what.c_str());
}

Choice Decide() {
  Choice c{FirstAvailable(CrcRows()), FirstAvailable(TransformRows())};
  const char* env = std::getenv("LUMENWICK_ROWS");
  if (env == nullptr || *env == '\0' || std::string_view(env) == "best") return c;
  std::string_view rest(env);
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

const Choice& Chosen() {
  static const Choice choice = Decide();
  return choice;
}

}  // namespace

const CrcRow& BestCrcRow() { return *Chosen().crc; }
const TransformRow& BestTransformRow() { return *Chosen().transform; }

}  // namespace lumenwick::cipher::detail
