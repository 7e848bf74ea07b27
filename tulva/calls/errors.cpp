// Result codes in words (tulva_errstr): one text for each code of the
// header, which the program's messages use.
#include "tulva.h"

extern "C" {

// Turns a result code into a fixed phrase by one switch and touches no state, so it needs no open
// book and no unit. The texts are string literals: the pointer stays valid for the whole run, and
// the caller must neither free nor change it.
const char *tulva_errstr(long lCode) {
    switch (lCode) {
    case TULVA_OK: return "success";
    case TULVA_FILE_NOT_FOUND: return "file not found";
    case TULVA_PATH_NOT_FOUND: return "path not found";
    case TULVA_TOO_MANY_OPEN: return "too many open files";
    case TULVA_ACCESS_DENIED: return "access denied";
    case TULVA_NOT_CONNECTED: return "not connected";
    case TULVA_NO_MEMORY: return "out of memory";
    case TULVA_INVALID_JOURNAL: return "a journal left behind names a file that is not the book's";
    case TULVA_WRITE_FAULT: return "write fault";
    case TULVA_READ_FAULT: return "read fault";
    case TULVA_GENERAL_FAILURE: return "general failure";
    case TULVA_SHARING_VIOLATION: return "the book is in use by another program";
    case TULVA_FILE_EXISTS: return "file exists";
    case TULVA_INVALID_PARAMETER: return "invalid parameter";
    // Also what tables::listInto answers for an empty list, which is no failure.
    case TULVA_NO_ROW: return "not found";
    case TULVA_MISSING_ENTRY: return "an index entry is missing";
    case TULVA_DISK_FULL: return "disk full";
    case TULVA_MISUSE: return "a call made where it may not run";
    case TULVA_REMOVED_FILE: return "a file of the book was removed while in use";
    // Any other value lands here, so the result is never null.
    default: return "unknown result code";
    }
}

}  // extern "C"
