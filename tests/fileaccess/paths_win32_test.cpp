// The Windows path helpers and the dialogs' record buffers, under the
// system's own file calls (Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lumenwick/fileaccess/paths.h"
#include "lumenwick/fileaccess/system_dialogs.h"

namespace lumenwick::fileaccess {
namespace {

// The first call asks for the byte count and the second fills a string of that size. The length is
// passed in, so no terminator is counted; an empty input gives n = 0 and an empty result.
std::string U8(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string s(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

class PathsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, tmp), 0u);
    wchar_t long_tmp[MAX_PATH];
    // The temporary path may hold short components, which GetLpath would return in long form.
    // Expanding them first makes file_ itself the expected result.
    ASSERT_GT(::GetLongPathNameW(tmp, long_tmp, MAX_PATH), 0u);
    // GetTempPathW ends its path with a backslash, so the name follows directly; the process id
    // keeps parallel runs apart.
    root_ = std::wstring(long_tmp) + L"lumenwick-paths-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(root_.c_str(), nullptr));
    dir_ = root_ + L"\\Data Folder";
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
    file_ = dir_ + L"\\Report 2003.txt";
    Make(file_);
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(L"C:\\");
    for (const std::wstring& f : made_) ::DeleteFileW(f.c_str());
    ::RemoveDirectoryW(dir_.c_str());
    ::RemoveDirectoryW(root_.c_str());
  }
  void Make(const std::wstring& path) {
    // CREATE_NEW fails when the file exists, so a leftover of an earlier run is noticed.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ::WriteFile(h, "abc", 3, &n, nullptr);
    ::CloseHandle(h);
    made_.push_back(path);
  }
  static std::wstring Upper(std::wstring s) {
    // Starts at 2 to pass over the drive letter and its colon, since GetLpath leaves the drive's
    // case as given.
    for (std::size_t k = 2; k < s.size(); ++k) s[k] = wchar_t(::towupper(s[k]));
    return s;
  }

  std::wstring root_, dir_, file_;
  std::vector<std::wstring> made_;
};

TEST_F(PathsWin32Test, LongFormOfEachComponentAsStored) {
  // Another case: every component takes the case on disk, the drive keeps its own.
  EXPECT_EQ(GetLpath(U8(Upper(file_))), U8(file_));
  std::wstring lower_drive = file_;
  lower_drive[0] = wchar_t(::towlower(lower_drive[0]));
  EXPECT_EQ(GetLpath(U8(lower_drive)), U8(lower_drive));
  // The short form comes back long.
  wchar_t short_form[MAX_PATH];
  // Where the volume keeps no short names, this returns the long name and the check below still
  // holds.
  ASSERT_GT(::GetShortPathNameW(file_.c_str(), short_form, MAX_PATH), 0u);
  EXPECT_EQ(GetLpath(U8(short_form)), U8(file_));
}

TEST_F(PathsWin32Test, LongPathPrefixRelativeNamesAndSlashes) {
  // The prefix is added after Upper, whose start at 2 counts on a drive in front. It comes back
  // unchanged, with the components behind it in their stored case.
  EXPECT_EQ(GetLpath(U8(L"\\\\?\\" + Upper(file_))), U8(L"\\\\?\\" + file_));
  ASSERT_TRUE(::SetCurrentDirectoryW(dir_.c_str()));
  EXPECT_EQ(GetLpath("report 2003.txt"), U8(file_));
  std::wstring slashes = file_;
  for (wchar_t& c : slashes)
    if (c == L'\\') c = L'/';
  // Forward slashes are accepted, and the result has backslashes.
  EXPECT_EQ(GetLpath(U8(slashes)), U8(file_));
}

// A folder, a missing name and devices: NUL and CON can be opened without being files on disk, so
// a successful open alone does not count.
TEST_F(PathsWin32Test, NoFileNoLongForm) {
  for (const std::wstring& p : {dir_, dir_ + L"\\missing.txt", std::wstring(L"NUL"),
                                std::wstring(L"CON"), std::wstring(L"\\\\.\\NUL")}) {
    EXPECT_EQ(GetLpath(U8(p)), "") << U8(p);
    EXPECT_FALSE(FileExists(U8(p))) << U8(p);
  }
  EXPECT_TRUE(FileExists(U8(file_)));
}

TEST_F(PathsWin32Test, NamesOutsideCodePage932ComeBackWhole) {
  // Hangul and a letter with a diaeresis have no code in 932; the W forms keep them.
  const std::wstring name = dir_ + L"\\\uD55C\u00FC \u6587\u66F8.bin";
  Make(name);
  EXPECT_TRUE(FileExists(U8(name)));
  // The case differs in the folder, in U+00DC against U+00FC and in the extension, so matching has
  // to fold case beyond ASCII.
  EXPECT_EQ(GetLpath(U8(Upper(dir_) + L"\\\uD55C\u00DC \u6587\u66F8.BIN")), U8(name));
}

TEST(SystemDialogsTest, FilterAndSaveBuffer) {
  // The length is given because the text holds nulls: 14 for the label, 1, 3 for the pattern and 2
  // to end the list make 20.
  EXPECT_EQ(SystemFilter("All file (*.*)|*.*"), std::u16string(u"All file (*.*)\0*.*\0\0", 20));
  const std::u16string buffer = SaveFileBuffer(u"報告書.txt");
  // 260 characters and a terminator. The name takes 7 of them, and the rest must be null.
  ASSERT_EQ(buffer.size(), 261u);
  EXPECT_EQ(buffer.substr(0, 7), u"報告書.txt");
  EXPECT_EQ(buffer.find_first_not_of(u'\0', 7), std::u16string::npos);
  EXPECT_EQ(SaveFileBuffer(std::u16string(260, u'a')).substr(0, 261),
            std::u16string(260, u'a') + u'\0');
  // 260 characters still leave one place for the terminator; 261 leave none.
  EXPECT_THROW(SaveFileBuffer(std::u16string(261, u'a')), std::length_error);
}

}  // namespace
}  // namespace lumenwick::fileaccess
