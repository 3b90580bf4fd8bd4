#pragma once
// A handle that closes itself, through the table of system calls.
#include <windows.h>

#include "lumenwick/stream/detail/sys_calls_win32.h"

namespace lumenwick::stream::publishing {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Adopt(HANDLE h) {
    Reset();
    h_ = h;
  }
  void Reset() {
    if (valid()) detail::Sys().CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  HANDLE Release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

}  // namespace lumenwick::stream::publishing
