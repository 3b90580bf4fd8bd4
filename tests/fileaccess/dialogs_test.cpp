/*
 * Follows a filter string and a flag word into a Qt file dialog and a picked path back out as
 * bytes. The first tests check the parsing and the request built from it without opening anything;
 * the rest run the modal calls in a temporary folder. Such a call returns only once its dialog has
 * closed, so the callback that inspects and answers the dialog must be in `answers_` beforehand.
 * The returned string, empty when nothing was chosen, and the message boxes recorded are checked
 * afterwards.
 */
#include "lumenwick/fileaccess/dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/modal_answers.h"
#include "../support/temp_home.h"

// Readable failure output.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumenwick::fileaccess {
namespace {

constexpr char kFilter[] = "All file (*.*)|*.*";

// Parts are taken two at a time as label and patterns: "Text|*.txt|Orphan" keeps the first pair
// and drops the label left alone. An empty label ends the list too, so "|*.txt" gives no pair at
// all.
TEST(FilterTest, ParsesPairsUpToTheFirstIncompleteOne) {
  const struct {
    const char* text;
    std::vector<FilterPair> expected;
  } cases[] = {
      {kFilter, {{"All file (*.*)", "*.*"}}},
      {"Text|*.txt;*.log|All|*.*", {{"Text", "*.txt;*.log"}, {"All", "*.*"}}},
      {"Text|*.txt|Orphan", {{"Text", "*.txt"}}},
      {"|*.txt", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFilter(c.text), c.expected) << c.text;
}

// Qt would match "*.*" only against names with a dot, so the pattern becomes "*" while the label
// keeps its own "(*.*)". Semicolons between patterns become the spaces Qt expects.
TEST(FilterTest, QtFiltersMatchEveryNameForStarDotStar) {
  EXPECT_EQ(QtNameFilters(ParseFilter("All file (*.*)|*.*|Text|*.txt;*.log")),
            (QStringList{"All file (*.*) (*)", "Text (*.txt *.log)"}));
}

TEST(DialogRequestTest, FlagsMapToDialogModes) {
  using O = QFileDialog::Option;
  // The two save rows differ only in bit 0x2, which alone turns the overwrite question on. The
  // open rows lack that bit and still expect the option untouched, so it counts for saving only.
  const struct {
    DialogKind kind;
    std::uint32_t flags;
    QFileDialog::FileMode mode;
    QFileDialog::AcceptMode accept;
    bool confirm_overwrite;
  } cases[] = {
      {DialogKind::kOpen, 0x201004, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, true},
      {DialogKind::kOpen, 0x4, QFileDialog::AnyFile, QFileDialog::AcceptOpen, true},
      {DialogKind::kSave, 0x200006, QFileDialog::AnyFile, QFileDialog::AcceptSave, true},
      {DialogKind::kSave, 0x200004, QFileDialog::AnyFile, QFileDialog::AcceptSave, false},
  };
  for (const auto& c : cases) {
    // The trace prints the flags in decimal: 0x200006 appears as 2097158.
    SCOPED_TRACE(c.flags);
    const DialogRequest r = MakeRequest(c.kind, nullptr, kFilter, c.flags);
    EXPECT_EQ(r.file_mode, c.mode);
    EXPECT_EQ(r.accept_mode, c.accept);
    // Qt's option is the negative one, hence the negation: set means that no question is asked.
    EXPECT_EQ(!r.options.testFlag(O::DontConfirmOverwrite), c.confirm_overwrite);
    EXPECT_TRUE(r.options.testFlag(O::DontUseNativeDialog));
    EXPECT_TRUE(r.options.testFlag(O::HideNameFilterDetails));
    EXPECT_EQ(r.name_filters, QStringList{"All file (*.*) (*)"});
  }
}

// The real Qt dialogs, answered as a user would.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    // Canonical, because the temporary folder may be reached through a symbolic link and the tests
    // compare whole paths as text.
    root_ = QDir(tmp_.path()).canonicalPath();
  }
  QString P(const QString& name) const { return root_ + '/' + name; }
  void Touch(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // The dialog calls take and return file names as bytes, so expected paths go through Qt's file
  // name encoding before they are compared.
  static std::string N(const QString& path) { return QFile::encodeName(path).toStdString(); }

  QTemporaryDir tmp_;
  QString root_;
  test_support::ModalAnswers answers_;
};

TEST_F(DialogTest, SaveShowsOneEntryTheFolderAndTheProposedName) {
  for (const char* name : {"README", "a.txt"}) Touch(P(name));
  // Expectations inside the callback prove nothing if no dialog ever opens, so the test also
  // checks that it ran.
  bool seen = false;
  answers_.file_dialog = [&](QFileDialog& d) {
    seen = true;
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d.fileMode(), QFileDialog::AnyFile);
    // This is the object name inside Qt's own widget dialog; a native dialog would have no such
    // child, which is why the request sets DontUseNativeDialog.
    auto* combo = d.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 1);
    // The filter handed to Qt is "All file (*.*) (*)"; HideNameFilterDetails strips the last
    // bracket from what is shown.
    EXPECT_EQ(combo->itemText(0), "All file (*.*)");
    // "*.*" lists names without a dot too, as the system's dialog does.
    auto* model = d.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(QDir(root_).entryList(model->nameFilters(), QDir::Files, QDir::Name),
              (QStringList{"README", "a.txt"}));
    EXPECT_EQ(QDir(d.directory()).canonicalPath(), root_);
    EXPECT_EQ(d.selectedFiles().value(0), P("README"));
    d.reject();
  };
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), "README"), "");
  EXPECT_TRUE(seen);
}

