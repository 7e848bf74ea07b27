// The date text on buffers of exactly the size its callers must give: the
// date at least 11 bytes (or the text and its terminator when longer), the
// sortable form 9 and the readable form 12. Beside what the sanitizers
// catch, a success must leave a calendar date in the stored form.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"
#include "tulva.h"

namespace {

[[noreturn]] void finding(const std::string &what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

bool storedForm(const char *d) {
    if (std::strlen(d) != 10 || d[2] != '-' || d[5] != '-') return false;
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    int m = (d[0] - '0') * 10 + d[1] - '0', day = (d[3] - '0') * 10 + d[4] - '0';
    int y = std::atoi(d + 6);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m >= 1 && m <= 12 && day >= 1 && day <= (m == 2 && leap ? 29 : kDays[m - 1]) && y >= 1000;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tulva::plat::test::fixDate(1996, 3, 6, 3);  // a Wednesday
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    long days = data[0] & 1;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    text = text.substr(0, text.find('\0'));

    std::size_t room = std::max<std::size_t>(text.size() + 1, 11);
    auto date = std::make_unique<char[]>(room);
    std::memcpy(date.get(), text.c_str(), text.size() + 1);
    auto btrv = std::make_unique<char[]>(9);
    auto named = std::make_unique<char[]>(12);
    long rc = DateFix1(date.get(), btrv.get(), days, named.get());
    if (rc >= 1 && rc <= 9 && !storedForm(date.get()))
        finding("result " + std::to_string(rc) + " for \"" + text + "\" but the date is \"" + date.get() + "\"");
    if (rc >= 1 && rc <= 9 && NumberDate1(date.get()) <= 0) finding("a stored date without a day number");

    auto exact = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(exact.get(), text.c_str(), text.size() + 1);
    NumberDate1(exact.get());
    Trim(exact.get());
    return 0;
}
