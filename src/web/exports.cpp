// The calls the page's worker makes. No exception may leave them: one that
// escapes reaches JavaScript as a bare number, so each is caught here and
// turned into the result codes below, the run's kinds of failure.
#include <emscripten/emscripten.h>

#include <utility>
#include <string>
#include <string_view>

#include "js_stream.h"
#include "lumenwick/run/run.h"
#include "lumenwick/stream/stream.h"

namespace {

using namespace lumenwick;

// Kept in step with the worker's table (src/web/page/worker.js).
enum Result {
  kDone = 0,
  kRefused = 1,        // wrong password or damaged file: nothing saved
  kEmptyPassword = 2,  // lumenwick-cli's usage errors
  kBadPassword = 3,    // a lone surrogate: no UTF-8 form, so no CLI password either
  kEmptyFile = 10,     // lumenwick-cli's failures from here on
  kTooShort = 11,
  kTwoByte = 12,  // a password this file cannot be encrypted with
  kNul = 13,
  kReadFailed = 14,
  kNoMemory = 15,
  kCipherFailed = 16,
};

enum Op { kEncrypt = 0, kDecrypt = 1, kCheck = 2 };

constexpr std::size_t kPiece = std::size_t{8} << 20;

std::string detail;  // the last failure's: the two-byte kinds, or the core's or the system's text
double output_size = 0;

// The run's outcome as the worker's table numbers it.
int ResultOf(run::Failure failure) {
  switch (failure) {
    case run::Failure::kNone: return kDone;
    case run::Failure::kRefused: return kRefused;
    case run::Failure::kEmptyPassword: return kEmptyPassword;
    case run::Failure::kLoneSurrogate: return kBadPassword;
    case run::Failure::kEmptyFile: return kEmptyFile;
    case run::Failure::kTooShort: return kTooShort;
    case run::Failure::kTwoByte: return kTwoByte;
    case run::Failure::kNul: return kNul;
    case run::Failure::kReadFailed:
    case run::Failure::kWriteFailed: return kReadFailed;  // the output is the page's memory
    case run::Failure::kNoMemory: return kNoMemory;
    case run::Failure::kCipherFailed: return kCipherFailed;
  }
  return kCipherFailed;
}

int Run(int op, std::u16string_view password, std::uint64_t size) {
  // A lone surrogate has no UTF-8 form, so lumenwick-cli could not take it either.
  if (const run::Failure fault = run::PasswordFault(password); fault != run::Failure::kNone) {
    return ResultOf(fault);
  }
  web::JsSource source(size);
  web::JsSink sink;
  stream::StreamOptions options;
  options.threads = 1;  // built without threads: the caller takes every piece
  // Each piece is one read and one write across to JavaScript, each with a
  // cost of its own (a Blob per write): few large pieces.
  options.chunk = kPiece;
  options.phase = web::ReportPhase;
  // One pass for a decryption: the page drops the output unless the run ends
  // in kDone, so a wrong password still gives no file.
  options.decrypt = stream::DecryptMode::kOnePass;
  const run::Operation operation = op == kCheck     ? run::Operation::kCheck
                                   : op == kEncrypt ? run::Operation::kEncrypt
                                                    : run::Operation::kDecrypt;
  try {
    run::Outcome o = run::Run(operation, password, source, &sink, options);
    detail = o.failure == run::Failure::kTwoByte ? std::move(o.kinds) : std::move(o.detail);
    output_size = static_cast<double>(o.size);  // 0 unless written
    return ResultOf(o.failure);
  } catch (...) {
    return kCipherFailed;
  }
}

}  // namespace

extern "C" {

// op: 0 encrypt, 1 decrypt, 2 check. The password is UTF-16 code units, as
// JavaScript holds it; the caller wipes its buffer after the call.
EMSCRIPTEN_KEEPALIVE int lw_run(int op, const char16_t* password, int length, double size) {
  detail.clear();
  output_size = 0;
  try {
    return Run(op, std::u16string_view(password, static_cast<std::size_t>(length)),
               static_cast<std::uint64_t>(size));
  } catch (...) {
    return kNoMemory;  // only a string's allocation is left outside Run's catch
  }
}

// The last failure's detail (the kinds of two-byte characters, or the core's text).
EMSCRIPTEN_KEEPALIVE const char* lw_detail() { return detail.c_str(); }

// Bytes the last encryption or decryption gave.
EMSCRIPTEN_KEEPALIVE double lw_output_size() { return output_size; }

}  // extern "C"
