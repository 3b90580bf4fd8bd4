// lumenwick-cli on Windows: the arguments come as UTF-16 and go on as UTF-8;
// standard input and output carry bytes, never text with \r\n or Ctrl-Z.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "lumenwick/cli/cli.h"
#include "lumenwick/stream/text.h"

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // The progress line erases its rest with an escape sequence where the
  // console takes them; Windows 7 and 8.1 refuse the mode, and the line is
  // then drawn without (terminal_win32.cpp).
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(err, &mode) &&
      !::SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    ::SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int k = 0; k < argc; ++k) {
    const std::wstring w(argv[k]);
    args.push_back(lumenwick::stream::Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return lumenwick::cli::RunCli(argc, pointers.data(), lumenwick::cli::CliIo{});
}
