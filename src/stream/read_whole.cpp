// An input whose size is known only at its end, on every system: held in
// memory up to kHeldInMemory, then spooled.
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/stream.h"
#include "stream_io.h"

namespace lumenwick::stream {

std::unique_ptr<StreamSource> ReadWholeStream(int fd, const std::string& what,
                                              const PhaseReport& report) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::vector<std::uint8_t>> pieces;
  std::uint64_t held = 0;
  std::unique_ptr<detail::Spool> spool;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    buffer.resize(kPiece);
    const std::size_t got = detail::ReadFull(fd, buffer.data(), kPiece, what);
    buffer.resize(got);
    if (got == 0) break;
    if (!spool && held + got > kHeldInMemory) {
      // Too much to hold: everything so far, and the rest, into a file.
      spool = detail::OpenSpool(what);
      for (const auto& p : pieces) spool->Append(p.data(), p.size());
      pieces.clear();
    }
    held += got;
    if (spool) {
      spool->Append(buffer.data(), got);
    } else {
      pieces.push_back(std::move(buffer));
      buffer = {};
    }
    if (report) report(Phase::kRead, held, 0);
    if (got < kPiece) break;  // the end came within this piece
  }
  if (spool) return spool->TakeSource(what);
  if (held == 0) throw FileError("cannot read " + what + ": the input is empty", 0);
  return HeldSource(std::move(pieces));
}

}  // namespace lumenwick::stream
