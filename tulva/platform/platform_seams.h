// The platform layer's test seams, as the layer's own code calls them:
// every file operation is counted and may be failed, stopped at or
// modelled for a power cut (platform_seams.cpp, compiled only into the
// test build). In the shipped libraries each hook is an empty inline
// function, so that nothing of the seams is left in them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace tulva::plat::seams {

// One change of a file as the power-cut model keeps it.
struct Change {
    enum Kind { Create, Remove, Write, Truncate } kind;
    ULONG pos = 0;  // Write: where; Truncate: the new size
    std::vector<unsigned char> bytes;
    bool durable = false;
    // A failed sync may have dropped the file's pages that were not on the
    // disk yet (marked clean in memory): they never reach it, whatever
    // syncs come later. Reads still see them.
    bool lost = false;
};

#ifdef TULVA_TEST_SEAMS

// Counts the call and returns the injected code for it, or 0. Write-type
// calls may end the process here, before they do anything.
ULONG injected(test::Op op, std::string_view name, bool writeType = false);
void countCall();
// The power-cut model: whether it is on, a change of a host file, the
// file's history begun before a change, and what a sync made durable or
// (failed) lost.
bool modelOn();
void record(const std::string &host, Change change);
void beforeChange(const std::string &host);
void markContentDurable(const std::string &host);
void markEntriesDurable(const std::string &dir);
void markContentLost(const std::string &host);
void countSync();
bool skipSync();
const LocalDate *fixedDate();
void countBeep(ULONG frequency, ULONG durationMs);

#else
// The shipped library: no seam, nothing counted, nothing injected. Always
// inlined, so that not even an empty function of the seams is left in it.
#define TULVA_NO_SEAM [[gnu::always_inline]] inline
TULVA_NO_SEAM ULONG injected(test::Op, std::string_view, bool = false) { return 0; }
TULVA_NO_SEAM void countCall() {}
TULVA_NO_SEAM bool modelOn() { return false; }
TULVA_NO_SEAM void record(const std::string &, Change) {}
TULVA_NO_SEAM void beforeChange(const std::string &) {}
TULVA_NO_SEAM void markContentDurable(const std::string &) {}
TULVA_NO_SEAM void markEntriesDurable(const std::string &) {}
TULVA_NO_SEAM void markContentLost(const std::string &) {}
TULVA_NO_SEAM void countSync() {}
TULVA_NO_SEAM bool skipSync() { return false; }
TULVA_NO_SEAM const LocalDate *fixedDate() { return nullptr; }
TULVA_NO_SEAM void countBeep(ULONG, ULONG) {}
#undef TULVA_NO_SEAM

#endif

}  // namespace tulva::plat::seams
