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
#include "lumenwick/run/cipher_run.h"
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

class FormRunHost;
class RectShape;

// The one filter both file dialogs offer, and the flags of each.
inline constexpr char kDialogFilter[] = "All file (*.*)|*.*";
inline constexpr std::uint32_t kOpenFlags =
    fileaccess::kOfnHideReadOnly | fileaccess::kOfnFileMustExist | fileaccess::kOfnLongNames;
inline constexpr std::uint32_t kSaveFlags =
    fileaccess::kOfnOverwritePrompt | fileaccess::kOfnHideReadOnly | fileaccess::kOfnLongNames;

// The argument text of start-up: the program's arguments (argv[1] on) joined
// by single spaces, so a path with blanks arrives whole.
std::string JoinArguments(int argc, const char* const* argv);

// Text1's colours in the two states.
enum SystemColourIndex {
  kColorWindow = 5,
  kColorWindowText = 8,
  kColorBtnFace = 15,
  kColorGrayText = 17,
};
// The system colour by its index, taken from the application's palette.
QColor SystemColour(SystemColourIndex index);

class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  // Created hidden, with every control in its start state.
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Start-up: the argument text (when not empty) as a dropped path, the idle
  // state, then shown centred with the focus in the password box.
  void Load(const std::string& argument_text);

  // Busy state for a run of Command1(lparam). Throws when the pressed button
  // cannot take the focus.
  void GrayForm(int lparam);
  // Idle state, rebuilt from the form state fields.
  void Reform();

  // A path that was dropped or named at start-up becomes the target.
  void DropFile(const std::string& File);
  // Refuses a target of size 0 with its message. Throws when the size cannot
  // be read.
  void Is0();
  // A drop's data: its first file goes to DropFile. False (and nothing
  // changes) when it carries no file or the window is busy.
  bool DropData(const QMimeData* data);

  // Tests only: runs `handler` in place of the cipher run when Command1 is
  // clicked (while the window is busy, as a run would be).
  void SetCommand1HandlerForTesting(std::function<void(int)> handler) {
    command1_handler_ = std::move(handler);
  }

  run::FormState& State() { return state_; }
  const run::FormState& State() const { return state_; }

  // The user asked to close the window during a run; it closes when the run
  // ends. Read by the run's worker at every block.
  bool CloseRequested() const { return close_requested_.load(std::memory_order_relaxed); }

  // What the cipher run reaches the window through.
  FormRunHost& Host() const { return *run_host_; }

  // The progress option: the checked state of mDebug.
  bool ProgressOption() const;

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
  void ButtonRule();
  void mOpen_Click();
  void OnCommand1(int index);
  // The click of Command1(index), made while the window is busy.
  void Command1_Click(int index);
  void FocusAfterRun(int index);
  // While busy, drops are refused and closing waits for the run to end.
  void SetBusy(bool busy);
  void AnswerDrag(QDragMoveEvent* event) const;
  void CentreOnScreen();

  Twips twips_;
  run::FormState state_;
  bool busy_ = false;
  std::atomic<bool> close_requested_{false};
  std::unique_ptr<FormRunHost> run_host_;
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
