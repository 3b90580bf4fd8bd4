#pragma once
// What the progress bar asks of the terminal; one file per platform.
namespace lumenwick::cli {

// The width of the terminal on `fd` in columns; 0 when it will not say.
int TerminalColumns(int fd);

// Between the two calls, TakeResize() answers true once after every change
// of the terminal's size. One watch at a time; it never makes a read or
// write of the program fail with EINTR.
void StartResizeWatch();
void StopResizeWatch();
bool TakeResize();

}  // namespace lumenwick::cli
