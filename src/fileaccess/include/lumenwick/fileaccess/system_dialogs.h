#pragma once
// The system's own Open and Save dialogs (Windows). Paths are UTF-8; the
// owner is a window handle.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::fileaccess {

// The record's file buffer: 260 UTF-16 units, the longest proposed name.
inline constexpr std::size_t kSystemMaxFile = 260;

// "All file (*.*)|*.*" as the system takes it: every bar a NUL, and one more
// NUL after the last pair.
std::u16string SystemFilter(std::string_view filter);

// The Save record's file buffer: the proposed name, then NULs up to 260
// units (and one more, so the buffer is always ended). A name of more than
// 260 units throws std::length_error.
std::u16string SaveFileBuffer(std::u16string_view name);

// The Open dialog: the full path of the picked file, or empty.
std::string CmDlg_fOpen(void* owner, std::string_view filter, std::uint32_t flags);
// The Save dialog opened in `initial_dir` with `name` proposed: the confirmed
// path, or empty.
std::string CmDlg_fSave(void* owner, std::string_view filter, std::uint32_t flags,
                        const std::string& initial_dir, const std::string& name);

}  // namespace lumenwick::fileaccess
