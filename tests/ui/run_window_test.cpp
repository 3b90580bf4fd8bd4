// Real cipher runs through the window: the buttons, the Save dialog answered
// here, the messages recorded, the bytes compared with the core.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "../support/modal_answers.h"
#include "../support/temp_home.h"
#include "../support/stream_bytes.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/ui/form1.h"
#include "lumenwick/ui/rect_shape.h"
#include "lumenwick/ui/run_support.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to sit in QString's
// own namespace. The two macros open and close that namespace when Qt is built with one and expand
// to nothing otherwise. With it, a failed comparison prints readable quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumenwick::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Message = test_support::ShownMessage;

// These texts are compared whole with what the window shows, so a change of wording there needs
// the same change here. The bare carriage return inside kFailure is part of the comparison.
const QString kWait = QString::fromUtf8("暫くお待ちください...");
const QString kRefused = QString::fromUtf8("パスワードが違います");
const QString kFailure = QString::fromUtf8(
    "原因不明のエラーが発生した為緊急回避しました。\rパスワードを変えてみてください。");

// What the Save dialog showed when it opened.
struct SaveDialog {
  // Compared by address with the window under test; the record does not own it.
  QWidget* owner;
  QFileDialog::AcceptMode accept_mode;
  QFileDialog::Options options;
  QStringList name_filters;
  QString directory;
  QString proposed;  // the full path in its name box
};

// The expected bytes come straight from the core, without the window, so a comparison shows that
// the window adds or loses nothing on the way.
Bytes Encrypted(const Bytes& plain, const std::u16string& password) {
  return test::EncryptBytes(plain, password);
}

// Repeatable content that varies from byte to byte: k = 0 gives 11, k = 1 gives 48, and k = 7
// gives 270, which the cast wraps to 14. As 37 is odd, all 256 byte values occur before the
// sequence repeats.
Bytes Sample(std::size_t size) {
  Bytes b(size);
  for (std::size_t k = 0; k < size; ++k) b[k] = static_cast<std::uint8_t>(k * 37 + 11);
  return b;
}

