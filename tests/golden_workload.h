// A fixed, seeded workload of a few thousand mixed calls through the public
// interface, whose book and call results are compared with a golden copy.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace tulva::testing {

struct WorkloadOutcome {
    std::string error;       // empty when the workload ran as planned
    std::string transcript;  // SHA-256 of every call's name, result and output
    std::size_t calls = 0;   // calls made into the library
    std::size_t beeps = 0;   // beeps sounded while it ran
    std::map<std::string, std::size_t> byCall;  // "name result" -> how often
};

// Builds a new book in the current directory (which must hold none) and
// leaves it disconnected. Dates are absolute, so the clock plays no part.
WorkloadOutcome runGoldenWorkload();

}  // namespace tulva::testing
