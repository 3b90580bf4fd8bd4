#include "lumenwick/run/failure.h"

namespace lumenwick::run {

CoreFailure Classify(const cipher::CipherError& e, Operation op, std::u16string_view password,
                     std::uint64_t input_size) {
  CoreFailure c;
  if (op != Operation::kEncrypt) {
    if (dynamic_cast<const cipher::FormatError*>(&e) != nullptr && input_size <= 4) {
      c.failure = Failure::kTooShort;
    }
    return c;
  }
  // The characters whose codes the arithmetic cannot always take come first:
  // they are what the user can change.
  if (std::string kinds = TwoByteKinds(password); !kinds.empty()) {
    c.failure = Failure::kTwoByte;
    c.kinds = std::move(kinds);
    c.would_not_decrypt_back = dynamic_cast<const cipher::VerifyError*>(&e) != nullptr;
    return c;
  }
  if (password.find(u'\0') != std::u16string_view::npos) c.failure = Failure::kNul;
  return c;
}

}  // namespace lumenwick::run