// Each test gets a fresh window and a fresh temporary folder. Ready puts the window in a state
// where a run can start, and Press starts the run and returns when it is over. In between, the
// handler set in SetUp records the Save dialog, runs at_save_ and gives the answer chosen by
// save_answer_. Results can therefore be checked on the line after Press.
class RunWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    // The canonical form resolves symbolic links in the temporary path. The dialog's folder is
    // resolved the same way below, so the two strings can be compared.
    root_ = QDir(tmp_.path()).canonicalPath().toStdString();
    form_ = std::make_unique<Form1>();
    answers_.file_dialog = [this](QFileDialog& d) {
      // The request is recorded first, so that save_answer_ can be handed requests_.back() and
      // base its answer on it. With no file selected, value(0) yields an empty string.
      requests_.push_back({d.parentWidget(), d.acceptMode(), d.options(), d.nameFilters(),
                           QDir(d.directory()).canonicalPath(), d.selectedFiles().value(0)});
      // Runs while the dialog is open and the run still waits for its answer, so a test can read
      // what the window shows at that moment.
      if (at_save_) at_save_();
      const std::string answer = save_answer_(requests_.back());
      // An empty answer stands for Cancel; any other is taken as the full path to save to.
      if (answer.empty()) {
        d.reject();
      } else {
        test_support::ModalAnswers::Pick(QString::fromStdString(answer))(d);
      }
    };
    form_->Load("");
  }
  void TearDown() override {
    // Both settings belong to the whole process and some tests change them. Resetting them here,
    // not at the end of those tests, also covers a test that stops early on a failed assertion.
    QLocale::setDefault(QLocale::c());
    QGuiApplication::setQuitOnLastWindowClosed(true);
  }

  std::string P(const std::string& name) const { return root_ + "/" + name; }
  // The ASSERT macros need a function returning void, and a failure leaves just this helper: the
  // calling test goes on with a failure recorded.
  void Write(const std::string& path, const Bytes& bytes) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  // A file that cannot be opened reads as empty, just like an empty file. Compare the result with
  // non-empty bytes, or check for existence separately.
  static Bytes Read(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
  }
  // Folders are listed too, so a leftover directory beside the target shows up as well as a
  // leftover file.
  QStringList Files() const {
    return QDir(tmp_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
  }

  // The target dropped and the password typed, as a user would.
  void Ready(const std::string& name, const Bytes& content, const QString& password) {
    // The file must exist before it is dropped. Calling Ready again under the same name truncates
    // and replaces the content, which lets loops reuse one window.
    Write(P(name), content);
    form_->DropFile(P(name));
    form_->Text1()->setText(password);
    ASSERT_EQ(form_->State().TargetPath, P(name));
    // Clicking a disabled button does nothing. Checking here makes a run that cannot start fail at
    // its cause and not later through missing output.
    ASSERT_TRUE(form_->Command1(0)->isEnabled());
  }
  // Index 0 encrypts and index 1 decrypts.
  void Press(int index) { form_->Command1(index)->click(); }
  // The tests that use AtWorkerPasses all switch this on before they press a button.
  void Option(bool on) { form_->findChild<QCheckBox*>("Check1")->setChecked(on); }
  // An empty path makes the dialog cancel.
  void SaveTo(const std::string& path) {
    save_answer_ = [path](const SaveDialog&) { return path; };
  }
  QLineEdit* Text2() const { return form_->findChild<QLineEdit*>("Text2"); }

  // Pauses the transform's worker at each of its event passes and runs
  // `at_pass(n)` (n from 1) on the window thread meanwhile.
  void AtWorkerPasses(std::function<void(int)> at_pass) {
    // The counter is shared because the hook outlives this call. Each call of AtWorkerPasses
    // starts a new count, so the first pass of the next run is 1 again.
    auto count = std::make_shared<int>(0);
    form_->Support().SetWorkerPassHookForTesting([this, count, at_pass] {
      const int n = ++*count;
      // Lives on the worker's stack and is captured by reference below. That is valid because the
      // worker stays in this scope until the queued call has released it.
      std::binary_semaphore done(0);
      // The form is the receiver, so Qt runs the call on the form's thread once that thread
      // handles its events. The window may thus be read and changed inside at_pass.
      QMetaObject::invokeMethod(
          form_.get(),
          [&] {
            at_pass(n);
            done.release();
          },
          Qt::QueuedConnection);
      // Holds the worker at this pass, so at_pass sees a state that does not move on underneath
      // it. Reached on the window thread itself, this wait would hang, since the queued call could
      // not run.
      done.acquire();
    });
  }
  // What the window paints from the feed now.
  QString PaintedLabel() {
    // Brings the label up to date first; otherwise its text could still be from an earlier
    // refresh.
    form_->Support().Refresh();
    return form_->Label2()->text();
  }

  QTemporaryDir tmp_;
  std::string root_;
  std::unique_ptr<Form1> form_;
  test_support::ModalAnswers answers_;
  // A reference into answers_, which must therefore be declared before it.
  std::vector<Message>& messages_ = answers_.messages;
  std::vector<SaveDialog> requests_;
  // Without SaveTo or an answer of its own, a test cancels the Save dialog.
  std::function<std::string(const SaveDialog&)> save_answer_ = [](const SaveDialog&) {
    return std::string();
  };
  // Tests set this to lambdas that capture their locals by reference, so it must not be called
  // after those locals are gone.
  std::function<void()> at_save_;
  // Thirteen bytes, with a zero after the letters: code that took the content for a C string would
  // stop at nine. Encrypted, they make 20 bytes.
  const Bytes plain_ = {'L', 'u', 'm', 'e', 'n', 'w', 'i', 'c', 'k', 0, 255, 7, 1};
};

