#pragma once

namespace korvala {

// The program: logging, the shell, the windows, setup and the main loop.
// Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace korvala
