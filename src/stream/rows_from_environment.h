#pragma once
// LUMENWICK_ROWS: the rows a run asks for, read once from the environment.

namespace lumenwick::stream {

// Says on standard error what the cipher could not give of the rows the
// variable asks for; once a process, however often it is called. The
// variable is read and handed to the cipher at start-up (see the .cpp);
// every run calls this, which keeps the file in every program that runs
// the stream.
void RowsFromEnvironment();

}  // namespace lumenwick::stream
