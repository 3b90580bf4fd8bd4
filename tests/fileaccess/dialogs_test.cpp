#include "lumenwick/fileaccess/dialogs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>
#include <vector>

// Readable failure output.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumenwick::fileaccess {
namespace {

constexpr char kFilter[] = "All file (*.*)|*.*";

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

TEST(FilterTest, QtFiltersMatchEveryNameForStarDotStar) {
  EXPECT_EQ(QtNameFilters(ParseFilter("All file (*.*)|*.*|Text|*.txt;*.log")),
            (QStringList{"All file (*.*) (*)", "Text (*.txt *.log)"}));
}

TEST(DialogRequestTest, FlagsMapToDialogModes) {
  using O = QFileDialog::Option;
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
    SCOPED_TRACE(c.flags);
    const DialogRequest r = MakeRequest(c.kind, nullptr, kFilter, c.flags);
    EXPECT_EQ(r.file_mode, c.mode);
    EXPECT_EQ(r.accept_mode, c.accept);
    EXPECT_EQ(!r.options.testFlag(O::DontConfirmOverwrite), c.confirm_overwrite);
    EXPECT_TRUE(r.options.testFlag(O::DontUseNativeDialog));
    EXPECT_TRUE(r.options.testFlag(O::HideNameFilterDetails));
    EXPECT_EQ(r.name_filters, QStringList{"All file (*.*) (*)"});
  }
}

TEST(QtDialogTest, ShowsOneEntryThatListsNamesWithoutDot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"README", "a.txt"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QFileDialog dialog;
  DialogRequest r = MakeRequest(DialogKind::kSave, nullptr, kFilter, 0x200006);
  r.directory = dir.path();
  r.proposed_name = "README";
  ConfigureDialog(dialog, r);

  auto* combo = dialog.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 1);
  EXPECT_EQ(combo->itemText(0), "All file (*.*)");

  auto* model = dialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(QDir(dir.path()).entryList(model->nameFilters(), QDir::Files, QDir::Name),
            (QStringList{"README", "a.txt"}));
  EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
  EXPECT_EQ(dialog.selectedFiles().value(0), dir.filePath("README"));
}

class CmDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetDialogProvider([this](const DialogRequest& r) {
      requests_.push_back(r);
      return answer_;
    });
  }
  void TearDown() override { SetDialogProvider(previous_); }

  DialogProvider previous_;
  std::vector<DialogRequest> requests_;
  QString answer_;
};

TEST_F(CmDlgTest, OpenGivesThePickedPathOrEmpty) {
  const QString japanese = QString::fromUtf8("/tmp/文書/報告書.txt");
  const QString longer = '/' + QString(2 * kMaxFile, 'a');  // beyond the record's buffer
  const struct {
    QString answer;
    std::string expected;
  } cases[] = {
      {japanese, "/tmp/文書/報告書.txt"},
      {QString(), ""},
      {longer, longer.toStdString()},
  };
  for (const auto& c : cases) {
    answer_ = c.answer;
    EXPECT_EQ(CmDlg_fOpen(nullptr, kFilter, 0x201004), c.expected);
  }
  ASSERT_FALSE(requests_.empty());
  EXPECT_EQ(requests_.back().kind, DialogKind::kOpen);
  EXPECT_TRUE(requests_.back().directory.isEmpty());
  EXPECT_TRUE(requests_.back().proposed_name.isEmpty());
}

TEST_F(CmDlgTest, SaveProposesFolderAndName) {
  answer_ = QString::fromUtf8("/tmp/出力/結果.bin");
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, "/tmp/出力", "報告書.txt"),
            "/tmp/出力/結果.bin");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].kind, DialogKind::kSave);
  EXPECT_EQ(requests_[0].directory, QString::fromUtf8("/tmp/出力"));
  EXPECT_EQ(requests_[0].proposed_name, QString::fromUtf8("報告書.txt"));

  answer_.clear();
  EXPECT_EQ(CmDlg_fSave(nullptr, kFilter, 0x200006, "/tmp", "x"), "");
  EXPECT_THROW(CmDlg_fSave(nullptr, kFilter, 0x200006, "/tmp", std::string(kMaxFile + 1, 'n')),
               std::length_error);
}

}  // namespace
}  // namespace lumenwick::fileaccess
