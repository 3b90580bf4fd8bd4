// The password prompt on the Windows console.
#include <windows.h>

#include <atomic>
#include <cerrno>

#include "lumenwick/cli/password.h"

namespace lumenwick::cli {
namespace {

// Restores the echo if Ctrl-C or Ctrl-Break ends the program while it is off.
HANDLE g_console_in = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;
std::atomic<bool> g_echo_off{false};

BOOL WINAPI RestoreEcho(DWORD) {
  if (g_echo_off.load()) ::SetConsoleMode(g_console_in, g_saved_mode);
  return FALSE;  // the default handler ends the program as before
}

void Show(HANDLE out, const wchar_t* text, DWORD n) {
  DWORD wrote = 0;
  if (out != INVALID_HANDLE_VALUE) ::WriteConsoleW(out, text, n, &wrote, nullptr);
}

// UTF-16 code units to UTF-8 bytes, into wiped storage. A lone surrogate is
// encoded as it stands, so the strict decoder after this refuses it rather
// than a replacement character becoming part of the password.
void AppendUtf8(char32_t cp, Secret<char>& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void ToUtf8(std::u16string_view units, Secret<char>& out) {
  for (std::size_t k = 0; k < units.size(); ++k) {
    char32_t cp = units[k];
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
    }
    AppendUtf8(cp, out);
  }
}

// Reads one line from the console as UTF-16; the line end is not kept.
int ReadConsoleLine(HANDLE in, Secret<char16_t>& units) {
  wchar_t buf[256];
  int result = 0;
  for (bool ended = false; !ended;) {
    DWORD got = 0;
    if (!::ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &got, nullptr)) {
      result = EIO;
      break;
    }
    if (got == 0) break;  // Ctrl-Z, or Ctrl-C on its way
    for (DWORD m = 0; m < got; ++m) {
      if (buf[m] == L'\n') {
        ended = true;
        break;
      }
      if (units.size() == kMaxPasswordLine) {
        result = EMSGSIZE;
        ended = true;
        break;
      }
      units.push_back(static_cast<char16_t>(buf[m]));
    }
  }
  if (!units.empty() && units.back() == u'\r') units.pop_back();
  ::SecureZeroMemory(buf, sizeof buf);
  return result;
}

}  // namespace

// `tty_path` has no meaning here: the console is the terminal.
int AskOnTerminal(const char* /*tty_path*/, std::string_view prompt, Secret<char>& line) {
  line.Clear();
  const HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  if (in == INVALID_HANDLE_VALUE) return ENXIO;  // no console to ask on
  const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
  DWORD saved = 0;
  if (!::GetConsoleMode(in, &saved)) {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    ::CloseHandle(in);
    return ENOTTY;
  }
  g_console_in = in;
  g_saved_mode = saved;
  ::SetConsoleCtrlHandler(RestoreEcho, TRUE);

  int result = 0;
  // Echo goes off before the prompt appears, so nothing typed after it shows.
  const DWORD quiet = (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
  g_echo_off.store(true);
  if (!::SetConsoleMode(in, quiet)) result = EIO;
  Secret<char16_t> units;
  if (result == 0) {
    // The prompt is ASCII.
    std::wstring shown(prompt.begin(), prompt.end());
    Show(out, shown.c_str(), static_cast<DWORD>(shown.size()));
    result = ReadConsoleLine(in, units);
  }
  ::SetConsoleMode(in, saved);
  g_echo_off.store(false);
  Show(out, L"\r\n", 2);  // the Enter the user typed was not echoed
  ::SetConsoleCtrlHandler(RestoreEcho, FALSE);
  if (result == 0) ToUtf8(units.view(), line);
  units.Clear();
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  ::CloseHandle(in);
  if (result != 0) line.Clear();
  return result;
}

}  // namespace lumenwick::cli
