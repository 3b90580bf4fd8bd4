// The window on the Win32 API: its controls and what a run needs of the
// toolkit behind FormView. The sequences and the run are the logic's.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>
#include <vector>

#include "lumenwick/cipher/scheduler.h"
#include "lumenwick/fileaccess/paths.h"
#include "lumenwick/fileaccess/system_dialogs.h"
#include "lumenwick/ui/command_line.h"
#include "lumenwick/ui/form_logic.h"
#include "lumenwick/ui/progress.h"

namespace lumenwick::ui {
namespace {

enum : int {
  kIdText1 = 100,
  kIdText2,
  kIdCheck1,
  kIdLabel1,
  kIdLabel2,
  kIdLabel3,
  kIdFrame1,
  kIdPicture1,
  // These two must stay consecutive: OnCommand subtracts kIdCommand0 to get the index 0 or 1 into
  // command1_.
  kIdCommand0 = 110,
  kIdCommand1 = 111,
  kIdOpen = 200,
  kIdExit,
  kIdDebug,
};
enum : UINT {
  kMsgBarWidth = WM_APP + 1,  // wParam: the width's bits, from the worker
  // Carries no data. Its arrival in the queue is what ends the wait in RunBeside.
  kMsgWake,                   // the worker is done
};
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 16;  // one screen refresh
// Sizes and places are in twips, 1440 to the inch: at 96 dpi the client area is 5055 / 15 = 337 by
// 1215 / 15 = 81 pixels.
constexpr int kClientWidth = 5055, kClientHeight = 1215;
constexpr int kBarLeft = 120, kBarTop = 960, kBarWidth = 1695, kBarHeight = 135;
constexpr int kIconId = 1;

// wchar_t holds 16 bits on Windows, so both directions copy code units one to one and surrogate
// pairs stay as they are.
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

// The first call measures and the second fills. The length is passed explicitly, so n counts no
// terminator. Empty input returns early because the API treats a length of zero as an error.
std::wstring WideFromUtf8(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Utf8FromWide(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// The length call may report more than the text holds, so the string is cut to what was really
// copied. The extra element is room for the terminator; a failed read gives an empty string.
std::wstring WindowText(HWND h) {
  const int n = ::GetWindowTextLengthW(h);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = ::GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return s;
}

// The argument text of the start-up (command_line.h).
std::string ArgumentText() {
  const std::wstring line(::GetCommandLineW());
  const std::u16string text = ArgumentTextOf(std::u16string(line.begin(), line.end()));
  return Utf8FromWide(std::wstring(text.begin(), text.end()));
}

class Form1Win32;
// Set by wWinMain before Create, because FormProc needs it for the messages that arrive while the
// window is being created.
Form1Win32* g_form = nullptr;  // the one window

// Each control hands a drop to the form, as the form's own drop.
LRESULT CALLBACK ControlProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Control stores the class's own procedure under this property before it installs ControlProc,
  // so the lookup works from the first message on.
  const auto original = reinterpret_cast<WNDPROC>(::GetPropW(h, L"lumenwick.proc"));
  if (msg == WM_DROPFILES) return ::SendMessageW(::GetAncestor(h, GA_ROOT), msg, wp, lp);
  return ::CallWindowProcW(original, h, msg, wp, lp);
}

// One entry per control, kept in twips so that Layout can compute the pixels afresh when the
// resolution changes.
struct Placed {
  HWND hwnd;
  int left, top, width, height;  // twips in the client area
  bool fit_caption;              // labels size themselves to their caption
};

// The main window as FormLogic sees it. User actions come in through Proc and OnCommand and go to
// logic_, which answers by calling the FormView methods here. Controls and painting belong to the
// window thread; a worker's bar width is posted to it, and progress text is fetched by a timer
// from feed_. Create must succeed before the other methods have controls to act on.
class Form1Win32 final : public FormView {
 public:
  explicit Form1Win32(HINSTANCE instance) : instance_(instance) {}

  bool Create();
  LRESULT Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  HWND Hwnd() const { return hwnd_; }
  FormLogic& Logic() { return logic_; }

  // FormView
  void SetText1BackColour(SystemColourIndex i) override {
    // The colour is only recorded here. The repaint makes the control ask for its colours, and
    // Proc answers with the recorded indices.
    text1_back_ = i;
    ::InvalidateRect(text1_, nullptr, TRUE);
  }
  void SetText1ForeColour(SystemColourIndex i) override {
    text1_fore_ = i;
    ::InvalidateRect(text1_, nullptr, TRUE);
  }
  void SetText1Enabled(bool on) override { ::EnableWindow(text1_, on); }
  void SetText1Masked(bool masked) override {
    ::SendMessageW(text1_, EM_SETPASSWORDCHAR, masked ? L'*' : 0, 0);
    ::InvalidateRect(text1_, nullptr, TRUE);
  }
  void SetText1Text(const std::u16string& text) override {
    // Setting the text sends EN_CHANGE before the call returns. The flag makes OnCommand skip
    // ButtonRule for that change, so the rule answers the user's typing and not the program's own
    // text.
    quiet_ = true;
    ::SetWindowTextW(text1_, W(text).c_str());
    quiet_ = false;
  }
  std::u16string Text1Text() override { return U16(WindowText(text1_)); }
  // Does nothing while the window is hidden, so a caller at start-up can't count on the focus
  // having moved.
  void FocusText1() override {
    if (::IsWindowVisible(hwnd_)) ::SetFocus(text1_);
  }
  void SetText2Text(const std::string& path) override {
    ::SetWindowTextW(text2_, WideFromUtf8(path).c_str());
  }
  void SetText2ToolTip(const std::string& path) override;
  void SetLabel2Text(const std::u16string& text) override {
    ::SetWindowTextW(label2_, W(text).c_str());
  }
  void SetShape1Width(float twips) override;
  // In twips like the widths given to SetShape1Width, so a full bar is 1695 whatever the
  // resolution.
  double Shape2Width() override { return kBarWidth; }
  void SetCommand1Enabled(int index, bool on) override { ::EnableWindow(command1_[index], on); }
  bool Command1Enabled(int index) override { return ::IsWindowEnabled(command1_[index]); }
  void FocusCommand1(int index) override { ::SetFocus(command1_[index]); }
  // The menus are addressed by position, so 0 and 1 must match the order in which Create appends
  // them to the bar. A change to the bar itself shows once DrawMenuBar has run.
  void SetMenuEnabled(MenuId menu, bool on) override {
    ::EnableMenuItem(::GetMenu(hwnd_), menu == MenuId::kFile ? 0 : 1,
                     MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    ::DrawMenuBar(hwnd_);
  }
  void SetCheck1Enabled(bool on) override { ::EnableWindow(check1_, on); }
  void SetCheck1Checked(bool on) override {
    ::SendMessageW(check1_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  bool Check1Checked() override {
    return ::SendMessageW(check1_, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void SetMDebugChecked(bool on) override {
    ::CheckMenuItem(::GetMenu(hwnd_), kIdDebug, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
  }
  bool MDebugChecked() override {
    return ::GetMenuState(::GetMenu(hwnd_), kIdDebug, MF_BYCOMMAND) & MF_CHECKED;
  }
  void PumpEvents() override;
  void ShowCentred() override;
  // Posted and not sent: the caller's handler returns first, and the close then passes through
  // AskClose like one from the user.
  void CloseWindow() override { ::PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
  void ShowMessage(const std::u16string& text, const std::u16string& title,
                   MessageIcon icon) override;
  std::string AskOpenPath(const char* filter, std::uint32_t flags) override {
    return fileaccess::CmDlg_fOpen(hwnd_, filter, flags);
  }
  std::string AskSavePath(const char* filter, std::uint32_t flags, const std::string& folder,
                          const std::string& name) override {
    return fileaccess::CmDlg_fSave(hwnd_, filter, flags, folder, name);
  }
  bool FileExists(const std::string& path) override { return fileaccess::FileExists(path); }
  std::string GetLpath(const std::string& path) override { return fileaccess::GetLpath(path); }
  std::uint64_t FileSize(const std::string& path) override;
  char16_t DecimalSeparator() override;
  void AttachProgress(const ProgressFeed* feed) override;
  void RunBeside(const std::function<void()>& work) override;

 private:
  // Multiplies before dividing and rounds to the nearest pixel: 2280 twips at 96 dpi give 152.
  int Px(int twips, int dpi) const { return ::MulDiv(twips, dpi, 1440); }
  // Converts the edges and not the sizes, so two areas that meet in twips also meet in pixels
  // after rounding.
  RECT Rect(int left, int top, int width, int height) const {
    return {Px(left, dpi_x_), Px(top, dpi_y_), Px(left + width, dpi_x_), Px(top + height, dpi_y_)};
  }
  HWND Control(const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style, int id,
               int left, int top, int width, int height, bool fit_caption = false);
  void Layout();
  void Paint();
  void OnCommand(int id, int code, HWND from);
  void OnDrop(HDROP drop);
  void Refresh();
  void ApplyShape1Width(float twips);
  bool OnWindowThread() const { return ::GetCurrentThreadId() == window_thread_; }

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  // Taken when the object is built, so the form has to be constructed on the thread that will
  // create the window and run its messages.
  DWORD window_thread_ = ::GetCurrentThreadId();
  FormLogic logic_{*this};
  int dpi_x_ = 96, dpi_y_ = 96;
  HFONT font_ = nullptr;
  // Filled by Control and walked by Layout; a control created any other way is not placed or given
  // the font.
  std::vector<Placed> placed_;
  HWND text1_ = nullptr, text2_ = nullptr, check1_ = nullptr, label2_ = nullptr;
  HWND command1_[2] = {nullptr, nullptr};
  HWND tooltip_ = nullptr;
  std::wstring tip_text_;
  SystemColourIndex text1_back_ = kColorWindow, text1_fore_ = kColorWindowText;
  // In twips. Paint converts it, so the bar stays right after a change of resolution.
  float shape1_width_ = 0;
  bool quiet_ = false;
  const ProgressFeed* feed_ = nullptr;
  // The report count at the last label update; Refresh compares against it to skip ticks that
  // bring nothing new.
  std::int64_t painted_reports_ = 0;
  char16_t separator_ = u'.';
};

// Creates a child with no size or place; Layout gives it both from the entry stored here. hwnd_
// must exist already, as it is the parent. The original procedure is saved as a property before
// ControlProc replaces it, since ControlProc reads that property for each message it passes on.
HWND Form1Win32::Control(const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style,
                         int id, int left, int top, int width, int height, bool fit_caption) {
  HWND h = ::CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                             0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  placed_.push_back({h, left, top, width, height, fit_caption});
  // Drops on every control reach the form's handler.
  ::DragAcceptFiles(h, TRUE);
  ::SetPropW(h, L"lumenwick.proc",
             reinterpret_cast<HANDLE>(::GetWindowLongPtrW(h, GWLP_WNDPROC)));
  ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc));
  return h;
}

// While CreateWindowExW runs, hwnd_ is still null, yet messages already arrive. They are let
// through to Proc, which uses the handle h for its default handling for that reason.
LRESULT CALLBACK FormProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_form != nullptr && (g_form->Hwnd() == h || g_form->Hwnd() == nullptr))
    return g_form->Proc(h, msg, wp, lp);
  return ::DefWindowProcW(h, msg, wp, lp);
}

// Builds the window in a fixed order: class, menus, window, resolution, controls, tooltip, then
// Layout. Returns false if the class can't be registered or the window can't be created; nothing
// later is tried then.
bool Form1Win32::Create() {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&icc);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &FormProc;
  wc.hInstance = instance_;
  wc.hIcon = ::LoadIconW(instance_, MAKEINTRESOURCEW(kIconId));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // A class background may be a system colour index plus one in place of a brush handle.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"LumenwickForm1";
  if (!::RegisterClassExW(&wc)) return false;

  HMENU bar = ::CreateMenu();
  HMENU file = ::CreatePopupMenu();
  ::AppendMenuW(file, MF_STRING, kIdOpen, L"開く(&O)...");
  ::AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(file, MF_STRING, kIdExit, L"終了(&X)");
  HMENU config = ::CreatePopupMenu();
  ::AppendMenuW(config, MF_STRING, kIdDebug, L"進捗状況を表示する(&P)");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"ファイル(&F)");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(config), L"設定(&C)");

  // Single border: no sizing, no maximize box; minimize and close boxes.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The 100 by 100 size is provisional: the resolution is known once the window exists, and Layout
  // then sets the real size. The menu bar now belongs to the window and is destroyed with it.
  hwnd_ = ::CreateWindowExW(WS_EX_ACCEPTFILES, wc.lpszClassName, L"Lumenwick", style,
                            CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, bar, instance_,
                            nullptr);
  if (hwnd_ == nullptr) return false;
  HDC dc = ::GetDC(hwnd_);
  dpi_x_ = ::GetDeviceCaps(dc, LOGPIXELSX);
  dpi_y_ = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(hwnd_, dc);

  // Creation order is the tab order and, where controls overlap, the first
  // lies on top: Picture1 over Frame1's lower edge, Frame1 under all.
  command1_[0] = Control(L"BUTTON", L"暗号化", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, kIdCommand0, 2280,
                         750, 1215, 360);
  command1_[1] =
      Control(L"BUTTON", L"復号化", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdCommand1, 3600, 750, 1215, 360);
  // Every control is a direct child of the window, so places inside Frame1 are shifted by its top
  // of -90: 255 becomes 165 in the client area.
  Control(L"STATIC", L"Password", SS_LEFT, 0, kIdLabel1, 120, 255 - 90, 735, 180, true);
  text1_ = Control(L"EDIT", L"", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                   kIdText1, 960, 210 - 90, 1935, 285);
  ::SendMessageW(text1_, EM_SETPASSWORDCHAR, L'*', 0);
  // Picture1 starts at 120, 465, and its offsets are added here for the same reason.
  Control(L"STATIC", L"Target", SS_LEFT, 0, kIdLabel3, 120 + 0, 465 + 15, 495, 180, true);
  text2_ = Control(L"EDIT", L"", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, 0, kIdText2, 120 + 600,
                   465 + 15, 4080, 195);
  check1_ = Control(L"BUTTON", L"進捗状況を表示する", WS_TABSTOP | BS_AUTOCHECKBOX, 0, kIdCheck1,
                    3000, 255 - 90, 1935, 180);
  // The width comes to 2055 twips, so the label ends at 2175, 105 before the first button at 2280.
  label2_ = Control(L"STATIC", L"", SS_LEFT, 0, kIdLabel2, 120, 780, 2280 - 105 - 120, 180);
  Control(L"STATIC", L"", SS_NOTIFY, 0, kIdPicture1, 120, 465, 4695, 240);
  Control(L"BUTTON", L"", BS_GROUPBOX, 0, kIdFrame1, 0, -90, 5055, 660);

  tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                               nullptr, instance_, nullptr);
  TOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  // uId is a window handle, and the tooltip watches that window's mouse messages itself, so the
  // message loops need not relay them.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = hwnd_;
  ti.uId = reinterpret_cast<UINT_PTR>(text2_);
  ti.lpszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 2000);

