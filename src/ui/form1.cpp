#include "lumenwick/ui/form1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "lumenwick/fileaccess/dialogs.h"
#include "lumenwick/fileaccess/paths.h"
#include "lumenwick/ui/app_icon.h"
#include "lumenwick/ui/cipher_run.h"
#include "lumenwick/ui/message_box.h"
#include "lumenwick/ui/rect_shape.h"
#include "lumenwick/ui/run_support.h"

namespace lumenwick::ui {
namespace {

// The password box masks with "*" rather than the style's own bullet.
class StarMaskStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// Selects its whole text whenever it gets the focus, so typing replaces it.
class PasswordBox : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    selectAll();
  }
};

QString FromNative(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

std::string JoinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

QColor SystemColour(SystemColourIndex index) {
  const QPalette p = QGuiApplication::palette();
  switch (index) {
    case kColorWindow:
      return p.color(QPalette::Active, QPalette::Base);
    case kColorWindowText:
      return p.color(QPalette::Active, QPalette::Text);
    case kColorBtnFace:
      return p.color(QPalette::Active, QPalette::Button);
    case kColorGrayText:
      return p.color(QPalette::Disabled, QPalette::Text);
  }
  return {};
}

Form1::Form1(QWidget* parent) : QMainWindow(parent), twips_(logicalDpiX()) {
  setObjectName("Form1");
  setWindowTitle("Lumenwick");
  setWindowIcon(AppIcon());
  // Single border: minimize and close boxes, no maximize box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The layout is drawn for a 9 point user-interface font.
  QFont f = font();
  f.setPointSize(9);
  setFont(f);

  BuildControls();
  BuildMenus();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  run_support_ = std::make_unique<RunSupport>(*this);
  logic_.ButtonRule();

  // Every drop goes to this window's handler; no control takes one itself.
  setAcceptDrops(true);
  for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
}

Form1::~Form1() = default;

void Form1::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(twips_.ToPixels(5055), twips_.ToPixels(1215));
  setCentralWidget(client);

  frame1_ = new QGroupBox(client);
  frame1_->setObjectName("Frame1");
  frame1_->setGeometry(twips_.Rect(0, -90, 5055, 660));

  label1_ = new QLabel("Password", frame1_);
  label1_->setObjectName("Label1");
  label1_->adjustSize();
  // The caption was drawn to end 105 twips before the box. A wider font
  // (DejaVu Sans) keeps that end and starts the caption further left.
  label1_->move(std::max(twips_.ToPixels(30),
                         std::min(twips_.ToPixels(120), twips_.ToPixels(855) - label1_->width())),
                twips_.ToPixels(255));

  text1_ = new PasswordBox(frame1_);
  text1_->setObjectName("Text1");
  text1_->setGeometry(twips_.Rect(960, 210, 1935, 285));
  auto* star = new StarMaskStyle;
  star->setParent(text1_);
  text1_->setStyle(star);
  text1_->setEchoMode(QLineEdit::Password);
  label1_->setBuddy(text1_);  // its accessible name and label

  check1_ = new QCheckBox(QString::fromUtf8("進捗状況を表示する"), frame1_);
  check1_->setObjectName("Check1");
  // 180 twips (12 pixels) cut the style's square: the box is as high as it
  // needs to be, centred on the row the table gives it, and as wide as its
  // caption needs, up to 30 twips before the window's edge.
  {
    const QRect row = twips_.Rect(3000, 255, 1935, 180);
    const QSize needs = check1_->sizeHint();
    const int height = std::max(row.height(), needs.height());
    const int width = std::clamp(needs.width(), row.width(),
                                 std::max(row.width(), twips_.ToPixels(5055 - 30) - row.left()));
    check1_->setGeometry(row.left(), row.center().y() - (height - 1) / 2, width, height);
  }

  // Over the lower edge of Frame1, so created after it.
  picture1_ = new QWidget(client);
  picture1_->setObjectName("Picture1");
  picture1_->setGeometry(twips_.Rect(120, 465, 4695, 240));
  picture1_->setAutoFillBackground(true);

  label3_ = new QLabel("Target", picture1_);
  label3_->setObjectName("Label3");
  label3_->move(twips_.ToPixels(0), twips_.ToPixels(15));
  label3_->adjustSize();

  text2_ = new QLineEdit(picture1_);
  text2_->setObjectName("Text2");
  text2_->setGeometry(twips_.Rect(600, 15, 4080, 195));
  text2_->setFrame(false);
  text2_->setReadOnly(true);
  label3_->setBuddy(text2_);

  label2_ = new QLabel(client);
  label2_->setObjectName("Label2");
  // 1455 twips cut "100.00 % 0.00 Sec" to "100.00 % 0.00 S": the label runs
  // on to 105 twips before the buttons, over nothing.
  label2_->setGeometry(twips_.Rect(120, 780, 2280 - 105 - 120, 180));

  shape1_ = new RectShape(twips_, client);
  shape1_->setObjectName("Shape1");
  shape1_->SetFill(QColor(0, 0, 192));
  shape1_->SetPlace(120, 960, 0, 135);  // the filled part of the bar, none when idle

  shape2_ = new RectShape(twips_, client);  // over Shape1
  shape2_->setObjectName("Shape2");
  shape2_->SetOutline(QColor(Qt::black));
  shape2_->SetPlace(120, 960, 1695, 135);
  shape2_->SetFilledPart(shape1_);

  const char* captions[2] = {"暗号化", "復号化"};
  const double lefts[2] = {2280, 3600};
  for (int i = 0; i < 2; ++i) {
    auto* b = new QPushButton(QString::fromUtf8(captions[i]), client);
    b->setObjectName(QStringLiteral("Command1_%1").arg(i));
    b->setProperty("index", i);
    b->setGeometry(twips_.Rect(lefts[i], 750, 1215, 360));
    // Enter presses the focused button; elsewhere it presses the default one.
    b->setAutoDefault(true);
    connect(b, &QPushButton::clicked, this,
            [this, i] { logic_.Command1Click(i, [this](int index) { Command1_Click(index); }); });
    command1_[static_cast<size_t>(i)] = b;
  }
  command1_[0]->setDefault(true);

  // The user's typing; the program's own settings make their calls themselves.
  connect(text1_, &QLineEdit::textChanged, this, [this] { logic_.ButtonRule(); });
  connect(check1_, &QCheckBox::toggled, this, [this] { logic_.Check1Click(); });

  setTabOrder(command1_[0], command1_[1]);
  setTabOrder(command1_[1], text1_);
  setTabOrder(text1_, text2_);
  setTabOrder(text2_, check1_);
}

