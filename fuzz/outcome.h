#pragma once
// A transform's outcome as text, so that two paths compare outcome for
// outcome. Only the cipher's own failures are outcomes: anything else
// escapes and the fuzzer reports it.
#include <string>
#include <vector>

#include "../tests/support/stream_bytes.h"
#include "lumenwick/cipher/errors.h"

namespace lumenwick::fuzz {

inline std::string Text(const std::vector<std::uint8_t>& bytes) {
  return "ok:" + std::string(bytes.begin(), bytes.end());
}

inline std::string Text(const test::Decrypted& r) {
  return r.status == cipher::DecryptStatus::kRefused ? "refused" : Text(r.plain);
}

template <typename F>
std::string Outcome(F&& f) {
  try {
    return Text(f());
  } catch (const cipher::OverflowError&) {
    return "OverflowError";
  } catch (const cipher::DivisionByZeroError&) {
    return "DivisionByZeroError";
  } catch (const cipher::FormatError&) {
    return "FormatError";
  } catch (const cipher::VerifyError&) {
    return "VerifyError";
  }
}

inline bool IsFailure(const std::string& outcome) {
  return outcome.rfind("ok:", 0) != 0 && outcome != "refused";
}

}  // namespace lumenwick::fuzz
