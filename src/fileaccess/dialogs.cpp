#include "lumenwick/fileaccess/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <stdexcept>

#include "lumenwick/fileaccess/no_settings.h"

namespace lumenwick::fileaccess {

std::vector<FilterPair> ParseFilter(std::string_view filter) {
  const QStringList parts = QString::fromUtf8(filter.data(), qsizetype(filter.size())).split('|');
  std::vector<FilterPair> pairs;
  // The list ends at the first empty description, like the NUL-separated form.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    pairs.push_back({parts[i], parts[i + 1]});
  }
  return pairs;
}

QStringList QtNameFilters(const std::vector<FilterPair>& pairs) {
  QStringList filters;
  for (const FilterPair& pair : pairs) {
    QStringList patterns;
    for (QString p : pair.pattern.split(';', Qt::SkipEmptyParts)) {
      p = p.trimmed();
      // For the system "*.*" is every name; for Qt it needs a dot.
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
      if (!p.isEmpty()) patterns << p;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    // The trailing group is what Qt matches and, with HideNameFilterDetails,
    // hides, so the description is shown as it stands.
    filters << pair.description + QStringLiteral(" (") + patterns.join(' ') + ')';
  }
  return filters;
}

DialogRequest MakeRequest(DialogKind kind, QWidget* owner, std::string_view filter,
                          std::uint32_t flags) {
  DialogRequest r;
  r.kind = kind;
  r.owner = owner;
  r.name_filters = QtNameFilters(ParseFilter(filter));
  r.options = QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails;
  if (kind == DialogKind::kOpen) {
    r.accept_mode = QFileDialog::AcceptOpen;
    r.file_mode = (flags & kOfnFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile;
  } else {
    r.accept_mode = QFileDialog::AcceptSave;
    r.file_mode = QFileDialog::AnyFile;
    if (!(flags & kOfnOverwritePrompt)) r.options |= QFileDialog::DontConfirmOverwrite;
  }
  // The read-only check box and long names have no counterpart here: Qt's
  // dialog shows no such box and always works with long names.
  return r;
}

namespace {

// A modal, non-native QFileDialog set up from the request: modes, options,
// filters (the first one selected), folder and proposed name.
QString Ask(const DialogRequest& request) {
  KeepNoToolkitSettings();  // before the dialog reads its last state
  QFileDialog dialog(request.owner);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setOptions(request.options);
  dialog.setAcceptMode(request.accept_mode);
  dialog.setFileMode(request.file_mode);
  dialog.setNameFilters(request.name_filters);
  if (!request.name_filters.isEmpty()) dialog.selectNameFilter(request.name_filters.front());
  if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
  if (!request.proposed_name.isEmpty()) dialog.selectFile(request.proposed_name);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

// Paths come back whole, also those longer than the record's file buffer:
// dropping a confirmed choice as if it were a cancel would lose the user's
// Save without a word, and such paths are ordinary here.
std::string FromBuffer(const QString& picked) {
  if (picked.isEmpty()) return {};
  return QFile::encodeName(picked).toStdString();
}

}  // namespace

std::string CmDlg_fOpen(QWidget* owner, std::string_view filter, std::uint32_t flags) {
  return FromBuffer(Ask(MakeRequest(DialogKind::kOpen, owner, filter, flags)));
}

std::string CmDlg_fSave(QWidget* owner, std::string_view filter, std::uint32_t flags,
                        const std::string& initial_dir, const std::string& name) {
  DialogRequest r = MakeRequest(DialogKind::kSave, owner, filter, flags);
  r.directory = QFile::decodeName(QByteArray::fromStdString(initial_dir));
  r.proposed_name = QFile::decodeName(QByteArray::fromStdString(name));
  if (r.proposed_name.size() > kMaxFile) throw std::length_error("proposed file name too long");
  return FromBuffer(Ask(r));
}

}  // namespace lumenwick::fileaccess
