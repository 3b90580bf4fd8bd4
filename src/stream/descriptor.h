#pragma once
// A descriptor that closes itself, through the table of system calls.
#include <memory>

#include "lumenwick/stream/detail/sys_calls.h"

namespace lumenwick::stream::publishing {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Adopt(int fd) {
    Reset();
    fd_ = fd;
  }
  // The descriptor `owner` holds, kept open while this one is: no copy
  // made (a call, and another to close it, per output of a run over many).
  void Share(std::shared_ptr<const Fd> owner) {
    const int fd = owner->get();
    Share(fd, std::move(owner));
  }
  // `fd`, which `owner` keeps open while this one is.
  void Share(int fd, std::shared_ptr<const void> owner) {
    Reset();
    fd_ = fd;
    owner_ = std::move(owner);
  }
  void Reset() {
    if (fd_ >= 0 && !owner_) detail::Sys().close(fd_);
    owner_.reset();
    fd_ = -1;
  }
  // A shared descriptor is copied first: the caller closes what it gets.
  int Release() {
    const int fd = owner_ ? detail::Sys().dup(fd_) : fd_;
    owner_.reset();
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
  std::shared_ptr<const void> owner_;
};

}  // namespace lumenwick::stream::publishing
