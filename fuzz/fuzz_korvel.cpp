// The listing program on a healthy book damaged as the input says. Its
// output goes nowhere; what counts is that it ends and reads nothing it
// should not.
#include <cstdio>

#include "fuzz_book.h"
#include "korvel.h"

using namespace tulvafuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Files book = healthyBook();
    damage(book, data, size);
    Scratch here;
    writeBook(book);
    char name[] = "korvel";
    char *argv[] = {name, nullptr};
    korvel_main(1, argv);
    return 0;
}
