/* Compiled as C99: the public header must serve C callers too. */
#include "tulva.h"

int tulva_header_c99_sizes_ok(void) {
    return sizeof(ACCOUNT) == 388 && sizeof(ACC_INFO) == 300 && sizeof(CATEGORY) == 104 &&
           sizeof(SPLIT_INFO) == 88 && sizeof(DB_VER) == 14;
}