TEST_F(RunWindowTest, EncryptAndDecryptWriteTheCoreBytes) {
  const std::u16string password = u"Wick-42";
  const Bytes cipher_text = Encrypted(plain_, password);
  const struct {
    int index;
    Bytes input, output;
  } cases[] = {{0, plain_, cipher_text}, {1, cipher_text, plain_}};
  // Both directions run in the same window, so the second round also shows that the first left it
  // ready for another run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The records pile up over the whole test, and the checks below expect exactly one dialog and
    // one message per round.
    messages_.clear();
    requests_.clear();
    // A space and non-ASCII letters in the name check that the path survives the conversions
    // between std::string and QString.
    const std::string out = P("出力 " + std::to_string(c.index) + ".bin");
    SaveTo(out);
    Ready("data.bin", c.input, QString::fromStdU16String(password));
    Press(c.index);

    EXPECT_EQ(Read(out), c.output);
    EXPECT_EQ(Read(P("data.bin")), c.input);
    ASSERT_EQ(requests_.size(), 1u);
    const SaveDialog& r = requests_[0];
    // Built with the program's own helper, so options and filters are compared with its result and
    // not with a second list kept here.
    const fileaccess::DialogRequest expected = fileaccess::MakeRequest(
        fileaccess::DialogKind::kSave, form_.get(), "All file (*.*)|*.*", 0x200006);
    EXPECT_EQ(r.accept_mode, QFileDialog::AcceptSave);
    EXPECT_EQ(r.owner, form_.get());
    EXPECT_EQ(r.options, expected.options);
    EXPECT_EQ(r.name_filters, expected.name_filters);
    EXPECT_EQ(r.directory, QString::fromStdString(root_));
    EXPECT_EQ(r.proposed, QString::fromStdString(P("data.bin")));
    ASSERT_EQ(messages_.size(), 1u);
    // The size is that of the output, not of the input: 20 when encrypting, 13 when decrypting.
    // arg() works on the second part alone, so the path is not searched for place markers.
    EXPECT_EQ(messages_[0],
              (Message{QString::fromStdString(out) +
                           QString::fromUtf8(" に出力しました(%1Bytes)").arg(c.output.size()),
                       "Lumenwick", QMessageBox::Information, true}));
    // Idle again: the target is gone, the password stays.
    EXPECT_EQ(form_->State().TargetPath, "");
    EXPECT_EQ(form_->State().OutputPath, out);
    EXPECT_EQ(Text2()->text(), "");
    EXPECT_EQ(form_->Text1()->text().toStdU16String(), password);
    EXPECT_TRUE(form_->Text1()->isEnabled());
    EXPECT_FALSE(form_->Command1(0)->isEnabled());
    EXPECT_EQ(form_->Label2()->text(), "");
    EXPECT_EQ(form_->Shape1()->WidthTwips(), 0);
  }
}

TEST_F(RunWindowTest, WrongPasswordIsRefusedAndKeepsTargetAndPassword) {
  Ready("data.bin", Encrypted(plain_, u"right"), "wrong");
  SaveTo(P("out.bin"));
  Press(1);
  EXPECT_EQ(messages_, (std::vector<Message>{{kRefused, "Lumenwick", QMessageBox::Warning, true}}));
  // The refusal comes before any Save dialog.
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(Files(), QStringList{"data.bin"});
  EXPECT_EQ(form_->State().TargetPath, P("data.bin"));
  EXPECT_EQ(Text2()->text(), QString::fromStdString(P("data.bin")));
  EXPECT_EQ(form_->Text1()->text(), "wrong");
  EXPECT_TRUE(form_->Command1(1)->isEnabled());
}

// Where Enter lands: the focused control of the window.
QWidget* Focused(QWidget* window) {
  // The application reports no focus widget, or one elsewhere, while this window is not active.
  // The window's own focusWidget() then tells which child would receive the keys.
  QWidget* w = QApplication::focusWidget();
  return w != nullptr && w->window() == window ? w : window->focusWidget();
}

