// Storing what an import file holds: the accounts and categories it names,
// its entries without those the book has already, its transfers linked.
#pragma once

#include <cstddef>
#include <string>

#include "common.h"
#include "exchange.h"

namespace tulvacli {

struct ImportArgs {
    std::string format, file, account, holder, columns, delimiter, decimalMark;
    DateOrder order = DateOrder::MDY;
    bool orderGiven = false;
    std::size_t skip = 0;
    bool noHeader = false;
    bool dryRun = false;
};

// Works out everything first (accounts, categories, which entries the book
// has already, which are two sides of one transfer, the order of storing),
// so that a record that cannot be stored is found before anything is; then
// stores it all as one group, and prints a summary line. Throws Failure (a
// ParseError naming the file and line for a bad record); the book is then
// as it was.
void importFile(Book &book, const ImportFile &file, const ImportArgs &args);

}  // namespace tulvacli
