#pragma once
// The program's only window: password box, target line, the two command
// buttons, the progress text and bar, and the File and Settings menus.
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "lumenwick/fileaccess/dialogs.h"
#include "lumenwick/ui/form_logic.h"
#include "lumenwick/ui/twips.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;

namespace lumenwick::ui {

class RunSupport;
class RectShape;

// The argument text of start-up: the program's arguments (argv[1] on) joined
// by single spaces, so a path with blanks arrives whole.
std::string JoinArguments(int argc, const char* const* argv);

// The system colour by its index, taken from the application's palette.
QColor SystemColour(SystemColourIndex index);

// The Qt form of the window: its controls behind FormView; the sequences
// are FormLogic's.
class Form1 : public QMainWindow, private FormView {
  Q_OBJECT

 public:
  // Created hidden, with every control in its start state.
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Start-up: the argument text (when not empty) as a dropped path, the idle
  // state, then shown centred with the focus in the password box.
  void Load(const std::string& argument_text) { logic_.Load(argument_text); }

  // Busy state for a run of Command1(lparam). Throws when the pressed button
  // cannot take the focus.
  void GrayForm(int lparam) { logic_.GrayForm(lparam); }
  // Idle state, rebuilt from the form state fields.
  void Reform() { logic_.Reform(); }

  // A path that was dropped or named at start-up becomes the target.
  void DropFile(const std::string& File) { logic_.DropFile(File); }
  // Refuses a target of size 0 with its message. Throws when the size cannot
  // be read.
  void Is0() { logic_.Is0(); }
  // A drop's data: its first file goes to DropFile. False (and nothing
  // changes) when it carries no file or the window is busy.
  bool DropData(const QMimeData* data);

  // Tests only: runs `handler` in place of the cipher run when Command1 is
  // clicked (while the window is busy, as a run would be).
  void SetCommand1HandlerForTesting(std::function<void(int)> handler) {
    command1_handler_ = std::move(handler);
  }

  FormState& State() { return logic_.State(); }

  // The user asked to close the window during a run; it closes when the run
  // ends. Read by the run's worker at every block.
  bool CloseRequested() const { return logic_.CloseRequested(); }

  // The run's work beside the event loop and its progress display.
  RunSupport& Support() const { return *run_support_; }

  // Every message of the window goes through here (OK only, modal).
  void ShowMessage(const QString& text, const QString& title, QMessageBox::Icon icon);

  QLineEdit* Text1() const { return text1_; }
  QLabel* Label2() const { return label2_; }
  RectShape* Shape1() const { return shape1_; }
  RectShape* Shape2() const { return shape2_; }
  QPushButton* Command1(int index) const { return command1_.at(static_cast<size_t>(index)); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  // The click of Command1(index), made while the window is busy.
  void Command1_Click(int index);
  void AnswerDrag(QDragMoveEvent* event) const;
  void CentreOnScreen();

  // FormView
  void SetText1BackColour(SystemColourIndex index) override;
  void SetText1ForeColour(SystemColourIndex index) override;
  void SetText1Enabled(bool on) override;
  void SetText1Masked(bool masked) override;
  void SetText1Text(const std::u16string& text) override;
  std::u16string Text1Text() override;
  void FocusText1() override;
  void SetText2Text(const std::string& path) override;
  void SetText2ToolTip(const std::string& path) override;
  void SetLabel2Text(const std::u16string& text) override;
  void SetShape1Width(float twips) override;
  double Shape2Width() override;
  void SetCommand1Enabled(int index, bool on) override;
  bool Command1Enabled(int index) override;
  void FocusCommand1(int index) override;
  void SetMenuEnabled(MenuId menu, bool on) override;
  void SetCheck1Enabled(bool on) override;
  void SetCheck1Checked(bool on) override;
  bool Check1Checked() override;
  void SetMDebugChecked(bool on) override;
  bool MDebugChecked() override;
  void PumpEvents() override;
  void ShowCentred() override;
  void CloseWindow() override;
  void ShowMessage(const std::u16string& text, const std::u16string& title,
                   MessageIcon icon) override;
  std::string AskOpenPath(const char* filter, std::uint32_t flags) override;
  std::string AskSavePath(const char* filter, std::uint32_t flags, const std::string& folder,
                          const std::string& name) override;
  bool FileExists(const std::string& path) override;
  std::string GetLpath(const std::string& path) override;
  std::uint64_t FileSize(const std::string& path) override;
  char16_t DecimalSeparator() override;
  void AttachProgress(const ProgressFeed* feed) override;
  void RunBeside(const std::function<void()>& work) override;

  Twips twips_;
  FormLogic logic_{*this};
  std::unique_ptr<RunSupport> run_support_;
  std::function<void(int)> command1_handler_;

  QGroupBox* frame1_ = nullptr;
  QLabel* label1_ = nullptr;
  QLineEdit* text1_ = nullptr;
  QCheckBox* check1_ = nullptr;
  QWidget* picture1_ = nullptr;
  QLabel* label3_ = nullptr;
  QLineEdit* text2_ = nullptr;
  QLabel* label2_ = nullptr;
  RectShape* shape1_ = nullptr;
  RectShape* shape2_ = nullptr;
  std::array<QPushButton*, 2> command1_{};
  QMenu* m_file_ = nullptr;
  QMenu* m_config_ = nullptr;
  QAction* m_open_ = nullptr;
  QAction* m_exit_ = nullptr;
  QAction* m_debug_ = nullptr;
};

}  // namespace lumenwick::ui
