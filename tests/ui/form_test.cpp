/*
 * Tests the main window through real widgets, key presses and drag events, and the message box on
 * its own. FormTest builds a new Form1 and a temporary folder of small files for each test, puts a
 * recording handler behind the two Command1 buttons, and lets ModalAnswers collect the messages
 * shown. A test usually writes the target and password into State(), lets Reform() show them, acts
 * on a control and then compares the widgets with State(). Tests that need a visible window or
 * window events call Load() first.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/modal_answers.h"
#include "lumenwick/ui/app_icon.h"
#include "lumenwick/ui/form1.h"
#include "lumenwick/ui/message_box.h"
#include "lumenwick/ui/rect_shape.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// QString. That is the global one unless Qt was built with a namespace of its own, which these
// macros open and close.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumenwick::ui {
namespace {

// What the password box shows while GrayForm is in force, in place of the password.
const QString kWait = QString::fromUtf8("暫くお待ちください...");
// The message for choosing an empty file, whether by drop, start-up argument or open dialog.
const QString kZeroSize = QString::fromUtf8("サイズが0のファイルです");

using Message = test_support::ShownMessage;

// GoogleTest constructs this fixture anew for each test, so the window, recorded clicks and
// messages never carry over. Within one test they do: loops over cases must reset what they
// compare.
class FormTest : public ::testing::Test {
 protected:
  // May run twice in one test, as StartUpTakesTheArgumentText does: the files are rewritten with
  // the same contents, mkdir leaves an existing folder alone, and the old window is replaced by a
  // new one.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    // canonicalPath() resolves symbolic links, so a temporary folder reached through one still
    // gives a single spelling in the path comparisons below.
    root_ = QDir(tmp_.path()).canonicalPath().toStdString();
    Write("plain.txt", "abc");
    Write("second.txt", "def");
    Write("third.txt", "ghi");
    Write("zero.bin", "");
    QDir(tmp_.path()).mkdir("folder");

    // The files come first, since nothing in the window may look for them before they exist; the
    // handler then stands in for a run, so clicks here encrypt nothing.
    form_ = std::make_unique<Form1>();
    form_->SetCommand1HandlerForTesting([this](int index) {
      clicks_.push_back(index);
      // A run owns the target: the window refuses drops while it lasts.
      drop_refused_during_click_ = !form_->DropData(Files({P("third.txt")}).get());
    });
  }

  // WriteOnly truncates, so a second call replaces the contents. The file is closed when f goes
  // out of scope. A failed ASSERT leaves only this helper, not the calling test.
  void Write(const std::string& name, const std::string& content) {
    QFile f(QString::fromStdString(P(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content.data(), qint64(content.size()));
  }
  std::string P(const std::string& name) const { return root_ + "/" + name; }

  // Looks the control up by object name at any depth, and by type: the right name on another class
  // also counts as missing. That is recorded as a failure and null is returned, so a caller can
  // stop with ASSERT_NE.
  template <typename T = QWidget>
  T* Get(const char* name) const {
    T* w = form_->findChild<T*>(name);
    if (w == nullptr) ADD_FAILURE() << "no control " << name;
    return w;
  }
  QAction* Action(const char* name) const { return Get<QAction>(name); }
  // The entry a menu has in the menu bar is an action of its own; its text and enabled state are
  // what the user sees there.
  QAction* MenuAction(const char* name) const { return Get<QMenu>(name)->menuAction(); }
  QLineEdit* Text1() const { return Get<QLineEdit>("Text1"); }
  QLineEdit* Text2() const { return Get<QLineEdit>("Text2"); }
  // isEnabled() also takes the parents into account, so this is the state the user meets. Both
  // buttons must agree, whichever way they are set.
  bool ButtonsEnabled() const {
    const bool a = Get("Command1_0")->isEnabled(), b = Get("Command1_1")->isEnabled();
    EXPECT_EQ(a, b) << "the two buttons disagree";
    return a && b;
  }

  // A target chosen and the password typed, idle.
  void Ready(const std::string& target, const QString& password) {
    // Reform() is what carries the state into the controls, so both fields are set before it. The
    // password lands in Text1 and the path in Text2.
    form_->State().TargetPath = target;
    form_->State().PasswordText = password.toStdU16String();
    form_->Reform();
  }

  // A drop through the window's own routing, at `local` in `onto` (its centre
  // when none is given). False when the window refused the drag.
  bool Drop(QWidget* onto, const QMimeData& data, QPoint local = QPoint(-1, -1)) {
    // A negative x marks the default. The point is then mapped from the control to the window,
    // because the events below go to the window and not to the control.
    if (local.x() < 0) local = onto->rect().center();
    const QPoint pos = onto->mapTo(form_.get(), local);
    // windowHandle() is null until the native window exists, so a test calls Load() before its
    // first Drop().
    QWindow* window = form_->windowHandle();
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    // The order follows a real drag: enter, then either a leave when refused or a drop when
    // accepted. Sending to the QWindow leaves it to Qt to find the widget under the pointer, so a
    // child that took drops itself would show up here.
    QCoreApplication::sendEvent(window, &enter);
    drag_refused_ = !enter.isAccepted();
    if (!enter.isAccepted()) {
      QDragLeaveEvent leave;
      QCoreApplication::sendEvent(window, &leave);
      return false;
    }
    // Copy and move are both offered, as a file manager does. Accepting a move could lead the
    // source to delete the user's file, hence the check on the chosen action.
    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "a drop must never move the file";
    return drop.isAccepted();
  }
  static std::unique_ptr<QMimeData> Files(const std::vector<std::string>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data->setUrls(urls);
    // File managers send the paths as text too, which a line edit would take.
    QStringList lines;
    for (const auto& u : urls) lines << u.toString();
    data->setText(lines.join('\n'));
    return data;
  }

  QTemporaryDir tmp_;
  // The canonical temporary folder, without a trailing slash; P() adds the separator.
  std::string root_;
  std::unique_ptr<Form1> form_;
  test_support::ModalAnswers answers_;
  // A shorthand into answers_. Members are initialised in the order declared, so this has to stay
  // below answers_.
  std::vector<Message>& messages_ = answers_.messages;
  // Indexes of the pressed Command1 buttons in order: 0 encrypts, 1 decrypts.
  std::vector<int> clicks_;
  // Set by the handler from SetUp on each click; a test that installs its own handler leaves it
  // false.
  bool drop_refused_during_click_ = false;
  bool drag_refused_ = false;  // by the last Drop: the pointer showed no copy
};

TEST_F(FormTest, ControlsSitAtTheirPlaces) {
  // Places are given in twips, 1440 to the inch, and converted with the window's own resolution.
  // At 96 dpi a pixel is 15 twips, so Command1_0 at 2280, 750 sits at 152, 50 and is 81 by 24
  // pixels.
  const Twips tw(form_->logicalDpiX());
  const struct {
    const char* name;
    const char* container;
    double left, top, width, height;
  } cases[] = {
      {"Frame1", "client", 0, -90, 5055, 660},
      {"Text1", "Frame1", 960, 210, 1935, 285},
      {"Picture1", "client", 120, 465, 4695, 240},
      {"Text2", "Picture1", 600, 15, 4080, 195},
      // Runs on to 105 twips before the buttons: "100.00 % 0.00 Sec" whole.
      {"Label2", "client", 120, 780, 2055, 180},
      {"Shape2", "client", 120, 960, 1695, 135},
      {"Command1_0", "client", 2280, 750, 1215, 360},
      {"Command1_1", "client", 3600, 750, 1215, 360},
  };
  for (const auto& c : cases) {
    QWidget* w = Get(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), c.container) << c.name;
    EXPECT_EQ(w->geometry(), tw.Rect(c.left, c.top, c.width, c.height)) << c.name;
  }
  // Labels size themselves to their captions. "Password" ends where its
  // 735 twips end, so a wider font starts it further left.
  QWidget* label1 = Get("Label1");
  EXPECT_EQ(label1->size(), label1->sizeHint());
  EXPECT_EQ(label1->y(), tw.ToPixels(255));
  // At 96 dpi the limit is 49 pixels. A caption up to that width starts at pixel 8; a wider one
  // moves left to keep its right end, but not past pixel 2.
  if (label1->width() <= tw.ToPixels(735)) {
    EXPECT_EQ(label1->x(), tw.ToPixels(120));
  } else {
    EXPECT_GE(label1->x(), tw.ToPixels(30));
    EXPECT_LT(label1->x(), tw.ToPixels(120));
  }
  QWidget* label3 = Get("Label3");
  EXPECT_EQ(label3->pos(), QPoint(tw.ToPixels(0), tw.ToPixels(15)));
  EXPECT_EQ(label3->size(), label3->sizeHint());
  // The check box is as high as its square needs, centred on its row.
  QWidget* check1 = Get("Check1");
  const QRect row = tw.Rect(3000, 255, 1935, 180);
  EXPECT_EQ(check1->parentWidget()->objectName(), "Frame1");
  EXPECT_EQ(check1->x(), row.x());
  EXPECT_GE(check1->width(), row.width());
  EXPECT_LE(check1->geometry().right(), tw.ToPixels(5055 - 30));
  // The row alone is 12 pixels high at 96 dpi, less than many styles need for the square, so the
  // larger height wins. Centring an odd difference can be off by one pixel, which the next check
  // allows.
  EXPECT_EQ(check1->height(), std::max(row.height(), check1->sizeHint().height()));
  EXPECT_LE(std::abs(check1->geometry().center().y() - row.center().y()), 1);
  EXPECT_EQ(Get("Label3")->parentWidget()->objectName(), "Picture1");
  EXPECT_EQ(Get("Label1")->parentWidget()->objectName(), "Frame1");
  EXPECT_EQ(form_->centralWidget()->size(), QSize(tw.ToPixels(5055), tw.ToPixels(1215)));
  EXPECT_EQ(Get<RectShape>("Shape2")->WidthTwips(), 1695);
  EXPECT_EQ(Get("Command1_1")->property("index").toInt(), 1);

  // Drawn on top: Picture1 over Frame1, Shape2 over Shape1 (later siblings).
  const auto siblings = form_->centralWidget()->children();
  // Qt paints siblings in the order of children(), so a higher index means drawn on top.
  EXPECT_GT(siblings.indexOf(Get("Picture1")), siblings.indexOf(Get("Frame1")));
  EXPECT_GT(siblings.indexOf(Get("Shape2")), siblings.indexOf(Get("Shape1")));
  // An invalid colour stands for a part that is not drawn: Shape1 is a filled bar without an edge,
  // Shape2 an edge without a fill, so the bar shows through the frame above it.
  EXPECT_EQ(Get<RectShape>("Shape1")->Fill(), QColor(0, 0, 192));
  EXPECT_FALSE(Get<RectShape>("Shape1")->Outline().isValid());
  EXPECT_FALSE(Get<RectShape>("Shape2")->Fill().isValid());
  EXPECT_TRUE(Get<RectShape>("Shape2")->Outline().isValid());
}

TEST_F(FormTest, WindowIsFixedTitledAndHasNoMaximizeBox) {
  form_->Load("");
  EXPECT_EQ(form_->windowTitle(), "Lumenwick");
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form_->windowIcon().isNull());
  const QImage icon = AppIconImage();
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_EQ(icon.format(), QImage::Format_Indexed8);
  EXPECT_EQ(icon.colorCount(), 16);
}

TEST_F(FormTest, TextsAndMenusAreExact) {
  const struct {
    const char* name;
    const char* text;
  } captions[] = {
      {"Label1", "Password"},   {"Label3", "Target"},     {"Check1", "進捗状況を表示する"},
      {"Command1_0", "暗号化"}, {"Command1_1", "復号化"}, {"Label2", ""},
  };
  for (const auto& c : captions) {
    QWidget* w = Get(c.name);
    // Labels, check boxes and buttons share no class with a text() method, but each has a Qt
    // property named text.
    const QVariant text = w->property("text");
    EXPECT_EQ(text.toString(), QString::fromUtf8(c.text)) << c.name;
  }
  EXPECT_EQ(Get<QGroupBox>("Frame1")->title(), "");
  EXPECT_EQ(Text1()->text(), "");
  EXPECT_EQ(Text2()->text(), "");
  EXPECT_FALSE(Text2()->hasFrame());
  EXPECT_TRUE(Text2()->isReadOnly());

  // Comparing whole lists fixes the order of the entries and also fails when an extra one appears.
  EXPECT_EQ(form_->menuBar()->actions(),
            (QList<QAction*>{MenuAction("mFile"), MenuAction("mConfig")}));
  EXPECT_EQ(Get<QMenu>("mFile")->actions(),
            (QList<QAction*>{Action("mOpen"), Action("mA"), Action("mExit")}));
  EXPECT_EQ(Get<QMenu>("mConfig")->actions(), QList<QAction*>{Action("mDebug")});
  const struct {
    QAction* action;
    const char* text;
  } menus[] = {
      {MenuAction("mFile"), "ファイル(&F)"},
      {Action("mOpen"), "開く(&O)..."},
      {Action("mExit"), "終了(&X)"},
      {MenuAction("mConfig"), "設定(&C)"},
      {Action("mDebug"), "進捗状況を表示する(&P)"},
  };
  for (const auto& m : menus) {
    EXPECT_EQ(m.action->text(), QString::fromUtf8(m.text));
    // The letter after & in a caption is a mnemonic for the open menu and does not count as a
    // shortcut; no entry may have a shortcut.
    EXPECT_TRUE(m.action->shortcut().isEmpty()) << m.text;
    EXPECT_FALSE(m.action->isChecked()) << m.text;
  }
  EXPECT_TRUE(Action("mA")->isSeparator());
  EXPECT_TRUE(Action("mDebug")->isCheckable());
}

TEST_F(FormTest, PasswordBoxMasksWithStarsAndKeepsTheText) {
  // Three characters but six bytes in UTF-8: three stars show that the mask counts characters. The
  // star itself also has to be set, as styles may mask with another sign.
  Text1()->setText(QString::fromUtf8("pä日"));
  EXPECT_EQ(Text1()->displayText(), "***");
  EXPECT_EQ(Text1()->text(), QString::fromUtf8("pä日"));
}

TEST_F(FormTest, IdleAtStart) {
  form_->Load("");
  EXPECT_TRUE(form_->isVisible());
  EXPECT_FALSE(ButtonsEnabled());
  EXPECT_FALSE(Get<QCheckBox>("Check1")->isChecked());
  EXPECT_FALSE(Action("mDebug")->isChecked());
  EXPECT_EQ(Get<QLabel>("Label2")->text(), "");
  EXPECT_EQ(Get<RectShape>("Shape1")->WidthTwips(), 0);
  EXPECT_EQ(Text1()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form_->focusWidget(), Text1());
  // The frame is compared, not the client area, so title bar and borders count when the window is
  // centred on the free part of the screen.
  EXPECT_EQ(form_->frameGeometry().center(), form_->screen()->availableGeometry().center());
}

TEST_F(FormTest, ButtonRuleFollowsTargetAndTypedText) {
  form_->Load("");
  for (bool target : {true, false}) {
    SCOPED_TRACE(target);
    Ready(target ? P("plain.txt") : "", "");
    // Two letters and two deletions take the length through 2, 1 and 0. With a target the buttons
    // are on for 2 and 1 and off for 0; without one they stay off throughout. Real key presses
    // show that the rule follows the box itself.
    QTest::keyClicks(Text1(), "ab");
    EXPECT_EQ(ButtonsEnabled(), target);
    QTest::keyClick(Text1(), Qt::Key_Backspace);
    EXPECT_EQ(ButtonsEnabled(), target);
    QTest::keyClick(Text1(), Qt::Key_Backspace);
    EXPECT_FALSE(ButtonsEnabled());
  }
}

TEST_F(FormTest, EnterPressesEncryptOnlyWhileEnabled) {
  form_->Load("");
  QApplication::setActiveWindow(form_.get());
  Ready(P("plain.txt"), "");
  // With a target but no password the encrypt button is disabled, so Enter must do nothing rather
  // than start a run.
  QTest::keyClick(Text1(), Qt::Key_Return);
  EXPECT_TRUE(clicks_.empty());
  QTest::keyClicks(Text1(), "pw");
  QTest::keyClick(Text1(), Qt::Key_Return);
  EXPECT_EQ(clicks_, std::vector<int>{0});
  EXPECT_TRUE(drop_refused_during_click_);
  // On the other button Enter presses that one.
  QTest::keyClick(Get("Command1_1"), Qt::Key_Return);
  EXPECT_EQ(clicks_, (std::vector<int>{0, 1}));
}

TEST_F(FormTest, ClickEscapingHandlerLeavesWindowIdle) {
  // An exception must not travel through Qt's event code, so the click has to catch it. The
  // emptied Label2 shows that the window was reset, and the accepted drop that it no longer counts
  // as busy.
  form_->SetCommand1HandlerForTesting([](int) { throw std::runtime_error("x"); });
  Ready(P("plain.txt"), "pw");
  Get<QLabel>("Label2")->setText("50.00 %");
  Get<QPushButton>("Command1_0")->click();
  EXPECT_EQ(Get<QLabel>("Label2")->text(), "");
  // Not left busy: drops are taken again.
  EXPECT_TRUE(form_->DropData(Files({P("second.txt")}).get()));
  EXPECT_EQ(form_->State().TargetPath, P("second.txt"));
}

TEST_F(FormTest, GrayFormThenReform) {
  form_->Load("");
  // Switched on before the run so that the last check can tell whether GrayForm or Reform touches
  // the option.
  Action("mDebug")->trigger();
  Ready(P("plain.txt"), "");
  QTest::keyClicks(Text1(), "pw");
  // Typing changes only the box. Reform() fills the box from State(), so without this line the
  // typed password would not come back after the wait text.
  form_->State().PasswordText = u"pw";
  form_->GrayForm(1);

  // The system colours as the palette gives them: button face, grey text.
  const QPalette app = QGuiApplication::palette();
  EXPECT_EQ(Text1()->palette().color(QPalette::Base),
            app.color(QPalette::Active, QPalette::Button));
  EXPECT_EQ(Text1()->palette().color(QPalette::Text),
            app.color(QPalette::Disabled, QPalette::Text));
  EXPECT_FALSE(Text1()->isEnabled());
  // Normal echo is needed here, or the wait text would appear as stars.
  EXPECT_EQ(Text1()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(Text1()->text(), kWait);
  EXPECT_EQ(Text1()->displayText(), kWait);
  EXPECT_FALSE(ButtonsEnabled());
  EXPECT_FALSE(MenuAction("mFile")->isEnabled());
  EXPECT_FALSE(MenuAction("mConfig")->isEnabled());
  EXPECT_FALSE(Get("Check1")->isEnabled());
  // These stay enabled so their text is not greyed. Frame1 could not be disabled anyway without
  // taking the controls inside it along.
  for (const char* name : {"Text2", "Picture1", "Frame1", "Label1", "Label2", "Label3"})
    EXPECT_TRUE(Get(name)->isEnabled()) << name;
  EXPECT_TRUE(form_->isEnabled());

  // Leaves traces of a finished run, a partly filled bar and a result line, for Reform() to
  // remove.
  Get<RectShape>("Shape1")->SetWidthTwips(800);
  Get<QLabel>("Label2")->setText("100.00 % 1.50 Sec");
  form_->Reform();
  // Window and window text again.
  EXPECT_EQ(Text1()->palette().color(QPalette::Base), app.color(QPalette::Active, QPalette::Base));
  EXPECT_EQ(Text1()->palette().color(QPalette::Text), app.color(QPalette::Active, QPalette::Text));
  EXPECT_TRUE(Text1()->isEnabled());
  EXPECT_EQ(Text1()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Text1()->text(), "pw");
  EXPECT_EQ(Get<QLabel>("Label2")->text(), "");
  EXPECT_EQ(Get<RectShape>("Shape1")->WidthTwips(), 0);
  EXPECT_EQ(Text2()->text().toStdString(), P("plain.txt"));
  EXPECT_EQ(Text2()->toolTip().toStdString(), P("plain.txt"));
  EXPECT_TRUE(ButtonsEnabled());
  EXPECT_TRUE(MenuAction("mFile")->isEnabled());
  EXPECT_TRUE(MenuAction("mConfig")->isEnabled());
  EXPECT_TRUE(Get("Check1")->isEnabled());
  EXPECT_TRUE(Action("mDebug")->isChecked()) << "the states leave the option alone";
}

TEST_F(FormTest, GrayFormFailsWhenThePressedButtonCannotTakeFocus) {
  form_->Load("");
  // GrayForm gives the focus to the button whose index it gets, and a disabled button cannot take
  // it. The buttons have to be enabled before the call.
  EXPECT_THROW(form_->GrayForm(0), std::logic_error);  // no target: the buttons stay off
}

TEST_F(FormTest, ReformAfterTheRunsEnds) {
  // A failed run keeps the target and drops the password; a written one drops the target and keeps
  // the password. One of the two is missing either way, so the buttons end up off in both cases.
  const struct {
    const char* ending;
    std::string target;
    std::u16string password;
    QString box, line;
  } cases[] = {
      {"failed", P("plain.txt"), u"", "", QString::fromStdString(P("plain.txt"))},
      {"written", "", u"pw", "pw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    Ready(P("plain.txt"), "pw");
    form_->GrayForm(0);
    form_->State().TargetPath = c.target;
    form_->State().PasswordText = c.password;
    form_->Reform();
    EXPECT_EQ(Text1()->text(), c.box);
    EXPECT_EQ(Text2()->text(), c.line);
    EXPECT_EQ(Text2()->toolTip(), c.line);
    EXPECT_FALSE(ButtonsEnabled());
  }
}

TEST_F(FormTest, CheckBoxAndMenuItemMirrorEachOther) {
  auto* check = Get<QCheckBox>("Check1");
  QAction* item = Action("mDebug");
  const struct {
    bool by_menu;
    bool expected;
  } steps[] = {{false, true}, {false, false}, {true, true},
               {true, false}, {false, true},  {true, false}};
  // Each step toggles from one side and reads both. The last pair switches on by the box and off
  // by the menu, which fails if either side keeps a state of its own or a change bounces back.
  for (const auto& s : steps) {
    if (s.by_menu) {
      item->trigger();
    } else {
      check->click();
    }
    EXPECT_EQ(item->isChecked(), s.expected);
    EXPECT_EQ(check->isChecked(), s.expected);
  }
}

TEST_F(FormTest, TabVisitsTheControlsInOrder) {
  QWidget* start = Get("Command1_0");
  QStringList order;
  QWidget* w = start;
  // The focus chain is a ring through all widgets, including those Tab skips and those in other
  // windows such as menus, hence the filter. Starting at Command1_0 makes it the first name, and
  // meeting it again ends the walk.
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->window() == form_.get()) order << w->objectName();
    w = w->nextInFocusChain();
  } while (w != start);
  EXPECT_EQ(order, (QStringList{"Command1_0", "Command1_1", "Text1", "Text2", "Check1"}));
}

TEST_F(FormTest, PasswordBoxSelectsAllOnFocus) {
  form_->Load("");
  QApplication::setActiveWindow(form_.get());
  Text1()->setText("secret");
  Text1()->deselect();
  // The focus has to be elsewhere first, otherwise setFocus() on the box changes nothing and no
  // focus event arrives.
  Get("Check1")->setFocus();
  Text1()->setFocus(Qt::MouseFocusReason);  // Qt itself would select only on Tab
  EXPECT_EQ(Text1()->selectionStart(), 0);
  EXPECT_EQ(Text1()->selectionLength(), 6);
}

TEST_F(FormTest, NoControlTakesDropsItself) {
  EXPECT_TRUE(form_->acceptDrops());
  // Qt offers a drag to the innermost widget that accepts drops. A line edit that did would insert
  // the path as text, into the password box for example.
  for (QWidget* w : form_->findChildren<QWidget*>())
    EXPECT_FALSE(w->acceptDrops()) << w->objectName().toStdString();
}

TEST_F(FormTest, DropOnAnyControlTakesTheFile) {
  form_->Load("");
  const auto data = Files({P("plain.txt")});
  QWidget* client = form_->centralWidget();
  // The hit column names the widget childAt() finds under the point. Shape2 gives client because
  // the lookup passes through it. At 96 dpi the client point 330, 60 lies right of Command1_1,
  // which ends at 321, and inside the client's width of 337.
  const struct {
    const char* name;
    QPoint local;  // (-1, -1): the centre
    const char* hit;
  } cases[] = {
      {"client", {330, 60}, "client"},        {"Frame1", {2, 10}, "Frame1"},
      {"Picture1", {0, 0}, "Picture1"},       {"Label1", {-1, -1}, "Label1"},
      {"Text1", {-1, -1}, "Text1"},           {"Check1", {-1, -1}, "Check1"},
      {"Label3", {-1, -1}, "Label3"},         {"Text2", {-1, -1}, "Text2"},
      {"Label2", {-1, -1}, "Label2"},         {"Command1_0", {-1, -1}, "Command1_0"},
      {"Command1_1", {-1, -1}, "Command1_1"}, {"Shape2", {-1, -1}, "client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* onto = Get(c.name);
    QPoint local = c.local.x() < 0 ? onto->rect().center() : c.local;
    // Text2 covers nearly all of Picture1. At 96 dpi it spans pixels 40 to 311 of 313, so the last
    // column, 312, is free at mid-height.
    if (onto->objectName() == "Picture1") local = {onto->width() - 1, onto->height() / 2};
    const QPoint at = onto->mapTo(client, local);
    EXPECT_EQ(client->childAt(at) ? client->childAt(at)->objectName() : "client", c.hit);
    // Clearing the target before each drop proves that this drop set it, not the one before.
    form_->State().TargetPath.clear();
    Text1()->setText("pw");
    EXPECT_TRUE(Drop(onto, *data, local));
    EXPECT_EQ(form_->State().TargetPath, P("plain.txt"));
    EXPECT_EQ(Text1()->text(), "pw") << "the password box took the drop as text";
  }
}

TEST_F(FormTest, DropsChooseOrClearTheTarget) {
  form_->Load("");
  auto text_only = std::make_unique<QMimeData>();
  text_only->setText(QString::fromStdString(P("plain.txt")));
  auto web_link = std::make_unique<QMimeData>();
  web_link->setUrls({QUrl("https://example.com/plain.txt")});
  // The last field is true here, with the window already up; the start-up test expects false for
  // the same message shown before the window.
  const Message zero{kZeroSize, "Quarrendel", QMessageBox::NoIcon, true};
  const struct {
    const char* what;
    std::unique_ptr<QMimeData> data;
    bool busy;
    // Taken means that the drop was accepted, not that a target came of it: a folder, a missing
    // file and an empty file are taken and clear the target. A refused drop leaves second.txt in
    // place. Of several files the first in the list counts, here third.txt.
    bool taken;
    std::string target;
    std::vector<Message> messages;
  } cases[] = {
      {"one file", Files({P("plain.txt")}), false, true, P("plain.txt"), {}},
      {"three files",
       Files({P("third.txt"), P("plain.txt"), P("second.txt")}),
       false,
       true,
       P("third.txt"),
       {}},
      {"folder", Files({P("folder")}), false, true, "", {}},
      {"missing", Files({P("missing.txt")}), false, true, "", {}},
      {"zero size", Files({P("zero.bin")}), false, true, "", {zero}},
      {"text only", std::move(text_only), false, false, P("second.txt"), {}},
      {"web link", std::move(web_link), false, false, P("second.txt"), {}},
      {"while busy", Files({P("plain.txt")}), true, false, P("second.txt"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    Ready(P("second.txt"), "");
    Text1()->setText("new");                   // typed, not yet copied
    Get<QLabel>("Label2")->setText("marker");  // Reform clears it
    const auto drop = [&] {
      EXPECT_EQ(Drop(form_->centralWidget(), *c.data, {330, 60}), c.taken);
      if (c.busy) {
        EXPECT_TRUE(drag_refused_) << "a run in progress refuses the drag itself";
      }
      // Calls past the window's routing. While busy, DropData itself must refuse a good file; when
      // idle it must refuse null data.
      EXPECT_FALSE(form_->DropData(c.busy ? c.data.get() : nullptr));
    };
    if (c.busy) {
      // During a click of Command1, as during a run.
      form_->SetCommand1HandlerForTesting([&](int) { drop(); });
      // The click works because Ready() and the typed text have enabled the button. A handler that
      // returns normally resets nothing, so marker and the empty PasswordText are still there
      // afterwards.
      Get<QPushButton>("Command1_0")->click();
    } else {
      drop();
    }

    EXPECT_EQ(form_->State().TargetPath, c.target);
    // A taken drop copies the typed password into State() before the controls are refreshed, which
    // is why new survives in Text1. A refused one leaves the empty password from Ready().
    EXPECT_EQ(form_->State().PasswordText, c.taken ? u"new" : u"");
    EXPECT_EQ(Get<QLabel>("Label2")->text(), c.taken ? "" : "marker");
    EXPECT_EQ(Text2()->text().toStdString(), c.taken ? c.target : P("second.txt"));
    EXPECT_EQ(Text1()->text(), "new");
    EXPECT_EQ(ButtonsEnabled(), !form_->State().TargetPath.empty());
    EXPECT_EQ(messages_, c.messages);
  }
}

TEST_F(FormTest, StartUpTakesTheArgumentText) {
  const Message zero_before_window{kZeroSize, "Quarrendel", QMessageBox::NoIcon, false};
  const struct {
    // The whole argument text is taken as one path. Quotation marks are not stripped, so the
    // quoted row names a file that does not exist and ends without a target.
    const char* what;
    std::string argument;
    std::string target;
    std::vector<Message> messages;
  } cases[] = {
      {"target", P("plain.txt"), P("plain.txt"), {}},
      {"zero size", P("zero.bin"), "", {zero_before_window}},
      {"missing", P("missing.txt"), "", {}},
      {"quoted", '"' + P("plain.txt") + '"', "", {}},
      {"none", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Load() is tested as a first start, so each row needs a window that has not been loaded. The
    // message list outlives this call and is cleared at the end of the loop.
    SetUp();
    form_->Load(c.argument);
    EXPECT_EQ(form_->State().TargetPath, c.target);
    EXPECT_EQ(Text2()->text().toStdString(), c.target);
    EXPECT_EQ(messages_, c.messages);
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->focusWidget(), Text1());
    EXPECT_EQ(Text1()->text(), "");
    EXPECT_FALSE(ButtonsEnabled());
    messages_.clear();
  }
}

TEST_F(FormTest, ArgumentsJoinWithSingleSpaces) {
  // An unquoted path with a space reaches the program as two arguments; joining them gives back
  // /tmp/my file.txt. The program name in argv[0] is left out, so a count of 1 gives an empty
  // text.
  const char* argv[] = {"lumenwick", "/tmp/my", "file.txt", "x"};
  EXPECT_EQ(JoinArguments(4, argv), "/tmp/my file.txt x");
  EXPECT_EQ(JoinArguments(1, argv), "");
}

TEST_F(FormTest, OpenCommandTakesThePickedFile) {
  QString answer;
  std::vector<QFileDialog*> dialogs;
  // Called for each file dialog the window opens. It has to close the dialog by picking or
  // rejecting, or the modal call would not return. The settings are checked on the first one only.
  answers_.file_dialog = [&](QFileDialog& d) {
    if (dialogs.empty()) {
      EXPECT_EQ(d.parentWidget(), form_.get());
      EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
      EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
      EXPECT_EQ(d.nameFilters(), QStringList{"All file (*.*) (*)"});
    }
    dialogs.push_back(&d);
    if (answer.isEmpty()) {
      d.reject();
    } else {
      test_support::ModalAnswers::Pick(answer)(d);
    }
  };
  form_->Load("");
  // The rows build on each other: cancelling keeps the target picked in the row before, and the
  // message count runs on over the whole table.
  const struct {
    const char* what;
    std::string picked;
    std::string target;
    size_t messages;
  } cases[] = {
      {"picked", P("plain.txt"), P("plain.txt"), 0},
      {"cancelled", "", P("plain.txt"), 0},
      {"zero size", P("zero.bin"), "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer = QString::fromStdString(c.picked);
    Text1()->setText("pw");
    Action("mOpen")->trigger();
    EXPECT_EQ(form_->State().TargetPath, c.target);
    EXPECT_EQ(Text2()->text().toStdString(), c.target);
    EXPECT_EQ(Text2()->toolTip().toStdString(), c.target);
    EXPECT_EQ(messages_.size(), c.messages);
    EXPECT_EQ(Text1()->text(), "pw");
    EXPECT_EQ(ButtonsEnabled(), !c.target.empty());
  }
  // One dialog for each trigger, so a cancelled or failed choice does not ask again.
  EXPECT_EQ(dialogs.size(), 3u);
}

TEST_F(FormTest, ExitAndCloseBoxEndTheWindowButNotARun) {
  form_->Load("");
  Action("mExit")->trigger();
  EXPECT_FALSE(form_->isVisible());

  form_->Load("");
  Ready(P("plain.txt"), "pw");
  form_->SetCommand1HandlerForTesting([&](int) {
    // Closing during a run is only noted: the window stays and CloseRequested() turns true. The
    // handler is still on the stack here, so the window has to wait for it to return.
    form_->close();
    EXPECT_TRUE(form_->isVisible()) << "the window must outlive the run";
    EXPECT_TRUE(form_->CloseRequested());
  });
  Get<QPushButton>("Command1_0")->click();
  // Lets events left over from the click run before the window is expected to be gone.
  QCoreApplication::processEvents();
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(FormTest, TextsFitTheirControls) {
  form_->Load("");
  // contentsRect() leaves out frame and margins, so this compares the text with the room it really
  // has.
  const auto fits = [](QWidget* w, const QString& text) {
    return w->fontMetrics().horizontalAdvance(text) <= w->contentsRect().width();
  };
  auto* label2 = Get<QLabel>("Label2");
  for (const char* text : {"100.00 % 0.00 Sec", "100.00 % 999.99 Sec"})
    EXPECT_TRUE(fits(label2, text)) << text;
  // "Password" keeps clear of its box.
  EXPECT_LT(Get("Label1")->geometry().right(), Text1()->geometry().left());
  auto* check1 = Get<QCheckBox>("Check1");
  EXPECT_GE(check1->height(), check1->sizeHint().height());
  EXPECT_GE(check1->width(), check1->sizeHint().width());
}

TEST_F(FormTest, AssistiveTechnologyReadsNamesAndTheBar) {
  form_->Load("");
  const auto name = [this](const char* control) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Get(control));
    // The placeholder turns a control without an accessible interface into a readable mismatch
    // instead of a null access.
    return a ? a->text(QAccessible::Name) : QString("(none)");
  };
  const struct {
    const char* control;
    const char* name;
  } cases[] = {
      {"Text1", "Password"},    {"Text2", "Target"},      {"Check1", "進捗状況を表示する"},
      {"Command1_0", "暗号化"}, {"Command1_1", "復号化"},
  };
  for (const auto& c : cases) EXPECT_EQ(name(c.control), QString::fromUtf8(c.name)) << c.control;

  // The frame, Shape2, speaks for the whole bar, while the value it reports comes from the width
  // of Shape1.
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Get("Shape2"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  QAccessibleValueInterface* value = bar->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);
  auto* shape1 = Get<RectShape>("Shape1");
  // The full width is 1695 twips, so one percent is 16.95: 45 percent is 762.75 twips and must be
  // read as 45.
  for (auto [width, percent] :
       {std::pair{0.0, 0}, std::pair{16.95 * 45, 45}, std::pair{1695.0, 100}}) {
    shape1->SetWidthTwips(width);
    EXPECT_EQ(value->currentValue().toInt(), percent) << width;
  }
  // The bar is one control: the application's tree reaches it from the window.
  QAccessibleInterface* client = QAccessible::queryAccessibleInterface(form_->centralWidget());
  ASSERT_NE(client, nullptr);
  // indexOfChild() gives -1 for an interface that is not a child.
  EXPECT_GE(client->indexOfChild(bar), 0);
}

TEST(MessageBoxTest, IsModalAboveTheWindowWithOkOnly) {
  QWidget owner;
  owner.show();
  const struct {
    QMessageBox::Icon icon;
    const char* title;
  } cases[] = {{QMessageBox::NoIcon, "Quarrendel"}, {QMessageBox::Critical, "Lumenwick"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The checks sit in a timer callback and would be skipped silently if no box appeared; this
    // flag makes that a failure.
    bool seen = false;
    // Runs inside the box's own event loop, once it is open.
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->isVisible()) continue;
        seen = true;
        EXPECT_EQ(box->text(), kZeroSize);
        EXPECT_EQ(box->windowTitle(), c.title);
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(box->parentWidget(), &owner);
        box->accept();
      }
    });
    ShowMessageBox(&owner, kZeroSize, c.title, c.icon);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace lumenwick::ui
