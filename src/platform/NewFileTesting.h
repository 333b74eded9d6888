#pragma once

namespace platform {

// Test seam of NewFile and OpenUnnamedFile: makes them behave as on a file
// system without O_TMPFILE (and, with `noRenameNoReplace`, one that also
// refuses RENAME_NOREPLACE, as NFS does), so that the stand-in paths run on
// any disk. Not for the program.
void SimulateNewFileFallback(bool noTmpfile, bool noRenameNoReplace);

}  // namespace platform
