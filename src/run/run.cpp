/*
 * Turns one encrypt, decrypt or check request into an Outcome, so that callers read a failure
 * value instead of catching the core's exceptions. Run rejects an empty password or input first,
 * derives the keys, hands source and sink to the stream functions, and maps what they throw to a
 * Failure. The sink goes in wrapped, because source and sink report trouble with the same
 * exception type and only the wrapper can tell whose it was. The keys live in a holder whose
 * destructor wipes them on return and on an escaping exception alike.
 */
#include "lumenwick/run/run.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>

#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/secret.h"
#include "lumenwick/stream/file_io.h"

namespace lumenwick::run {
namespace {

using stream::FileError;

// The sink as the stream sees it, noting whether it threw: a file error is
// a write failure when the sink threw it, otherwise a read failure.
class NotedSink : public stream::StreamSink {
 public:
  explicit NotedSink(stream::StreamSink& s) : s_(s) {}
  bool Positional() const override { return s_.Positional(); }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override {
    Noted([&] { s_.WriteAt(offset, p, n); });
  }
  void Truncate(std::uint64_t size) override {
    Noted([&] { s_.Truncate(size); });
  }
  void Append(const std::uint8_t* p, std::size_t n) override {
    Noted([&] { s_.Append(p, n); });
  }
  // Noted returns nothing, so the answer comes out through a captured local; WindowAt does the
  // same.
  bool SizeForWindows(std::uint64_t size) override {
    bool sized = false;
    Noted([&] { sized = s_.SizeForWindows(size); });
    return sized;
  }
  std::unique_ptr<stream::MappedBytes> WindowAt(std::uint64_t offset, std::size_t n) override {
    std::unique_ptr<stream::MappedBytes> window;
    Noted([&] { window = s_.WindowAt(offset, n); });
    // No window stays null for the caller; wrapping it would give a non-null object whose data()
    // dereferences null.
    if (!window) return nullptr;
    return std::make_unique<NotedWindow>(*this, std::move(window));
  }
  // Set from any worker thread; read after the stream has joined them.
  bool failed() const { return failed_; }

 private:
  // A window whose lost page is the sink's failure too.
  class NotedWindow : public stream::MappedBytes {
   public:
    // Holds the sink by reference, so a window must not outlive the NotedSink that made it.
    NotedWindow(NotedSink& sink, std::unique_ptr<stream::MappedBytes> w)
        : sink_(sink), w_(std::move(w)) {}
    std::uint8_t* data() override { return w_->data(); }
    void Check() override {
      sink_.Noted([&] { w_->Check(); });
    }

   private:
    NotedSink& sink_;
    std::unique_ptr<stream::MappedBytes> w_;
  };

  // Only a FileError sets the flag, and it is rethrown unchanged so that Run still sees its text
  // and errno. Other exceptions pass unmarked.
  template <class F>
  void Noted(F f) {
    try {
      f();
    } catch (const FileError&) {
      failed_ = true;
      throw;
    }
  }
  stream::StreamSink& s_;
  std::atomic<bool> failed_{false};
};

// Wiped however the run ends, a front end's exception too.
struct WipedKeys {
  cipher::Keys keys;
  ~WipedKeys() { cipher::WipeMemory(&keys, sizeof keys); }
};

// D83D DE00 passes: the high half finds its low half and both are skipped. DE00 alone, or D83D as
// the last unit, returns true.
bool HasLoneSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      // The end test comes first, so s[i + 1] is never read past the view.
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

Failure PasswordFault(std::u16string_view password) {
  if (password.empty()) return Failure::kEmptyPassword;
  if (HasLoneSurrogate(password)) return Failure::kLoneSurrogate;
  return Failure::kNone;
}

Outcome Run(Operation op, std::u16string_view password, stream::StreamSource& source,
            stream::StreamSink* sink, const stream::StreamOptions& options) {
  Outcome o;
  o.input_size = source.Size();
  if (password.empty()) {
    o.failure = Failure::kEmptyPassword;
    return o;
  }
  if (o.input_size == 0) {
    o.failure = Failure::kEmptyFile;
    return o;
  }
  // Stays empty for a check, where `sink` may be null; the other two operations dereference it.
  std::optional<NotedSink> out;
  if (op != Operation::kCheck) out.emplace(*sink);
  WipedKeys k;
  try {
    k.keys = cipher::DeriveKeys(password);
    if (op == Operation::kCheck) {
      if (!stream::CheckStream(source, k.keys, options)) o.failure = Failure::kRefused;
    } else if (op == Operation::kEncrypt) {
      o.size = stream::EncryptStream(source, *out, password, k.keys, options);
    } else {
      const stream::DecryptStreamResult r =
          stream::DecryptStream(source, *out, password, k.keys, options);
      // A refusal arrives as a status, not an exception, and the size is recorded in either case.
      if (r.status == cipher::DecryptStatus::kRefused) o.failure = Failure::kRefused;
      o.size = r.size;
    }
  } catch (const cipher::CipherError& e) {
    CoreFailure c = Classify(e, op, password, o.input_size);
    o.failure = c.failure;
    o.kinds = std::move(c.kinds);
    o.would_not_decrypt_back = c.would_not_decrypt_back;
    o.detail = e.what();
  } catch (const FileError& e) {
    // In a check `out` is empty, so a file error there counts as a read failure.
    o.failure = out && out->failed() ? Failure::kWriteFailed : Failure::kReadFailed;
    o.detail = e.what();
    o.error_number = e.error_number();
  } catch (const std::bad_alloc&) {
    o.failure = Failure::kNoMemory;
  }
  return o;
}

}  // namespace lumenwick::run