  Layout();
  // The rule works on the controls through FormView, so it has to wait until they exist.
  logic_.ButtonRule();
  return true;
}

// Places all controls for the current dpi_x_ and dpi_y_ and fits the window around the client
// area. It runs from Create and again on WM_DPICHANGED, so it derives everything from placed_ and
// never from the present pixel sizes.
void Form1Win32::Layout() {
  // The system's message font (the user-interface font of the system's
  // language) at 9 points.
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
  LOGFONTW lf = ncm.lfMessageFont;
  // A negative height asks for the character height without internal leading: 9 points at 96 dpi
  // give -12.
  lf.lfHeight = -::MulDiv(9, dpi_y_, 72);
  lf.lfWidth = 0;
  HFONT font = ::CreateFontIndirectW(&lf);

  HDC dc = ::GetDC(hwnd_);
  // The new font must be selected before measuring, or the text metrics and caption widths would
  // be those of the context's default font.
  HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  for (const Placed& p : placed_) {
    int width = Px(p.width, dpi_x_);
    // The difference of two rounded edges, which keeps the bottom edge where Rect would put it.
    int height = Px(p.top + p.height, dpi_y_) - Px(p.top, dpi_y_);
    if (p.fit_caption) {
      const std::wstring caption = WindowText(p.hwnd);
      SIZE size{};
      ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
      width = size.cx + 1;
    }
    // One line of the font fits whole in labels and the borderless line,
    // whatever the font's height.
    int top = Px(p.top, dpi_y_);
    if (p.fit_caption || p.hwnd == label2_ || p.hwnd == text2_)
      height = std::max(height, static_cast<int>(tm.tmHeight));
    // Label2 grows upwards, into the free row above it: the bar starts where it ends.
    if (p.hwnd == label2_) top = Px(p.top + p.height, dpi_y_) - height;
    ::SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::MoveWindow(p.hwnd, Px(p.left, dpi_x_), top, width, height, TRUE);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(hwnd_, dc);
  if (font_ != nullptr) ::DeleteObject(font_);
  // WM_SETFONT does not pass ownership, so the form keeps the handle for as long as the controls
  // draw with it.
  font_ = font;
  ::SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

  // Starts from the wanted client area and adds caption, border and one menu row. The calculation
  // knows nothing of a bar that wraps.
  RECT r{0, 0, Px(kClientWidth, dpi_x_), Px(kClientHeight, dpi_y_)};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), TRUE,
                       static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A menu bar that wraps takes room from the client area: grow to the full height.
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  // With 81 pixels wanted and 61 left by a second menu row, missing is 20 and the window grows by
  // that much.
  const int missing = Px(kClientHeight, dpi_y_) - client.bottom;
  if (missing > 0) {
    ::SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + missing,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

// Draws the bar straight on the window, as it has no control of its own. BeginPaint also marks the
// area as painted; without it, WM_PAINT would keep coming.
void Form1Win32::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd_, &ps);
  // Shape1: the filled part of the bar, under Shape2's outline.
  RECT fill = Rect(kBarLeft, kBarTop, 0, kBarHeight);
  // Rounds to the nearest pixel: 847.5 twips at 96 dpi are 56.5, which becomes 57. A width of 0
  // leaves the rectangle empty and the fill is skipped.
  fill.right = fill.left + static_cast<LONG>(static_cast<double>(shape1_width_) * dpi_x_ / 1440 + 0.5);
  if (fill.right > fill.left) {
    HBRUSH blue = ::CreateSolidBrush(RGB(0, 0, 192));
    ::FillRect(dc, &fill, blue);
    ::DeleteObject(blue);
  }
  // Drawn after the fill, so the black edge stays visible when the bar is full.
  RECT outline = Rect(kBarLeft, kBarTop, kBarWidth, kBarHeight);
  ::FrameRect(dc, &outline, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  ::EndPaint(hwnd_, &ps);
}

void Form1Win32::SetText2ToolTip(const std::string& path) {
  tip_text_ = WideFromUtf8(path);
  TOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  // The window and uId together name the tool, so they must match the pair that Create registered.
  ti.hwnd = hwnd_;
  ti.uId = reinterpret_cast<UINT_PTR>(text2_);
  ti.lpszText = tip_text_.data();
  ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

// Empties the message queue and returns without waiting. On another thread it returns at once.
// Handlers run from inside this call, so the form's state may have changed when it comes back.
void Form1Win32::PumpEvents() {
  if (!OnWindowThread()) return;  // the window thread runs its events all along
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Taking WM_QUIT off the queue here would hide it from the main loop, so it is posted again
    // for wWinMain to find.
    if (m.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    if (!::IsDialogMessageW(hwnd_, &m)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
}

void Form1Win32::ShowCentred() {
  RECT r{};
  ::GetWindowRect(hwnd_, &r);
  // The work area leaves out the task bar. A window 343 pixels wide in an area 1920 wide from 0
  // gets its left edge at 1577 / 2 = 788.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int w = r.right - r.left, h = r.bottom - r.top;
  ::SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(hwnd_, SW_SHOW);
  ::UpdateWindow(hwnd_);
  ::SetForegroundWindow(hwnd_);
}

void Form1Win32::ShowMessage(const std::u16string& text, const std::u16string& title,
                             MessageIcon icon) {
  UINT type = MB_OK | MB_SYSTEMMODAL;
  switch (icon) {
    case MessageIcon::kInformation:
      type |= MB_ICONINFORMATION;
      break;
    case MessageIcon::kExclamation:
      type |= MB_ICONEXCLAMATION;
      break;
    case MessageIcon::kStop:
      type |= MB_ICONSTOP;
      break;
    case MessageIcon::kNone:
      break;
  }
  // A hidden window (a message at start-up) owns no box.
  ::MessageBoxW(::IsWindowVisible(hwnd_) ? hwnd_ : nullptr, W(text).c_str(), W(title).c_str(),
                type);
}

// Reads the size from the directory data without opening the file, and throws when the path can't
// be queried. The halves are joined after widening: a high part of 1 and a low part of 0 give
// 4294967296.
std::uint64_t Form1Win32::FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data))
    throw std::runtime_error("size of the target");
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Takes the first unit of the user's separator, and falls back to a point when the setting can't
// be read or is empty.
char16_t Form1Win32::DecimalSeparator() {
  wchar_t sep[8] = {};
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8) > 0 && sep[0] != 0)
    return static_cast<char16_t>(sep[0]);
  return u'.';
}

// A feed starts the refresh timer and null ends it. The feed is not owned: it must stay alive
// until the call with null, since each tick reads it.
void Form1Win32::AttachProgress(const ProgressFeed* feed) {
  if (feed != nullptr) {
    feed_ = feed;
    // A feed that has no reports yet equals this 0, so Label2 keeps its text until the first one.
    painted_reports_ = 0;
    separator_ = DecimalSeparator();
    ::SetTimer(hwnd_, kRefreshTimer, kRefreshMs, nullptr);
    return;
  }
  // The last block's value is shown once more; then Label2 belongs to the
  // completion display.
  ::KillTimer(hwnd_, kRefreshTimer);
  // Has to come before feed_ is cleared, because Refresh returns early without a feed.
  Refresh();
  feed_ = nullptr;
}

void Form1Win32::Refresh() {
  if (feed_ == nullptr) return;
  const std::int64_t reports = feed_->Reports();
  if (reports == painted_reports_) return;
  painted_reports_ = reports;
  SetLabel2Text(feed_->Label(separator_));
}

// For the window thread. The area is erased as well as repainted, or a shrinking bar would leave
// its old fill behind.
void Form1Win32::ApplyShape1Width(float twips) {
  shape1_width_ = twips;
  RECT bar = Rect(kBarLeft, kBarTop, kBarWidth, kBarHeight);
  ::InvalidateRect(hwnd_, &bar, TRUE);
}

void Form1Win32::SetShape1Width(float width) {
  if (OnWindowThread()) {
    ApplyShape1Width(width);
    return;
  }
  // About 100 changes a run: each one is handed to the window thread.
  std::uint32_t bits = 0;
  // Carries the float's 32 bits unchanged in the message; a plain cast to an integer would turn
  // 847.5 into 847. Proc copies them back the same way.
  std::memcpy(&bits, &width, sizeof bits);
  ::PostMessageW(hwnd_, kMsgBarWidth, bits, 0);
}

// Call this on the window thread: the wait step pumps messages through PumpEvents, which does
// nothing elsewhere. The window stays responsive, so handlers can run before this returns.
void Form1Win32::RunBeside(const std::function<void()>& work) {
  // The work beside this (the window's) thread, which keeps the events
  // flowing until the work's end wakes it.
  const HWND hwnd = hwnd_;
  cipher::RunBeside(
      work,
      [this] {
        // Input already seen but not removed counts too; the timeout is a
        // backstop should a wake be lost.
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        PumpEvents();
      },
      [hwnd] { ::PostMessageW(hwnd, kMsgWake, 0, 0); });
  // Bar widths still queued belong to this transform.
  MSG m;
  // Left in the queue, an old width would be applied after a newer one that the window thread sets
  // directly. The filter takes just this message and leaves the others in their order.
  while (::PeekMessageW(&m, hwnd_, kMsgBarWidth, kMsgBarWidth, PM_REMOVE)) {
    ::DispatchMessageW(&m);
  }
}

// Takes the first of the dropped files and ignores the rest. The name is copied before DragFinish
// releases the drop's memory. A drop without files still reaches the logic, as an empty list.
void Form1Win32::OnDrop(HDROP drop) {
  std::vector<std::string> files;
  if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
    const UINT n = ::DragQueryFileW(drop, 0, nullptr, 0);
    // n leaves out the terminator that the API writes, hence one more element for the call and the
    // cut back to n after it.
    std::wstring first(n + 1, L'\0');
    ::DragQueryFileW(drop, 0, first.data(), n + 1);
    first.resize(n);
    files.push_back(Utf8FromWide(first));
  }
  ::DragFinish(drop);
  logic_.Drop(files);
}

