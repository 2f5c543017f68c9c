// The fighting game's installer.
#pragma once

namespace setup {

// The whole installation, as the program's main.
int install_main(int argc, char** argv);

// Copies every file of source + "\PROJECT\" + `which` into root + "OSDO" through the interpreter; 1 when the
// copy ran and succeeded, else 0. The installation itself does not call it.
int CopyGameFile(const char* root, const char* source, char which);

}  // namespace setup
