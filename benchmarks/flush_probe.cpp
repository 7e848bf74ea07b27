// A few accounts, then n insertions, n amount updates and n deletions, one
// call each with syncing on, in the book folder DIR. Before each phase it
// writes "flush-probe: phase NAME" to standard error, so that a trace of
// its system calls (scripts/flush-count.sh) can tell the phases apart.
//
//   flush_probe DIR N [--write-through]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tulva.h"

namespace {

// One write(2) per marker, so that it shows as one line of the trace.
void phase(const char *name) {
    std::string line = std::string("flush-probe: phase ") + name + "\n";
    if (::write(2, line.data(), line.size()) < 0) std::exit(3);
}

template <std::size_t N>
void setText(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

void check(long rc, const char *what) {
    if (rc != TULVA_OK) {
        std::fprintf(stderr, "flush_probe: %s returned %ld\n", what, rc);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--write-through") != 0)) {
        std::fprintf(stderr, "usage: %s DIR N [--write-through]\n", argv[0]);
        return 2;
    }
    int n = std::atoi(argv[2]);
    std::filesystem::create_directories(argv[1]);
    std::filesystem::current_path(argv[1]);

    phase("setup");
    char host[100] = "", err[256] = "";
    check(DBConnectFinance(host, err), "DBConnectFinance");
    check(tulva_set_sync(1), "tulva_set_sync");
    if (argc == 4) {
        check(tulva_set_write_through(1), "tulva_set_write_through");
    }
    constexpr int kAccounts = 3;
    std::vector<USHORT> refs;
    for (int a = 0; a < kAccounts; ++a) {
        ACCOUNT acc{};
        setText(acc.Account_Holder, "Holder");
        setText(acc.Account_Name, "Account " + std::to_string(a));
        setText(acc.Account_Number, std::to_string(4000 + a));
        check(DBInsertAccount(&acc), "DBInsertAccount");
        refs.push_back(acc.Record_Number);
    }

    phase("insertions");
    std::vector<ULONG> numbers;
    for (int i = 0; i < n; ++i) {
        ACC_INFO t{};
        t.Account_Ref = refs[static_cast<std::size_t>(i % kAccounts)];
        char date[16];
        std::snprintf(date, sizeof date, "%02d-%02d-2024", 1 + i / 28 % 12, 1 + i % 28);
        setText(t.Acc_Date, date);
        setText(t.Payee, "Payee " + std::to_string(i % 13));
        t.Amount = (i % 200 - 100) / 4.0;
        check(DBInsertAccountInfo(&t, 1, err), "DBInsertAccountInfo");
        numbers.push_back(t.Record_Number);
    }

    phase("amount updates");
    for (ULONG number : numbers) {
        ACC_INFO before{};
        before.Record_Number = number;
        check(DBSelectAccount_Info(&before), "DBSelectAccount_Info");
        ACC_INFO after = before;
        after.Amount += 1.25;
        char none[] = "";
        check(DBUpdateAccountInfo(&before, &after, none), "DBUpdateAccountInfo");
    }

    phase("deletions");
    for (ULONG number : numbers) {
        ACC_INFO t{};
        t.Record_Number = number;
        check(DBDeleteAccountInfo(&t), "DBDeleteAccountInfo");
    }

    phase("disconnect");
    DBDisconnect();
    phase("end");
    return 0;
}