TEST_F(RunWindowTest, EnterAfterARefusalDecryptsAgain) {
  QApplication::setActiveWindow(form_.get());
  const Bytes stored = Encrypted(plain_, u"right");
  Ready("data.bin", stored, "wrong");
  Press(1);
  ASSERT_EQ(messages_.size(), 1u);  // refused, and OK pressed
  QWidget* focused = Focused(form_.get());
  ASSERT_NE(focused, nullptr);
  // The key goes to whatever control holds the focus after the refusal, so the test covers both
  // where the focus went and what Enter does there.
  QTest::keyClick(focused, Qt::Key_Return);
  // Refused again: a decryption. An encryption would have asked where to save.
  EXPECT_EQ(messages_,
            (std::vector<Message>(2, {kRefused, "Lumenwick", QMessageBox::Warning, true})));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(Read(P("data.bin")), stored);
}

TEST_F(RunWindowTest, FocusReturnsWhereTheRunLeftIt) {
  QGuiApplication::setQuitOnLastWindowClosed(false);  // the aborted run closes the window
  QApplication::setActiveWindow(form_.get());
  const Bytes stored = Encrypted(plain_, u"secret");
  const struct {
    const char* ending;
    int index;
    Bytes target;
    std::function<void()> arrange;  // after the target is ready
    const char* focus;
  } cases[] = {
      {"written", 0, plain_, [this] { SaveTo(P("out.bin")); }, "Text1"},
      {"save cancelled", 0, plain_, [this] { SaveTo(""); }, "Command1_0"},
      {"save cancelled", 1, stored, [this] { SaveTo(""); }, "Command1_1"},
      {"refused", 1, Encrypted(plain_, u"other"), [] {}, "Command1_1"},
      {"failure path", 0, plain_, [this] { QFile::remove(QString::fromStdString(P("data.bin"))); },
       "Text1"},
      {"aborted", 1, Encrypted(Sample(400), u"secret"),
       [this] {
         // The 400 bytes give many blocks, so there is a first pass at which to ask for closing.
         // This case stands last because the window closes as its result and the pass hook stays
         // set.
         Option(true);
         AtWorkerPasses([this](int n) {
           if (n == 1) form_->close();
         });
       },
       "Command1_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + " " + std::to_string(c.index));
    Ready("data.bin", c.target, "secret");
    // Every case starts from the password box, so ending on a button shows that the run moved the
    // focus there.
    form_->Text1()->setFocus();
    c.arrange();
    Press(c.index);
    QWidget* focused = Focused(form_.get());
    EXPECT_EQ(focused ? focused->objectName() : "(none)", c.focus);
  }
}

TEST_F(RunWindowTest, RunsWithBothDialogsKeepNothingInTheHome) {
  Write(P("data.bin"), plain_);
  // The second round would reveal anything the first one had stored and read back.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string out = P("out" + std::to_string(round) + ".bin");
    // Replaces the fixture's handler, so nothing reaches requests_ here. One handler serves both
    // dialogs and tells them apart by their accept mode.
    answers_.file_dialog = [&](QFileDialog& d) {
      const bool open = d.acceptMode() == QFileDialog::AcceptOpen;
      test_support::ModalAnswers::Pick(QString::fromStdString(open ? P("data.bin") : out))(d);
    };
    form_->findChild<QAction*>("mOpen")->trigger();
    form_->Text1()->setText("secret");
    Press(0);
    EXPECT_EQ(Read(out), Encrypted(plain_, u"secret"));
  }
  // Two rounds with one Open and one Save dialog each.
  EXPECT_EQ(answers_.file_dialogs, 4);
  // QFileDialog can store settings and history under the user's home, so an empty home shows that
  // nothing of the kind was kept.
  EXPECT_EQ(test_support::ProgramHome().Contents(), QStringList());
}

