#pragma once
// Which rows of the CRC-32's and the block transform's tables serve the
// run, as a request names them (LUMENWICK_ROWS's text; the cipher reads no
// environment): "" or "best" the best available rows, "portable" the
// portable ones of both tables, otherwise row names separated by commas (a
// name belongs to one table, the other keeps its best).
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::cipher {

// Chooses the rows once for the process, by `request`; what it cannot give
// (a name no table has, a row this CPU cannot run) comes back as one
// sentence each, and the best row serves instead. A request after the rows
// were chosen (by this or by the first block or CRC) changes nothing and
// says so.
std::vector<std::string> RequestRows(std::string_view request);

namespace detail {

struct CrcRow;
struct TransformRow;

struct RowsChoice {
  const CrcRow* crc = nullptr;
  const TransformRow* transform = nullptr;
};

// The rows `request` would choose and what it cannot give, without making
// them the run's.
RowsChoice RowsFor(std::string_view request, std::vector<std::string>& complaints);

}  // namespace detail
}  // namespace lumenwick::cipher
