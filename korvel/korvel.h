// The listing program's module, for its main and for the tests and the
// fuzz target that run it inside their own process.
#pragma once

#include "tulva.h"

// Lists every account of the book in the current directory, each followed
// by its transactions; the arguments are not used and the result is 0.
int korvel_main(int argc, char **argv);

// Cuts trailing blanks off pszData in place and returns 0.
extern "C" long TrimTrailing(PSZ pszData);
