// The common dialogs through their wide-character entry points: the same
// record as the ANSI form, with no code-page round trip that could lose a
// character of the path.
#include <windows.h>
#include <commdlg.h>

#include <stdexcept>
#include <string>

#include "lumenwick/fileaccess/system_dialogs.h"

namespace lumenwick::fileaccess {
namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, std::size_t length) {
  if (length == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), nullptr, 0, nullptr,
                                      nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring AsWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The record of both dialogs: every field 0 but these.
OPENFILENAMEW Record(void* owner, const std::wstring& filter, std::wstring& file,
                     std::wstring& title, std::uint32_t flags) {
  OPENFILENAMEW r{};
  // The size of the record without the fields later systems appended.
  r.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  r.hwndOwner = static_cast<HWND>(owner);
  r.hInstance = ::GetModuleHandleW(nullptr);
  r.lpstrFilter = filter.c_str();
  r.nFilterIndex = 1;
  r.lpstrFile = file.data();
  r.nMaxFile = static_cast<DWORD>(kSystemMaxFile);
  r.lpstrFileTitle = title.data();
  r.nMaxFileTitle = static_cast<DWORD>(kSystemMaxFile);
  r.Flags = flags;
  return r;
}

}  // namespace

std::u16string SystemFilter(std::string_view filter) {
  const std::wstring w = Wide(std::string(filter));
  std::u16string out(w.begin(), w.end());
  for (char16_t& c : out)
    if (c == u'|') c = u'\0';
  out.push_back(u'\0');
  out.push_back(u'\0');
  return out;
}

std::u16string SaveFileBuffer(std::u16string_view name) {
  if (name.size() > kSystemMaxFile) throw std::length_error("proposed file name too long");
  std::u16string buffer(name);
  buffer.resize(kSystemMaxFile + 1, u'\0');
  return buffer;
}

std::string CmDlg_fOpen(void* owner, std::string_view filter, std::uint32_t flags) {
  const std::wstring f = AsWide(SystemFilter(filter));
  std::wstring file(kSystemMaxFile + 1, L'\0');
  std::wstring title(kSystemMaxFile + 1, L'\0');
  OPENFILENAMEW r = Record(owner, f, file, title, flags);
  if (!::GetOpenFileNameW(&r)) return {};
  // The buffer was all NUL before: every NUL removed leaves the one path.
  std::wstring path;
  for (wchar_t c : file)
    if (c != L'\0') path.push_back(c);
  return Narrow(path.data(), path.size());
}

std::string CmDlg_fSave(void* owner, std::string_view filter, std::uint32_t flags,
                        const std::string& initial_dir, const std::string& name) {
  const std::wstring f = AsWide(SystemFilter(filter));
  const std::wstring wide_name = Wide(name);
  std::wstring file =
      AsWide(SaveFileBuffer(std::u16string(wide_name.begin(), wide_name.end())));
  std::wstring title(kSystemMaxFile + 1, L'\0');
  const std::wstring dir = Wide(initial_dir);
  OPENFILENAMEW r = Record(owner, f, file, title, flags);
  r.lpstrInitialDir = dir.c_str();
  if (!::GetSaveFileNameW(&r)) return {};
  return Narrow(file.c_str(), ::wcslen(file.c_str()));
}

}  // namespace lumenwick::fileaccess
