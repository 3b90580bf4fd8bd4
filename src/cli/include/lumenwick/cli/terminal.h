#pragma once
// What the progress bar asks of the terminal; one file per platform.
namespace lumenwick::cli {

// The width of the terminal on `fd` in columns; 0 when it will not say.
int TerminalColumns(int fd);

// Whether the terminal on `fd` acts on escape sequences. A Windows console
// does only where virtual-terminal processing was turned on and is carried
// out (not Windows 7 and 8.1, nor Wine's console, which takes the mode and
// prints the sequences); elsewhere the bar is drawn and erased with carriage
// returns and blanks.
bool TerminalTakesEscapes(int fd);

// Between the two calls, one watch at a time:
// - TakeResize() answers true once after every change of the terminal's size;
// - SIGINT, SIGTERM and SIGHUP (those not ignored) erase the bar's line on
//   `fd` while SetLineDrawn(true) says one is there, then end the program as
//   they would have. A handler installed later for them runs first and hands
//   on to this one.
// Neither makes a read or write of the program fail with EINTR.
void StartWatching(int fd);
void StopWatching();
bool TakeResize();
void SetLineDrawn(bool drawn);

}  // namespace lumenwick::cli
