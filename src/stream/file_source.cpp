// A file as the input of a stream, and its size rules, on every system.
#include <atomic>
#include <utility>

#include "stream_io.h"

namespace lumenwick::stream::detail {
namespace {

class FileSource : public StreamSource {
 public:
  FileSource(std::unique_ptr<InputFile> file, std::uint64_t size, std::string what,
             std::optional<FileStamp> stamp)
      : file_(std::move(file)), size_(size), what_(std::move(what)), stamp_(stamp) {}
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) override {
    if (offset == 0 && n == size_ && n <= kWholeInOneRead) {
      // A small file in one read that also saw its end: its size then is
      // the size at the end of the run's reads, with no look afterwards.
      bool more = false;
      if (file_->ReadAtEnd(0, into, n, what_, more) != n || more) Changed();
      end_seen_.store(true, std::memory_order_relaxed);
      return;
    }
    end_seen_.store(false, std::memory_order_relaxed);
    if (file_->ReadAt(offset, into, n, what_) != n) Changed();
  }
  bool Identity(FileId& id) const override {
    if (stamp_) {
      id = stamp_->id;  // taken from this file when it was opened
      return true;
    }
    return file_->Identity(id);
  }
  bool Stamp(FileStamp& stamp) const override {
    if (stamp_) stamp = *stamp_;
    return stamp_.has_value();
  }
  // A file that lost or gained bytes after its last read is no longer the
  // file read, even when every read got all it asked for.
  void CheckSize() override {
    if (end_seen_.load(std::memory_order_relaxed)) return;
    if (file_->SizeNow(what_) != size_) Changed();
  }

 private:
  [[noreturn]] void Changed() const {
    throw FileError("cannot read " + what_ + ": the file changed size while it was read", 0);
  }
  std::unique_ptr<InputFile> file_;
  std::uint64_t size_;
  std::string what_;
  std::optional<FileStamp> stamp_;
  static constexpr std::size_t kWholeInOneRead = std::size_t{1} << 20;
  std::atomic<bool> end_seen_{false};  // the last read took all and saw the end
};

}  // namespace

std::unique_ptr<StreamSource> FileSourceOf(std::unique_ptr<InputFile> file, std::uint64_t size,
                                           const std::string& what,
                                           std::optional<FileStamp> stamp) {
  if (stamp && size == 0) throw FileError("cannot read " + what + ": the file is empty", 0);
  return std::make_unique<FileSource>(std::move(file), size, what, stamp);
}

}  // namespace lumenwick::stream::detail