// Handles menu choices and control notifications alike: code tells what happened to a control, and
// from is null for a menu choice.
void Form1Win32::OnCommand(int id, int code, HWND from) {
  switch (id) {
    case kIdCommand0:
    case kIdCommand1:
      // Enter reaches here through the default button; it does nothing
      // while the button is disabled.
      if (code == BN_CLICKED && ::IsWindowEnabled(command1_[id - kIdCommand0])) {
        logic_.Command1Click(id - kIdCommand0);
      }
      return;
    case kIdText1:
      if (code == EN_CHANGE && !quiet_) logic_.ButtonRule();
      // Selects the whole text when the box gets the focus, so typing replaces it.
      if (code == EN_SETFOCUS) ::SendMessageW(text1_, EM_SETSEL, 0, -1);
      return;
    case kIdCheck1:
      // An automatic check box has already changed its state when this arrives.
      if (code == BN_CLICKED) logic_.Check1Click();
      return;
    case kIdOpen:
      if (from == nullptr) logic_.OpenCommand();
      return;
    // Goes through WM_CLOSE so that leaving by the menu meets the same AskClose question as the
    // close box.
    case kIdExit:
      ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
      return;
    case kIdDebug:
      // Windows does not toggle a menu item's check mark by itself, so the logic finds the state
      // from before the click.
      logic_.MDebugClick();
      return;
  }
}

