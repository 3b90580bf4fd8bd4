// Mapped files on POSIX: mmap, madvise, and a SIGBUS handler that turns a
// vanished page of a registered mapping into zeros instead of ending the
// program. System calls only; what a fault means is for the callers.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <mutex>

#include "lumenwick/stream/detail/sys_calls.h"
#include "mapping.h"

namespace lumenwick::stream::detail {
namespace {

// Files mapped at once: an output per run, several runs side by side. When
// all are taken the run writes through buffers.
constexpr int kSlots = 64;

// One registered mapping. Its bounds are read by the handler under a
// sequence count, so a slot being reused elsewhere is never half-read.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<unsigned> sequence{0};  // odd while the bounds change
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

Slot g_slots[kSlots];
struct sigaction g_previous;
std::uintptr_t g_page = 4096;

void SetBounds(Slot& s, std::uintptr_t begin, std::uintptr_t end) {
  s.sequence.fetch_add(1);
  s.begin.store(begin);
  s.end.store(end);
  s.sequence.fetch_add(1);
}

void OnBus(int sig, siginfo_t* info, void* context) {
  // The interrupted code may be between a call and its look at errno.
  const int saved_errno = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& s : g_slots) {
    const unsigned before = s.sequence.load();
    const std::uintptr_t begin = s.begin.load(), end = s.end.load();
    if ((before & 1) != 0 || s.sequence.load() != before) continue;
    if (begin == 0 || at < begin || at >= end) continue;
    // Zeros from the faulting page to the mapping's end; its
    // munmap removes them with it.
    const std::uintptr_t page = at & ~(g_page - 1);
    void* zero = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zero == MAP_FAILED) break;
    s.faulted.store(true);
    errno = saved_errno;
    return;
  }
  // Not a mapping's: as it would have been without this handler.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    ::sigaction(SIGBUS, &g_previous, nullptr);  // the access faults again, unhandled
  }
  errno = saved_errno;
}

bool InstallHandler() {
  static const bool installed = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previous) == 0;
  }();
  return installed;
}

Slot* TakeSlot() {
  for (Slot& s : g_slots) {
    bool free = false;
    if (s.taken.compare_exchange_strong(free, true)) return &s;
  }
  return nullptr;
}

class Map : public FileMap {
 public:
  Map(Slot& slot, void* base, std::size_t length)
      : slot_(slot), base_(static_cast<std::uint8_t*>(base)), length_(length) {}
  ~Map() override {
    SetBounds(slot_, 0, 0);
    (void)Sys().munmap(base_, length_);
    slot_.faulted.store(false);
    slot_.taken.store(false);
  }
  std::uint8_t* data() override { return base_; }
  int Populate(std::uint64_t offset, std::size_t n) override {
    std::uint8_t* begin = PageDown(offset);
    const std::size_t length = static_cast<std::size_t>(base_ + offset + n - begin);
    int r;
    while ((r = Sys().madvise(begin, length, MADV_POPULATE_WRITE)) != 0 && errno == EINTR) {
    }
    return r == 0 ? 0 : errno;
  }
  void Release(std::uint64_t offset, std::size_t n) override {
    std::uint8_t* begin = PageDown(offset);
    (void)Sys().madvise(begin, static_cast<std::size_t>(base_ + offset + n - begin),
                        MADV_DONTNEED);
  }
  bool Faulted() const override { return slot_.faulted.load(); }

 private:
  std::uint8_t* PageDown(std::uint64_t offset) const {
    return base_ + (offset & ~static_cast<std::uint64_t>(g_page - 1));
  }
  Slot& slot_;
  std::uint8_t* base_;
  std::size_t length_;
};

}  // namespace

std::unique_ptr<FileMap> MapFile(int fd, std::uint64_t size) {
  if (size == 0 || size > SIZE_MAX || !InstallHandler()) return nullptr;
  Slot* slot = TakeSlot();
  if (slot == nullptr) return nullptr;
  const auto length = static_cast<std::size_t>(size);
  void* base = Sys().mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    slot->taken.store(false);
    return nullptr;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  SetBounds(*slot, begin, begin + length);
  return std::make_unique<Map>(*slot, base, length);
}

}  // namespace lumenwick::stream::detail