void Form1::BuildMenus() {
  m_file_ = menuBar()->addMenu(QString::fromUtf8("ファイル(&F)"));
  m_file_->setObjectName("mFile");
  m_open_ = m_file_->addAction(QString::fromUtf8("開く(&O)..."));
  m_open_->setObjectName("mOpen");
  m_file_->addSeparator()->setObjectName("mA");
  m_exit_ = m_file_->addAction(QString::fromUtf8("終了(&X)"));
  m_exit_->setObjectName("mExit");

  m_config_ = menuBar()->addMenu(QString::fromUtf8("設定(&C)"));
  m_config_->setObjectName("mConfig");
  m_debug_ = m_config_->addAction(QString::fromUtf8("進捗状況を表示する(&P)"));
  m_debug_->setObjectName("mDebug");
  m_debug_->setCheckable(true);

  connect(m_open_, &QAction::triggered, this, [this] { logic_.OpenCommand(); });
  connect(m_exit_, &QAction::triggered, this, [this] { close(); });
  connect(m_debug_, &QAction::triggered, this, [this](bool on) {
    // The action has toggled itself already; the click's rule starts from
    // the state before it.
    SetMDebugChecked(!on);
    logic_.MDebugClick();
  });
}

void Form1::CentreOnScreen() {
  ensurePolished();
  adjustSize();
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

bool Form1::DropData(const QMimeData* data) {
  std::vector<std::string> files;
  if (data != nullptr && data->hasUrls()) {
    const QList<QUrl> urls = data->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile())
      files.push_back(QFile::encodeName(urls.front().toLocalFile()).toStdString());
  }
  return logic_.Drop(files);
}

void Form1::Command1_Click(int index) {
  if (command1_handler_) {
    command1_handler_(index);
    return;
  }
  RunCipher(index, logic_, *this);
}

void Form1::ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon) {
  ShowMessageBox(this, text, title, icon);
}

