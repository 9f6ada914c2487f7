// An owned kernel handle, closed when it goes out of scope: the one type the
// launcher's and the updater's Windows layers hold handles in, so that no
// handle is closed by hand on an error path.
#pragma once

#include "win32.hpp"

namespace launcher::sys {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace launcher::sys
