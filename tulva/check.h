// The check of a book and its repair, for the library's own callers. The C
// interface (tulva_check, tulva_repair) wraps these.
#pragma once

#include <vector>

#include "tulva.h"

namespace tulva::check {

// Findings of the connected book, in file order. Returns 0, 6 without a
// connection, or the code of a file that cannot be read.
[[nodiscard]] ULONG run(std::vector<TULVA_FINDING> &findings);

// Mends what the repair can mend, checking what it stored again until
// nothing is left to mend, and lists the changes made. Returns 0, 6, the
// code of a file that cannot be read, or that of a failed write (the book
// is then put back as it was).
[[nodiscard]] ULONG repair(std::vector<TULVA_FINDING> &changes);

}  // namespace tulva::check