void Form1::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took presses the default button while it is enabled.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (command1_[0]->isEnabled()) command1_[0]->click();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
  // A run in progress reads this window and its fields until it ends: the
  // window closes once the run is over.
  if (!logic_.AskClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

namespace {

// A file is taken as a copy or a link, never a move, so no source deletes it.
void AcceptAsCopy(QDropEvent* event) {
  if (event->possibleActions() & Qt::CopyAction) {
    event->setDropAction(Qt::CopyAction);
  } else if (event->possibleActions() & Qt::LinkAction) {
    event->setDropAction(Qt::LinkAction);
  } else {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace

void Form1::AnswerDrag(QDragMoveEvent* event) const {
  if (logic_.Busy() || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  AcceptAsCopy(event);
}

void Form1::dragEnterEvent(QDragEnterEvent* event) { AnswerDrag(event); }

void Form1::dragMoveEvent(QDragMoveEvent* event) { AnswerDrag(event); }

void Form1::dropEvent(QDropEvent* event) {
  if (DropData(event->mimeData())) {
    AcceptAsCopy(event);
  } else {
    event->ignore();
  }
}

// FormView: one control property each.

namespace {

void SetColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
  QPalette p = w->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setColor(group, role, colour);
  w->setPalette(p);
}

}  // namespace

void Form1::SetText1BackColour(SystemColourIndex index) {
  SetColour(text1_, QPalette::Base, SystemColour(index));
}
void Form1::SetText1ForeColour(SystemColourIndex index) {
  SetColour(text1_, QPalette::Text, SystemColour(index));
}
void Form1::SetText1Enabled(bool on) { text1_->setEnabled(on); }
void Form1::SetText1Masked(bool masked) {
  text1_->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}
void Form1::SetText1Text(const std::u16string& text) {
  const QSignalBlocker quiet(text1_);
  text1_->setText(QString::fromStdU16String(text));
  // A text nobody can edit (the wait text) shows from its first character,
  // cut at its end; setText alone scrolls to the end.
  if (!text1_->isEnabled()) text1_->setCursorPosition(0);
}
std::u16string Form1::Text1Text() { return text1_->text().toStdU16String(); }
void Form1::FocusText1() { text1_->setFocus(Qt::OtherFocusReason); }
void Form1::SetText2Text(const std::string& path) {
  text2_->setText(FromNative(path));
  text2_->setCursorPosition(0);  // a long path shows from its start
}
void Form1::SetText2ToolTip(const std::string& path) { text2_->setToolTip(FromNative(path)); }
void Form1::SetLabel2Text(const std::u16string& text) {
  label2_->setText(QString::fromStdU16String(text));
}
void Form1::SetShape1Width(float twips) { run_support_->SetBarWidth(twips); }
double Form1::Shape2Width() { return shape2_->WidthTwips(); }
void Form1::SetCommand1Enabled(int index, bool on) {
  const bool had_focus = Command1(index)->hasFocus();
  Command1(index)->setEnabled(on);
  // Qt hands a disabled button's focus on along the tab chain, and a line it
  // reaches that way selects its whole text: show it unselected, from its start.
  if (had_focus && !on) {
    if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
      line->setCursorPosition(0);
    }
  }
}
bool Form1::Command1Enabled(int index) { return Command1(index)->isEnabled(); }
void Form1::FocusCommand1(int index) { Command1(index)->setFocus(Qt::OtherFocusReason); }
void Form1::SetMenuEnabled(MenuId menu, bool on) {
  (menu == MenuId::kFile ? m_file_ : m_config_)->menuAction()->setEnabled(on);
}
void Form1::SetCheck1Enabled(bool on) { check1_->setEnabled(on); }
void Form1::SetCheck1Checked(bool on) {
  const QSignalBlocker quiet(check1_);
  check1_->setChecked(on);
}
bool Form1::Check1Checked() { return check1_->isChecked(); }
void Form1::SetMDebugChecked(bool on) { m_debug_->setChecked(on); }
bool Form1::MDebugChecked() { return m_debug_->isChecked(); }
void Form1::PumpEvents() {
  if (run_support_->OnWindowThread()) {
    QCoreApplication::processEvents();
  } else {
    run_support_->WorkerPass();
  }
}
void Form1::ShowCentred() {
  CentreOnScreen();
  show();
  CentreOnScreen();  // again with the frame the window got
  activateWindow();
}
void Form1::CloseWindow() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }
void Form1::ShowMessage(const std::u16string& text, const std::u16string& title, MessageIcon icon) {
  QMessageBox::Icon box = QMessageBox::NoIcon;
  switch (icon) {
    case MessageIcon::kInformation:
      box = QMessageBox::Information;
      break;
    case MessageIcon::kExclamation:
      box = QMessageBox::Warning;
      break;
    case MessageIcon::kStop:
      box = QMessageBox::Critical;
      break;
    case MessageIcon::kNone:
      break;
  }
  ShowMessage(QString::fromStdU16String(text), QString::fromStdU16String(title), box);
}
std::string Form1::AskOpenPath(const char* filter, std::uint32_t flags) {
  return fileaccess::CmDlg_fOpen(this, filter, flags);
}
std::string Form1::AskSavePath(const char* filter, std::uint32_t flags, const std::string& folder,
                               const std::string& name) {
  return fileaccess::CmDlg_fSave(this, filter, flags, folder, name);
}
bool Form1::FileExists(const std::string& path) { return fileaccess::FileExists(path); }
std::string Form1::GetLpath(const std::string& path) { return fileaccess::GetLpath(path); }
std::uint64_t Form1::FileSize(const std::string& path) {
  return std::filesystem::file_size(std::filesystem::path(path));
}
char16_t Form1::DecimalSeparator() { return LocaleDecimalSeparator(); }
void Form1::AttachProgress(const ProgressFeed* feed) { run_support_->AttachProgress(feed); }
void Form1::RunBeside(const std::function<void()>& work) { run_support_->RunBeside(work); }

}  // namespace lumenwick::ui
