#pragma once
// The Open and Save dialogs over Qt's own file dialog, keeping the meaning of
// the Windows open-dialog record: one filter list "desc|pattern|...", the
// dialog flags, the 260-character limit of a proposed name, an empty text on
// cancel. A picked path comes back whole, however long.
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace lumenwick::fileaccess {

// Windows open-dialog flags the callers pass.
inline constexpr std::uint32_t kOfnOverwritePrompt = 0x2;
inline constexpr std::uint32_t kOfnHideReadOnly = 0x4;
inline constexpr std::uint32_t kOfnFileMustExist = 0x1000;
inline constexpr std::uint32_t kOfnLongNames = 0x200000;

// The record's file buffer: 260 characters, the longest proposed name.
inline constexpr int kMaxFile = 260;

// One description/pattern pair of a filter text.
struct FilterPair {
  QString description;
  QString pattern;  // as given, e.g. "*.*" or "*.txt;*.log"
  bool operator==(const FilterPair&) const = default;
};

// "All file (*.*)|*.*" -> {{"All file (*.*)", "*.*"}}. A description without
// its pattern (an odd count of parts) is dropped, as the system would.
std::vector<FilterPair> ParseFilter(std::string_view filter);

// Qt name filters that show each description alone and match as the system
// does: "*.*" matches every name, also one without a dot, so it becomes "*".
// Pair with QFileDialog::HideNameFilterDetails.
QStringList QtNameFilters(const std::vector<FilterPair>& pairs);

enum class DialogKind { kOpen, kSave };

// Everything a dialog is shown with; built by MakeRequest.
struct DialogRequest {
  DialogKind kind = DialogKind::kOpen;
  QWidget* owner = nullptr;
  QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
  QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
  QFileDialog::Options options;
  QStringList name_filters;  // the first one is selected
  QString directory;         // empty: the dialog chooses
  QString proposed_name;     // already in the name box
};

DialogRequest MakeRequest(DialogKind kind, QWidget* owner, std::string_view filter,
                          std::uint32_t flags);

// The Open dialog; the full path of the picked file, or empty.
std::string CmDlg_fOpen(QWidget* owner, std::string_view filter, std::uint32_t flags);

// The Save dialog opened in `initial_dir` with `name` proposed; the confirmed
// path, or empty. A proposed name longer than the file buffer throws
// std::length_error.
std::string CmDlg_fSave(QWidget* owner, std::string_view filter, std::uint32_t flags,
                        const std::string& initial_dir, const std::string& name);

}  // namespace lumenwick::fileaccess
