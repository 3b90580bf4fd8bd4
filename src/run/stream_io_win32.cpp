// The inputs and outputs of a stream on Windows, for now on top of the
// whole-file read and write: correct, but holding the file in memory. The
// POSIX side streams; an unbuffered Windows version is one file away.
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumenwick/run/file_io.h"
#include "lumenwick/run/stream.h"

namespace lumenwick::run {
namespace {

// Keeps the whole input in memory, so ReadAt is a bounds check and a copy, whether the bytes came
// from a named file or a stream.
class OwnedSource : public StreamSource {
 public:
  OwnedSource(std::vector<std::uint8_t> bytes, std::optional<FileId> id)
      : bytes_(std::move(bytes)), id_(id) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override {
    // The first test keeps the subtraction from wrapping, and no sum of offset and n is formed
    // that could overflow. With 10 bytes, offset 8 and n 3 throws because only 2 remain; offset 10
    // with n 0 passes.
    if (offset > bytes_.size() || bytes_.size() - offset < n) {
      throw FileError("cannot read: the input is shorter than it was", 0);
    }
    if (n > 0) std::memcpy(into, bytes_.data() + offset, n);
  }
  // Without an id, as for a source made by ReadWholeStream, the caller's id is left untouched.
  bool Identity(FileId& id) const override {
    if (!id_) return false;
    id = *id_;
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<FileId> id_;
};

class DescriptorOutput : public StreamSink {
 public:
  DescriptorOutput(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
  // Bytes go out at the descriptor's own position, so the order of the Append calls is the order
  // of the output.
  bool Positional() const override { return false; }
  void Append(const std::uint8_t* p, std::size_t n) override {
    while (n > 0) {
      // _write returns its count as an int, so a piece is capped at 1 GiB to keep the result
      // representable; the loop continues after a short write.
      const int w = ::_write(fd_, p, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
      if (w <= 0) {
        // A result of 0 sets no errno, so it is reported as EIO instead of looping forever without
        // progress.
        const int e = w < 0 ? errno : EIO;
        throw FileError("cannot write " + what_ + ": " + std::strerror(e), e);
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

 private:
  int fd_;
  std::string what_;
};

}  // namespace

std::unique_ptr<StreamSource> OpenFileSource(const std::filesystem::path& path) {
  FileId id;
  std::vector<std::uint8_t> bytes = ReadTarget(path, &id);
  return std::make_unique<OwnedSource>(std::move(bytes), id);
}

std::unique_ptr<StreamSource> ReadWholeStream(int fd, const std::string& what) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> piece(std::size_t{1} << 20);
  for (;;) {
    const int n = ::_read(fd, piece.data(), static_cast<unsigned>(piece.size()));
    if (n < 0) {
      const int e = errno;
      throw FileError("cannot read " + what + ": " + std::strerror(e), e);
    }
    // Only 0 means the end of the input; a short read, as a pipe may give, just adds its n bytes.
    if (n == 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + n);
  }
  if (bytes.empty()) throw FileError("cannot read " + what + ": the input is empty", 0);
  return std::make_unique<OwnedSource>(std::move(bytes), std::nullopt);
}

std::unique_ptr<StreamSink> DescriptorSink(int fd, const std::string& what) {
  return std::make_unique<DescriptorOutput>(fd, what);
}

// Collects the output in memory; the file write happens only in PublishAs, which Publish also goes
// through.
struct OutputFile::State {
  std::filesystem::path path;  // empty until PublishAs
  bool replace = true;
  StopRequested stop;
  PhaseReport report;
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
};

OutputFile::OutputFile(const std::filesystem::path& path, bool replace, StopRequested stop,
                       PhaseReport report)
    : s_(std::make_unique<State>()) {
  s_->path = path;
  s_->replace = replace;
  s_->stop = std::move(stop);
  s_->report = std::move(report);
}

OutputFile::OutputFile(std::unique_ptr<State> s) : s_(std::move(s)) {}

// Only the stop callback is kept, and the path stays empty, so the result has to be published
// through PublishAs with a name.
std::unique_ptr<OutputFile> OutputFile::InFolder(const std::filesystem::path& folder,
                                                 StopRequested stop) {
  (void)folder;
  auto s = std::make_unique<State>();
  s->stop = std::move(stop);
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(s)));
}

OutputFile::~OutputFile() = default;

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
  // Growing the vector may move its storage, so writers take turns for the resize and the copy
  // together.
  const std::lock_guard lock(s_->mutex);
  // Pieces may arrive in any order, and the buffer only grows here. Writing 2 bytes at offset 4
  // into an empty buffer makes it 6 long, with bytes 0 to 3 zero until they are written.
  if (s_->bytes.size() < offset + n) s_->bytes.resize(static_cast<std::size_t>(offset + n));
  std::memcpy(s_->bytes.data() + offset, p, n);
}

// Cuts off the tail, or extends the content with zeros when size is larger.
void OutputFile::Truncate(std::uint64_t size) { s_->bytes.resize(static_cast<std::size_t>(size)); }

void OutputFile::Publish() { PublishAs(s_->path, s_->replace); }

void OutputFile::PublishAs(const std::filesystem::path& path, bool replace) {
  if (replace) {
    WriteAtomic(path, s_->bytes, s_->stop, s_->report);
  } else {
    WriteAtomicNew(path, s_->bytes, s_->report);
  }
}

// Nothing is linked here: every name is given by a write of its own.
void detail::PublishByCopyForTesting(bool on) { (void)on; }

}  // namespace lumenwick::run