TEST_F(RunWindowTest, TargetSpoiledAfterChoosingEndsOnTheFailurePath) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"emptied", [this](const std::string& p) { Write(p, {}); }},
      {"removed", [](const std::string& p) { QFile::remove(QString::fromStdString(p)); }},
      {"replaced by a folder",
       [](const std::string& p) {
         QFile::remove(QString::fromStdString(p));
         QDir().mkdir(QString::fromStdString(p));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears a folder left at this path, which would make Write fail. On a plain file or a missing
    // path it does nothing, and Write then truncates or creates the file.
    QDir(QString::fromStdString(P("data.bin"))).removeRecursively();
    messages_.clear();
    Ready("data.bin", plain_, "secret");
    // Comes after Ready, so the window has already accepted the target and meets the change during
    // the run.
    c.spoil(P("data.bin"));
    SaveTo(P("out.bin"));
    Press(0);
    EXPECT_EQ(messages_,
              (std::vector<Message>{{kFailure, "Lumenwick", QMessageBox::Critical, true}}));
    EXPECT_TRUE(requests_.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(P("out.bin"))));
    // Unlike a refused password, this path clears the password and keeps the target. The button is
    // then disabled until a password is typed again.
    EXPECT_EQ(form_->State().PasswordText, u"");
    EXPECT_EQ(form_->Text1()->text(), "");
    EXPECT_EQ(form_->State().TargetPath, P("data.bin"));
    EXPECT_EQ(Text2()->text(), QString::fromStdString(P("data.bin")));
    EXPECT_FALSE(form_->Command1(0)->isEnabled());
  }
}

TEST_F(RunWindowTest, CancelledSaveWritesNothingAndSaysNothing) {
  Ready("data.bin", plain_, "secret");
  QString label_at_save;
  // Read while the dialog is open, because the label is blank again once the run has ended.
  at_save_ = [&] { label_at_save = form_->Label2()->text(); };
  Press(0);  // the dialog answers empty
  ASSERT_EQ(requests_.size(), 1u);
  // The full percentage is on show when the dialog opens: the work is done before the user is
  // asked where to save.
  EXPECT_TRUE(label_at_save.startsWith("100.00 % ")) << label_at_save.toStdString();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Files(), QStringList{"data.bin"});
  EXPECT_EQ(Read(P("data.bin")), plain_);
  EXPECT_EQ(form_->State().TargetPath, P("data.bin"));
  EXPECT_EQ(form_->Text1()->text(), "secret");
  EXPECT_EQ(form_->Label2()->text(), "");
}

TEST_F(RunWindowTest, AcceptingTheProposalReplacesTheTarget) {
  Ready("data.bin", plain_, "secret");
  // Answers with the path the dialog itself proposed, which is the target.
  save_answer_ = [](const SaveDialog& r) { return r.proposed.toStdString(); };
  Press(0);
  EXPECT_EQ(Read(P("data.bin")), Encrypted(plain_, u"secret"));
  EXPECT_EQ(Files(), QStringList{"data.bin"});  // nothing left beside it
  // The dialog's own question, answered yes, then the result.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(messages_[0].text.contains("data.bin"));
  EXPECT_EQ(messages_[1].text,
            QString::fromStdString(P("data.bin")) + QString::fromUtf8(" に出力しました(20Bytes)"));
}