TEST_F(DialogTest, OpenGivesThePickedPathWholeOrEmpty) {
  const QString japanese = P(QString::fromUtf8("文書/報告書.txt"));
  // Longer than the record's 260-character buffer.
  const QString longer = P(QString(200, 'a') + '/' + QString(200, 'b') + '/' + QString(100, 'c'));
  // The long path adds 502 characters below the root, yet no single name exceeds 200, so the file
  // system still accepts it.
  Touch(japanese);
  Touch(longer);
  for (const QString& path : {japanese, longer}) {
    answers_.file_dialog = [&](QFileDialog& d) {
      EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
      EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
      test_support::ModalAnswers::Pick(path)(d);
    };
    EXPECT_EQ(CmDlg_fOpen(nullptr, kFilter, 0x201004), N(path));
  }
  answers_.file_dialog = [](QFileDialog& d) { d.reject(); };
  EXPECT_EQ(CmDlg_fOpen(nullptr, kFilter, 0x201004), "");
  EXPECT_TRUE(answers_.messages.empty());
}

TEST_F(DialogTest, OpenRefusesAMissingFileAndStaysOpen) {
  bool still_open = false;
  answers_.file_dialog = [&](QFileDialog& d) {
    test_support::ModalAnswers::Pick(P("missing.txt"))(d);
    // Read before the reject below, which hides the dialog in any case; an accepted dialog would
    // already be hidden here.
    still_open = d.isVisible();
    d.reject();
  };
  EXPECT_EQ(CmDlg_fOpen(nullptr, kFilter, 0x201004), "");
  EXPECT_TRUE(still_open);
}

TEST_F(DialogTest, SaveAsksBeforeReplacingAFile) {
  Touch(P("old.bin"));
  const struct {
    const char* what;
    QMessageBox::StandardButton answer;
    std::string expected;
  } cases[] = {
      {"replace", QMessageBox::Yes, N(P("old.bin"))},
      {"keep", QMessageBox::No, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one fixture, so without this the second would count two messages instead of
    // one.
    answers_.messages.clear();
    answers_.message_box = [&](QMessageBox& box) { box.button(c.answer)->click(); };
    answers_.file_dialog = [](QFileDialog& d) {
      test_support::ModalAnswers::Pick("old.bin")(d);
      if (d.isVisible()) d.reject();  // "No" returned to the dialog
    };
    EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), "new.bin"), c.expected);
    ASSERT_EQ(answers_.messages.size(), 1u);
    EXPECT_TRUE(answers_.messages[0].text.contains("old.bin"));
  }
  // Without the flag nothing is asked.
  answers_.messages.clear();
  answers_.file_dialog = test_support::ModalAnswers::Pick("old.bin");
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200004, N(root_), "new.bin"), N(P("old.bin")));
  EXPECT_TRUE(answers_.messages.empty());
}

TEST_F(DialogTest, SaveGivesTheConfirmedPathOrEmpty) {
  answers_.file_dialog = test_support::ModalAnswers::Pick(QString::fromUtf8("結果.bin"));
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), "報告書.txt"),
            N(P(QString::fromUtf8("結果.bin"))));
  answers_.file_dialog = [](QFileDialog& d) { d.reject(); };
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), "x"), "");
  // The longest name the record's buffer holds is still proposed.
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), std::string(kMaxFile, 'n')), "");
  EXPECT_THROW(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), std::string(kMaxFile + 1, 'n')),
               std::length_error);
  // Four calls but three dialogs: the name one character too long throws before a dialog opens,
  // and is not cut short.
  EXPECT_EQ(answers_.file_dialogs, 3);
}

TEST_F(DialogTest, DialogsKeepNothingInTheHome) {
  Touch(P("plain.txt"));
  // Both dialogs, each twice: the second of each would read what the first kept.
  for (int round = 0; round < 2; ++round) {
    answers_.file_dialog = test_support::ModalAnswers::Pick(P("plain.txt"));
    EXPECT_EQ(CmDlg_fOpen(nullptr, kFilter, 0x201004), N(P("plain.txt")));
    answers_.file_dialog = test_support::ModalAnswers::Pick(P("out.bin"));
    EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, N(root_), "plain.txt"), N(P("out.bin")));
  }
  // Qt's file dialog normally saves its history and last folder in the user's settings; an empty
  // home shows that neither dialog left any.
  EXPECT_EQ(test_support::ProgramHome().Contents(), QStringList());
}

}  // namespace
}  // namespace lumenwick::fileaccess
