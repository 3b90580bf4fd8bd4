#pragma once
// Failures of the cipher core. Nothing in the core catches them; the run
// turns every one into its single failure path.
#include <stdexcept>

namespace lumenwick::cipher {

class CipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value rounded outside the signed 32-bit range (or outside 0..255 for a byte).
class OverflowError : public CipherError {
 public:
  using CipherError::CipherError;
};

class DivisionByZeroError : public CipherError {
 public:
  using CipherError::CipherError;
};

// Input that has no plain data to give: too short, or a pad count that eats it all,
// or an empty password.
class FormatError : public CipherError {
 public:
  using CipherError::CipherError;
};

// An encryption whose result does not decrypt back to the plain data.
class VerifyError : public CipherError {
 public:
  using CipherError::CipherError;
};

}  // namespace lumenwick::cipher
