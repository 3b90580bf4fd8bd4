#pragma once
// Qt's own file dialog keeps its history, its last folder and its view in the
// user's settings (QtProject) and reads them back when the next dialog opens.
// This program keeps nothing between runs, so before the first dialog every
// settings path of the process is pointed where no file can be read or made.

namespace lumenwick::fileaccess {

// Idempotent; call before the first QFileDialog is built.
void KeepNoToolkitSettings();

}  // namespace lumenwick::fileaccess
