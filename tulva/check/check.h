// The check of a book and its repair, for the library's own callers. The C
// interface (tulva_check, tulva_repair) wraps these.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "tulva.h"

namespace tulva::check {

// The findings of a run, counted by kind and way of mending, and kept one
// by one only up to a bound for each kind and way of mending: an index of millions of damaged
// entries gives millions of findings of one kind, of which a person needs
// the first ones and how many there are.
class Findings {
public:
    explicit Findings(std::size_t keptPerKind = TULVA_FINDINGS_KEPT) : keptPerKind_(keptPerKind) {}

    // Counts a finding, and keeps it when its kind has room.
    void add(const TULVA_FINDING &f);
    // Whether a finding of `kind` mended by `mend` would be kept; when not,
    // count() is enough and the finding need not be put into words.
    bool room(LONG kind, LONG mend) const { return keptOf(kind, mend) < keptPerKind_; }
    void count(LONG kind, LONG mend);

    unsigned long long total() const { return total_; }
    const std::vector<TULVA_FINDING> &kept() const { return kept_; }
    // Findings counted but not kept, by kind and way of mending.
    const std::map<std::pair<LONG, LONG>, unsigned long long> &unlisted() const { return unlisted_; }

private:
    std::size_t keptOf(LONG kind, LONG mend) const;

    std::size_t keptPerKind_;
    std::vector<TULVA_FINDING> kept_;
    std::map<std::pair<LONG, LONG>, std::size_t> keptByKind_;
    std::map<std::pair<LONG, LONG>, unsigned long long> unlisted_;
    unsigned long long total_ = 0;
};

// Findings of the connected book, in file order. Returns 0, 6 without a
// connection, or the code of a file that cannot be read.
[[nodiscard]] ULONG run(Findings &findings);

// Mends what the repair can mend, checking what it stored again until
// nothing is left to mend, and counts the changes made. Returns 0, 6, the
// code of a file that cannot be read, or that of a failed write (the book
// is then put back as it was).
[[nodiscard]] ULONG repair(Findings &changes);

// tulva_check and tulva_repair: the run in its unit, then the findings told
// to the caller's function outside it, so that the function may call the
// library as it likes.
long checkAndTell(TULVA_FINDING_FN fn, void *context, ULONG *told, std::size_t keptPerKind = TULVA_FINDINGS_KEPT);
long repairAndTell(TULVA_FINDING_FN fn, void *context, ULONG *told, std::size_t keptPerKind = TULVA_FINDINGS_KEPT);

// The name of a finding kind (tulva_finding_kind_name), "unknown" for none.
const char *kindName(LONG kind);

}  // namespace tulva::check
