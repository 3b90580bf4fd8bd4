#pragma once
// How a run tells a progress display what it is doing: one callback for the
// whole run, from the first byte read to the output on disk.
#include <cstdint>
#include <functional>

namespace lumenwick::stream {

enum class Phase {
  kRead,       // reading the input
  kCheck,      // a pass that only compares the password with the check word
  kTransform,  // encrypting or decrypting (a streamed pass reads and writes in it too)
  kWrite,      // writing the output
  kFlush,      // waiting for the output to reach the disk
};

// The contract, for those who call it and those who display it:
// - Calls come on one thread, never two at once, and must not throw.
// - A phase begins with a call (`done` may be 0) before its work, so a
//   display can name it even when that work then blocks (a flush) or never
//   reports again. Phases come in the run's order; a run skips those it has
//   no work for. A phase that starts over (a write done again under another
//   name) begins again with a lower `done`.
// - `done` and `total` count bytes of the current phase; `done` grows and
//   stays at most `total`. `total` 0: not known (standard input, a flush),
//   `done` is then what is done so far.
// - Calls may come as often as once per 4-byte block: the callee keeps the
//   common call to a comparison.
// - The end of the run makes no call: whoever started the display ends it,
//   after a failure too, before printing anything.
using PhaseReport = std::function<void(Phase phase, std::uint64_t done, std::uint64_t total)>;

}  // namespace lumenwick::stream
