// The date text: what NumberDate1, DateFix1 and Trim do (the calls are
// their edge), and its help for the library's own callers.
#pragma once

#include "tulva.h"

namespace tulva::datetext {

// Whether `field` (the 11 bytes of a date field) is a calendar date in the
// stored form MM-DD-YYYY with its terminator, in the years the date text
// accepts: the date text leaves such a date as it is, the callers that only
// want the stored form need not run the whole normalisation, and the check
// holds every stored date to it.
bool isStoredDate(const char (&field)[11]);

// The day number that keys the account-and-date index (NumberDate1) of a
// date field; a field without a terminator is read as its 10 characters
// rather than past its end.
unsigned long dayNumber(const char (&field)[11]);

// NumberDate1, DateFix1 and Trim, as the header documents them.
long numberDate(PSZ date);
long fix(PSZ date, PSZ sortable, long days, PSZ nameDate);
short trim(PSZ text);

}  // namespace tulva::datetext
