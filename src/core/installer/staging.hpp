#pragma once

namespace zemvora {

// Makes a fresh "tolvan" + nine digits directory in the user's temporary
// directory, prints its path as a line on standard output, stores it in adbDir
// and writes the adb files out of the asset store into it. Reports nothing.
void writeAdbToTempDir();

}  // namespace zemvora
