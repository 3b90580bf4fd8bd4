#pragma once
// One run: the password's checks, its keys (wiped after), the stream over a
// source and a sink, and what it ended in. The front ends keep what is
// theirs: how the password is read, how progress is drawn, where the output
// goes (the sink is theirs, and so is publishing it).
#include <cstdint>
#include <string>
#include <string_view>

#include "lumenwick/run/failure.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::run {

struct Outcome {
  Failure failure = Failure::kNone;
  std::uint64_t size = 0;        // done: the bytes written to the sink
  std::uint64_t input_size = 0;
  std::string detail;            // the core's or the system's text, when there is one
  int error_number = 0;          // kReadFailed, kWriteFailed: errno, 0 when none applies
  std::string kinds;             // kTwoByte: which kinds of characters
  bool would_not_decrypt_back = false;  // kTwoByte
  bool ok() const { return failure == Failure::kNone; }
};

// What the password itself rules out before any file is read: empty, or a
// lone surrogate. kNone otherwise.
Failure PasswordFault(std::u16string_view password);

// Encrypts, decrypts or checks `source` into `sink` (unused, and may be
// null, for a check). An empty password and an empty input fail before
// anything is read. Every failure of the core, of the source, of the sink
// and of memory comes back in the outcome; any other exception (a front
// end's own stop, thrown from its reports) passes through, the keys wiped.
// A lone surrogate is the front end's to refuse (PasswordFault): the window
// works with whatever its box holds.
Outcome Run(Operation op, std::u16string_view password, stream::StreamSource& source,
            stream::StreamSink* sink, const stream::StreamOptions& options);

}  // namespace lumenwick::run
