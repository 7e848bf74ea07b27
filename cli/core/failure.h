// How the program's work fails: an exit code and a message for a person.
// The core throws Failure; whatever runs it (the command line, a later
// front end) catches it at its edge.
#pragma once

#include <stdexcept>
#include <string>

namespace tulvacli {

// Exit codes: 0 done, 1 data or I/O error, 2 usage.
inline constexpr int kExitData = 1;
inline constexpr int kExitUsage = 2;

// Thrown by work that cannot be done; the front end tells `what` and ends
// with `code`. Nothing is stored by then.
struct Failure : std::runtime_error {
    int code;
    Failure(int exitCode, const std::string &what) : std::runtime_error(what), code(exitCode) {}
};

}  // namespace tulvacli
