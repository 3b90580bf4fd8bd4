#pragma once
// The permissions of an output on Windows: the temporary file open to the
// caller alone, the published new file given what its folder gives.
#include <windows.h>

#include <memory>
#include <string>

namespace lumenwick::stream::publishing {

// A security descriptor whose DACL lets only the calling user in, not
// inherited from the folder: nobody else can open the temporary file while
// it is written.
class OwnerOnly {
 public:
  OwnerOnly();
  SECURITY_ATTRIBUTES* get() { return ready_ ? &attributes_ : nullptr; }
  PACL acl() const { return reinterpret_cast<PACL>(acl_.get()); }

 private:
  std::unique_ptr<unsigned char[]> user_;
  std::unique_ptr<unsigned char[]> acl_;
  SECURITY_DESCRIPTOR sd_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

// A new file gets the permissions its folder gives new files, like any
// other, once it is complete under its name. Should that leave it with no
// entry at all (a folder that passes nothing on), it keeps the caller's.
void InheritFromFolder(const std::wstring& native, PACL owner_only);

}  // namespace lumenwick::stream::publishing