TEST_F(RunWindowTest, DropDuringARunChangesNothing) {
  Option(true);
  const Bytes plain = Sample(400);
  Ready("data.bin", plain, "secret");
  Write(P("other.bin"), plain_);
  // The events below hold a bare pointer to this data, so it must outlive them all.
  auto data = std::make_unique<QMimeData>();
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(P("other.bin")))});
  int passes = 0;
  AtWorkerPasses([&](int n) {
    passes = n;
    if (n != 1) return;
    // Through the window's routing, and straight at its drop handler.
    const QPoint pos = Text2()->mapTo(form_.get(), QPoint(2, 2));
    QDragEnterEvent enter(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Enter goes before drop, in the order Qt delivers them in a real drag.
    QCoreApplication::sendEvent(form_->windowHandle(), &enter);
    QDropEvent drop(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form_->windowHandle(), &drop);
    // The routed drop may be stopped before it reaches the form's handler. This one is sent to the
    // form itself, so the handler has to turn it down.
    QDropEvent direct(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form_.get(), &direct);
    EXPECT_FALSE(direct.isAccepted());

    EXPECT_EQ(form_->State().TargetPath, P("data.bin"));
    EXPECT_EQ(form_->State().PasswordText, u"secret");
    EXPECT_EQ(Text2()->text(), QString::fromStdString(P("data.bin")));
    // Still busy: no idle state came in between.
    EXPECT_EQ(form_->Text1()->text(), kWait);
    EXPECT_FALSE(form_->Text1()->isEnabled());
    EXPECT_FALSE(form_->Command1(0)->isEnabled());
    EXPECT_FALSE(form_->Command1(1)->isEnabled());
    EXPECT_FALSE(form_->findChild<QCheckBox*>("Check1")->isEnabled());
  });
  SaveTo(P("out.bin"));
  Press(0);
  // Proves that the hook ran, without which the checks inside it would have tested nothing, and
  // that the run went on after the drop.
  EXPECT_GT(passes, 1);
  EXPECT_EQ(Read(P("out.bin")), Encrypted(plain, u"secret"));
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(RunWindowTest, FirstBlockShowsItsPercent) {
  // Two bytes pad to one four-byte block, so the first block is also the last: 100 % and the full
  // bar of 1695. Forty bytes make ten blocks, and the first of them still shows 0 %, not 10 %.
  const struct {
    const char* name;
    std::size_t plain_size;
    QLocale locale;
    QString label;
    double bar;
  } cases[] = {
      {"single block", 2, QLocale::c(), "100.00 %", 1695},
      {"first of several", 40, QLocale::c(), "00.00 %", 0},
      {"comma locale", 40, QLocale(QLocale::German, QLocale::Germany), "00,00 %", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the run, so that its labels are formatted with this locale.
    QLocale::setDefault(c.locale);
    Option(true);
    Ready("data.bin", Sample(c.plain_size), "secret");
    QString first_label;
    // No bar width is negative, so if the first pass is missed the comparison below fails even
    // where 0 is expected.
    double first_bar = -1;
    AtWorkerPasses([&](int n) {
      if (n != 1) return;
      first_label = PaintedLabel();
      first_bar = form_->Shape1()->WidthTwips();
    });
    QString label_at_save;
    at_save_ = [&] { label_at_save = PaintedLabel(); };  // the completion display stays
    SaveTo(P("out.bin"));
    Press(0);
    EXPECT_EQ(first_label, c.label);
    EXPECT_EQ(first_bar, c.bar);
    // At completion the percentage keeps its point in every locale tried, while the seconds follow
    // the locale. With the German one a label may read "100.00 % 0,01 Sec". Escaping the separator
    // makes a point match just a point.
    const QString sep = c.locale.decimalPoint();
    EXPECT_TRUE(label_at_save.contains(
        QRegularExpression("^100\\.00 % \\d+" + QRegularExpression::escape(sep) + "\\d\\d Sec$")))
        << label_at_save.toStdString();
    EXPECT_EQ(Read(P("out.bin")), Encrypted(Sample(c.plain_size), u"secret"));
  }
}

// While a run works, the password box shows the wait text from its first
// character (what does not fit is cut at its end) and no text shows
// selected, though the pressed button that had the focus is disabled.
TEST_F(RunWindowTest, DuringARunNoTextIsSelectedAndTheWaitTextShowsFromItsStart) {
  for (const int index : {0, 1}) {
    SCOPED_TRACE(index);
    Option(true);
    Ready("data.bin", index == 0 ? Sample(4000) : Encrypted(Sample(4000), u"secret"), "secret");
    form_->activateWindow();
    // Counts the runs of the checks, as a hook that was not called would otherwise pass unnoticed.
    int checked = 0;
    AtWorkerPasses([&](int n) {
      if (n != 1) return;
      ++checked;
      EXPECT_EQ(form_->Text1()->text(), kWait);
      EXPECT_EQ(form_->Text1()->cursorPosition(), 0);
      // Goes through all line edits of the window, since the focus may move to another box when
      // the pressed button is disabled.
      for (QLineEdit* box : form_->findChildren<QLineEdit*>()) {
        EXPECT_FALSE(box->hasSelectedText()) << box->objectName().toStdString();
      }
    });
    Press(index);
    EXPECT_EQ(checked, 1);
  }
}

TEST_F(RunWindowTest, ThousandBlocksSetTheBarOncePerWholePercent) {
  Option(true);
  const Bytes plain = Sample(3999);  // padded to 4000 bytes: 1000 blocks
  Ready("data.bin", plain, "secret");
  std::vector<double> bars;
  std::vector<QString> labels;
  // Widths were already set before the run, so counts are taken relative to this one.
  const long sets_before = form_->Shape1()->WidthSetsForTesting();
  long sets_at_last_pass = 0;
  AtWorkerPasses([&](int) {
    // Read before PaintedLabel, whose Refresh must not influence the recorded width.
    bars.push_back(form_->Shape1()->WidthTwips());
    labels.push_back(PaintedLabel());
    sets_at_last_pass = form_->Shape1()->WidthSetsForTesting() - sets_before;
  });
  long sets_at_save = 0;
  double bar_at_save = 0;
  at_save_ = [&] {
    sets_at_save = form_->Shape1()->WidthSetsForTesting() - sets_before;
    bar_at_save = form_->Shape1()->WidthTwips();
  };
  SaveTo(P("out.bin"));
  Press(0);

  // There are 101 passes but 100 sets: the bar already stands at 0 for the first pass, and each of
  // the whole percents 1 to 100 takes one set.
  EXPECT_EQ(sets_at_last_pass, 100);
  EXPECT_EQ(sets_at_save, 101);  // and once more for the completion's full bar
  EXPECT_EQ(bar_at_save, 1695);
  // A pass at the first block and at each new whole percent, the bar in step.
  ASSERT_EQ(bars.size(), 101u);
  for (int k = 0; k <= 100; ++k) {
    // Narrowed to float because the width carries float precision. At k = 1 the value is 16.95,
    // which differs between float and double, so an exact comparison without the cast would fail.
    EXPECT_EQ(bars[k], static_cast<float>((k / 100.0) * 1695)) << k;
  }
  EXPECT_EQ(labels.front(), "00.00 %");
  EXPECT_EQ(labels.back(), "100.00 %");
  EXPECT_EQ(Read(P("out.bin")), Encrypted(plain, u"secret"));
}

TEST_F(RunWindowTest, ClosingDuringARunWritesNothingAndClosesAfterIt) {
  QGuiApplication::setQuitOnLastWindowClosed(false);  // the test program goes on
  Option(true);
  Ready("data.bin", Sample(400), "secret");
  bool open_while_running = false;
  AtWorkerPasses([&](int n) {
    if (n != 1) return;
    // During a run the request is just noted: the window stays open until the run has ended, as
    // the next line records.
    form_->close();
    open_while_running = form_->isVisible();
  });
  SaveTo(P("out.bin"));
  Press(0);
  EXPECT_TRUE(open_while_running);
  EXPECT_TRUE(form_->CloseRequested());
  // The aborted run ends before the Save dialog and without a message, and the target stays
  // chosen.
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Files(), QStringList{"data.bin"});
  EXPECT_EQ(form_->State().TargetPath, P("data.bin"));
  // The real close is queued as a call to the form. No event loop runs in the test at this point,
  // so the call is delivered by hand; before this line the window may still be visible.
  QCoreApplication::sendPostedEvents(form_.get(), QEvent::MetaCall);
  EXPECT_FALSE(form_->isVisible());
}

}  // namespace
}  // namespace lumenwick::ui
