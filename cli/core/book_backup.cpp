// The copy of the book that a repair makes first.
#include "book_backup.h"

#include <ctime>

#include "common.h"

namespace tulvacli {

std::string backUpBook() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = std::string("KORVEL-backup-") + stamp;
    std::string to = base;
    // The first try uses the bare stamp; each taken name moves on to base-2, base-3 and so forth.
    // With n at 101 the name just tried was base-100, and the loop gives up there.
    for (int n = 2;; ++n) {
        long rc = tulva_backup(to.c_str());
        if (rc == TULVA_OK) return to;
        if (rc != TULVA_FILE_EXISTS || n > 100)
            throw Failure(kExitData, "cannot copy the book to " + to + ": " + describeCode(rc) + "; nothing repaired");
        to = base + "-" + std::to_string(n);
    }
}

}  // namespace tulvacli
