// Internal help of the date text for the library's own callers.
#pragma once

namespace tulva::datetext {

// Whether `field` (the 11 bytes of a date field) is a calendar date in the
// stored form MM-DD-YYYY with its terminator: the date text leaves such a
// date as it is, and the callers that only want the stored form need not
// run the whole normalisation.
bool inStoredForm(const char *field);

}  // namespace tulva::datetext
