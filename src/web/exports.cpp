// The calls the page's worker makes. No exception may leave them: one that
// escapes reaches JavaScript as a bare number, so each is caught here and
// turned into the result codes below, the refusals of lumenwick-cli.
#include <emscripten/emscripten.h>

#include <new>
#include <string>
#include <string_view>

#include "js_stream.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/secret.h"
#include "lumenwick/cli/messages.h"
#include "lumenwick/stream/file_io.h"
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

std::string detail;  // what the last failure was, in lumenwick-cli's words
double output_size = 0;

bool HasLoneSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

int Run(int op, std::u16string_view password, std::uint64_t size) {
  if (password.empty()) return kEmptyPassword;
  if (HasLoneSurrogate(password)) return kBadPassword;
  if (size == 0) return kEmptyFile;
  web::JsSource source(size);
  stream::StreamOptions options;
  options.threads = 1;  // built without threads: the caller takes every piece
  // Each piece is one read and one write across to JavaScript, each with a
  // cost of its own (a Blob per write): few large pieces.
  options.chunk = kPiece;
  options.phase = web::ReportPhase;
  // One pass for a decryption: the page drops the output unless the run ends
  // in kDone, so a wrong password still gives no file.
  options.decrypt = stream::DecryptMode::kOnePass;
  cipher::Keys keys;
  int result = kDone;
  try {
    keys = cipher::DeriveKeys(password);
    if (op == kCheck) {
      if (!stream::CheckStream(source, keys, options)) result = kRefused;
    } else if (op == kEncrypt) {
      web::JsSink sink;
      output_size = static_cast<double>(stream::EncryptStream(source, sink, password, keys, options));
    } else {
      web::JsSink sink;
      const stream::DecryptStreamResult r = stream::DecryptStream(source, sink, password, keys, options);
      if (r.status == cipher::DecryptStatus::kRefused) result = kRefused;
      output_size = static_cast<double>(r.size);
    }
  } catch (const cipher::CipherError& e) {
    detail = e.what();
    if (op != kEncrypt) {
      result = dynamic_cast<const cipher::FormatError*>(&e) != nullptr && size <= 4 ? kTooShort
                                                                                  : kCipherFailed;
    } else if (const std::string kinds = cli::TwoByteKinds(password); !kinds.empty()) {
      detail = kinds;
      result = kTwoByte;
    } else {
      result = password.find(u'\0') != std::u16string_view::npos ? kNul : kCipherFailed;
    }
  } catch (const stream::FileError& e) {
    detail = e.what();
    result = kReadFailed;
  } catch (const std::bad_alloc&) {
    result = kNoMemory;
  } catch (...) {
    result = kCipherFailed;
  }
  cipher::WipeMemory(&keys, sizeof keys);
  return result;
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