LRESULT Form1Win32::Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
      return 0;
    // IsDialogMessageW asks this to learn which button Enter presses when the focus is not on a
    // push button.
    case DM_GETDEFID:
      return MAKELRESULT(kIdCommand0, DC_HASDEFID);
    // An enabled edit box asks with the first message, a disabled or read-only one with the
    // second, so Text1 needs both. Other controls fall through to the default colours.
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lp) == text1_) {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, ::GetSysColor(text1_fore_));
        ::SetBkColor(dc, ::GetSysColor(text1_back_));
        // A system colour brush belongs to the system and must not be deleted, so a new request
        // costs nothing to clean up.
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(text1_back_));
      }
      break;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_DROPFILES:
      OnDrop(reinterpret_cast<HDROP>(wp));
      return 0;
    case WM_TIMER:
      if (wp == kRefreshTimer) Refresh();
      return 0;
    case kMsgBarWidth: {
      float width = 0;
      const auto bits = static_cast<std::uint32_t>(wp);
      std::memcpy(&width, &bits, sizeof width);
      ApplyShape1Width(width);
      return 0;
    }
    // Nothing to do: the message has served its purpose by ending the wait.
    case kMsgWake:
      return 0;
    // Takes the suggested position but not the size, which Layout works out from the twips. The
    // new resolution must be stored first, as Layout reads it.
    case WM_DPICHANGED: {
      dpi_x_ = LOWORD(wp);
      dpi_y_ = HIWORD(wp);
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(h, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_CLOSE:
      // During a run the close is remembered: the run stops and the window
      // closes after it.
      if (logic_.AskClose()) ::DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(h, msg, wp, lp);
}

}  // namespace
}  // namespace lumenwick::ui

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using lumenwick::ui::Form1Win32;
  const std::string argument_text = lumenwick::ui::ArgumentText();
  if (lumenwick::ui::AsksForVersion(argument_text)) {
    // A window program has no console of its own: the output it was given
    // (a pipe, a file), else the console of the one that started it.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
      out = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    }
    const std::string line = lumenwick::ui::VersionLine();
    DWORD written = 0;
    const bool ok = out != nullptr && out != INVALID_HANDLE_VALUE &&
                    ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    return ok ? 0 : 3;
  }
  static Form1Win32 form(instance);
  lumenwick::ui::g_form = &form;
  if (!form.Create()) return 1;
  form.Logic().Load(argument_text);
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(form.Hwnd(), &m)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  return static_cast<int>(m.wParam);
}
