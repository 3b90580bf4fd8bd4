// Qt's own dialogs speak the user's language when Qt has a translation for it.
#include "lumenwick/ui/toolkit_translation.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <string>

#include "../support/modal_answers.h"
#include "lumenwick/fileaccess/dialogs.h"
#include "lumenwick/ui/form1.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in QString's own
// namespace, which these macros open when Qt is built inside one. Without it, a failed comparison
// would print a QString as a container of characters.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumenwick::ui {
namespace {

// Both fields stay empty if the matching handler never runs, so the tests' comparisons then fail.
struct SaveDialogTexts {
  QStringList buttons;
  QString question;  // asked before replacing a file
};

// Opens the real Save dialog on a folder with old.bin, picks old.bin, notes
// the texts of the dialog and of its question, then answers no and cancels.
SaveDialogTexts ShowSaveDialog() {
  QTemporaryDir dir;
  QFile old(dir.filePath("old.bin"));
  EXPECT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();
  // Declared before the handlers that capture it by reference, so it outlives them.
  SaveDialogTexts seen;
  test_support::ModalAnswers answers;
  answers.message_box = [&](QMessageBox& box) {
    seen.question = box.text();
    box.button(QMessageBox::No)->click();
  };
  answers.file_dialog = [&](QFileDialog& d) {
    // "buttonBox" is the object name inside Qt's widget-based file dialog; a native dialog has no
    // such child.
    for (QAbstractButton* b : d.findChild<QDialogButtonBox*>("buttonBox")->buttons())
      seen.buttons << b->text();
    test_support::ModalAnswers::Pick("old.bin")(d);
    // Answering No to the replace question leaves the file dialog open, so it has to be rejected
    // for the call below to return.
    d.reject();
  };
  fileaccess::CmDlg_fSave(nullptr, kDialogFilter, kSaveFlags,
                          QFile::encodeName(dir.path()).toStdString(), "new.bin");
  return seen;
}

TEST(ToolkitTranslationTest, JapaneseLocaleGivesJapaneseDialogs) {
  const QString path = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QFile::exists(path + "/qtbase_ja.qm")) {
    GTEST_SKIP() << "Qt's Japanese translation is not installed in " << path.toStdString()
                 << " (Debian package qt6-translations-l10n)";
  }
  const auto translation = InstallToolkitTranslation(QLocale(QLocale::Japanese, QLocale::Japan));
  ASSERT_NE(translation, nullptr);
  const SaveDialogTexts seen = ShowSaveDialog();
  EXPECT_EQ(seen.buttons,
            (QStringList{QString::fromUtf8("保存(&S)"), QString::fromUtf8("キャンセル")}));
  // Only a fragment is compared, because the full question also names the file.
  EXPECT_TRUE(seen.question.contains(QString::fromUtf8("は既に存在します")))
      << seen.question.toStdString();
}

TEST(ToolkitTranslationTest, LocaleWithoutTranslationKeepsQtsOwnTexts) {
  const auto translation = InstallToolkitTranslation(QLocale(QLocale::Swahili, QLocale::Kenya));
  EXPECT_EQ(translation, nullptr);
  const SaveDialogTexts seen = ShowSaveDialog();
  // With no translator installed, tr() returns the English source text, including the & that marks
  // the shortcut key.
  EXPECT_EQ(seen.buttons, (QStringList{"&Save", "Cancel"}));
  EXPECT_TRUE(seen.question.contains("already exists")) << seen.question.toStdString();
}

}  // namespace
}  // namespace lumenwick::ui
