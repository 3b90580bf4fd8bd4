/*
 * Builds the access list that keeps a temporary file to one user, and later swaps it for the
 * folder's permissions. In the constructor each step feeds the next: token, user SID, access list,
 * descriptor. Only when all succeed is ready_ set; until then get() returns null.
 */
#include "owner_only_win32.h"
// After windows.h, which it needs.
#include <aclapi.h>

#include <new>

namespace lumenwick::stream::publishing {

OwnerOnly::OwnerOnly() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user_.reset(new (std::nothrow) unsigned char[size]);
  const bool got = user_ && ::GetTokenInformation(token, TokenUser, user_.get(), size, &size);
  ::CloseHandle(token);
  if (!got) return;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
  // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, so it is subtracted to avoid
  // counting it twice.
  const DWORD acl_size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
  acl_.reset(new (std::nothrow) unsigned char[acl_size]);
  if (!acl_) return;
  PACL acl = reinterpret_cast<PACL>(acl_.get());
  if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
      !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &sd_;
  attributes_.bInheritHandle = FALSE;
  ready_ = true;
}

void InheritFromFolder(const std::wstring& native, PACL owner_only) {
  // An empty list set as unprotected makes the system fill in the entries the folder passes on.
  ACL empty;
  if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return;
  std::wstring name = native;
  if (::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr) != ERROR_SUCCESS) {
    return;
  }
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // A null list is not counted as none, since it grants everyone access; a list without entries
  // admits nobody. A failed read also leads to the fallback.
  const bool none = ::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &now, nullptr,
                                            &sd) != ERROR_SUCCESS ||
                    (now != nullptr && now->AceCount == 0);
  if (sd) ::LocalFree(sd);
  if (none && owner_only) {
    ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, owner_only, nullptr);
  }
}

}  // namespace lumenwick::stream::publishing
