#pragma once
// A run's transform as a stream: the input in pieces of up to 256 KiB through a
// fixed number of buffers, each piece read, transformed with its CRC taken,
// and written, on the worker threads of the core. Memory stays bounded
// whatever the size of the input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumenwick/cipher/decrypt_status.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/phase_report.h"

namespace lumenwick::stream {

struct FileId;     // file_io.h
struct FileStamp;  // file_io.h

// Bytes of an output file in memory (a piece of its mapping), written by the
// stream in place; let go when destroyed.
class MappedBytes {
 public:
  virtual ~MappedBytes() = default;
  virtual std::uint8_t* data() = 0;
  // After the last write: throws FileError when a page of it went away
  // meanwhile (the writes there were kept nowhere).
  virtual void Check() = 0;
};

// The input: bytes at offsets, its size known before the first block.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly n bytes at `offset`; called from any thread. Throws FileError,
  // also when fewer bytes are there (the input shrank).
  virtual void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t n) = 0;
  // After the last read: throws FileError when the input's size is no
  // longer Size().
  virtual void CheckSize() {}
  // The file read from, where there is one: true and `id` set.
  virtual bool Identity(FileId& id) const {
    (void)id;
    return false;
  }
  // A file opened by its name: true and `stamp` as the file was when opened.
  virtual bool Stamp(FileStamp& stamp) const {
    (void)stamp;
    return false;
  }
};

// The output.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // True: WriteAt comes from any thread, in any order, and Truncate at the
  // end. False: Append on the caller's thread, in order.
  virtual bool Positional() const = 0;
  virtual void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
    (void)offset, (void)p, (void)n;
  }
  virtual void Truncate(std::uint64_t size) { (void)size; }
  virtual void Append(const std::uint8_t* p, std::size_t n) { (void)p, (void)n; }
  // A positional output made `size` bytes long so that pieces can be
  // written straight into it (WindowAt); false where that does not pay or
  // cannot be done, and WriteAt serves. Throws FileError.
  virtual bool SizeForWindows(std::uint64_t size) {
    (void)size;
    return false;
  }
  // After SizeForWindows: the n bytes at `offset` in memory, ready to be
  // written, from any thread; null: WriteAt serves this piece. Throws
  // FileError when the space cannot be had.
  virtual std::unique_ptr<MappedBytes> WindowAt(std::uint64_t offset, std::size_t n) {
    (void)offset, (void)n;
    return nullptr;
  }
};

// How a decryption keeps a wrong password from writing anything.
enum class DecryptMode {
  // A pass that only takes the CRC, then the transform: nothing is written
  // and no block is reported before the check word matched.
  kCheckFirst,
  // One pass that writes as it goes: for a positional sink that the caller
  // drops on a refusal (an unnamed file). A sequential sink checks first.
  kOnePass,
};


// After each piece of the transform, in order, on the caller's thread: the
// `count` blocks starting at byte `first`, `first + 4`, ..., of a transform
// whose last block starts at `last`. One call per piece, not per block, so
// the workers never wait on a display. Pieces follow each other without a
// gap from block 0; after a failing block, its piece's blocks before it.
using PieceReport = std::function<void(std::int64_t first, std::int64_t count, std::int64_t last)>;

struct StreamOptions {
  int threads = 0;         // 0: as many as the CPUs this process may use (capped)
  std::size_t chunk = 0;   // bytes per piece, a multiple of 4096; 0: chosen by the threads
  // From this size on a file is large: written through windows where the
  // sink has them (StreamSink::SizeForWindows) and several threads run, and
  // in pieces of 64 KiB on one thread; 0: 8 MiB.
  std::uint64_t large_from = 0;
  DecryptMode decrypt = DecryptMode::kOnePass;
  // The reference chains for every block: for the differential tests only.
  cipher::detail::ChainPath path = cipher::detail::ChainPath::kAuto;
  PieceReport report;
  // kCheck and kTransform after every piece, in order, on the caller's thread
  PhaseReport phase;
};

// The most memory the buffers of one stream take.
inline constexpr std::size_t kStreamBufferBudget = std::size_t{32} << 20;

// Writes the encrypted file of the source's bytes to the sink and returns
// its size. Throws CipherError or FileError (the input changed size too);
// the sink's content is then of no use.
std::uint64_t EncryptStream(StreamSource& source, StreamSink& sink, std::u16string_view password,
                            const cipher::Keys& keys, const StreamOptions& options = {});

struct DecryptStreamResult {
  cipher::DecryptStatus status = cipher::DecryptStatus::kRefused;
  std::uint64_t size = 0;  // the plain data's length
};

// Writes the plain data of an encrypted source to the sink. Refused (wrong
// password or damaged file): nothing reached a sequential sink, and a
// positional one holds bytes the caller must drop. Throws CipherError or
// FileError.
DecryptStreamResult DecryptStream(StreamSource& source, StreamSink& sink,
                                  std::u16string_view password, const cipher::Keys& keys,
                                  const StreamOptions& options = {});

// The password check alone: true when the stored check word matches.
// Throws FormatError for an input of 4 bytes or fewer.
bool CheckStream(StreamSource& source, const cipher::Keys& keys, const StreamOptions& options = {});

// A regular file as the input, its size taken when it is opened. Throws
// FileError for a missing or unreadable file, a directory or other
// non-regular file, and an empty file. Its reads fail once the file has
// become shorter, and CheckSize once its size differs in any way.
std::unique_ptr<StreamSource> OpenFileSource(const std::filesystem::path& path);

// The same over a descriptor the caller opened for reading (a walk that opens
// each file relative to its folder; POSIX), its messages naming `path`. The
// source owns the descriptor, also when this throws.
std::unique_ptr<StreamSource> FileSourceOn(int fd, const std::filesystem::path& path);

// An input already read into `pieces`, taken in their order; they are
// never moved. Reads past its end throw FileError.
std::unique_ptr<StreamSource> HeldSource(std::vector<std::vector<std::uint8_t>> pieces);

// Input held in memory up to this size; a larger one goes to a file.
inline constexpr std::size_t kHeldInMemory = std::size_t{16} << 20;

// An input whose size is known only at its end (standard input), read to
// that end: held in memory in pieces up to kHeldInMemory, the rest spooled
// to an unnamed temporary file of mode 0600 in $TMPDIR (or /tmp). `what`
// names it in messages. Throws FileError, also for an empty input.
// `report` hears kRead with the bytes read so far (total 0: not known).
std::unique_ptr<StreamSource> ReadWholeStream(int fd, const std::string& what,
                                              const PhaseReport& report = {});

// A sequential output on an open descriptor (standard output). Throws
// FileError naming `what` when a write fails.
std::unique_ptr<StreamSink> DescriptorSink(int fd, const std::string& what);

}  // namespace lumenwick::stream
