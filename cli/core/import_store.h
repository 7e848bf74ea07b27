// Storing what an import file holds: the accounts and categories it names,
// its entries without those the book has already, its transfers linked.
#pragma once

#include <csignal>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "exchange.h"

namespace re2 {
class RE2;
}

namespace tulvacli {

struct ImportArgs {
    std::string format, file, account, holder, columns, delimiter, decimalMark, encoding, rules;
    DateOrder order = DateOrder::MDY;
    bool orderGiven = false;
    std::size_t skip = 0;
    // Days apart the two sides of a transfer may stand: banks post one side
    // a few days after the other.
    long transferWindow = 5;
    bool noHeader = false;
    bool dryRun = false;
};

// One line of a rules file: `PATTERN -> Category`, or `PATTERN -> [Account]`
// (also `PATTERN -> transfer Account`) for a transfer. The pattern is a text
// the payee or the memo holds (letter case aside), or /a regular
// expression/ (RE2's syntax, letter case aside) searched in them.
struct CategoryRule {
    int line = 0;
    std::string pattern;   // as written
    std::string category;    // A:B:C; empty for a transfer
    std::string transferTo;  // the account of a transfer, as an [Account] of a file names it
    std::string needle;    // lower case, for a plain pattern
    std::shared_ptr<const re2::RE2> expression;  // for a /pattern/; shared, as it cannot be copied
    bool matches(const std::string &text) const;
};

struct ImportRules {
    std::string path;  // as the person gave it, for messages
    std::vector<CategoryRule> rules;  // in the file's order: the first that matches wins
};

// Reads a rules file: blank lines and lines starting with # are passed
// over. Throws ParseError at a line that is no rule (no "->", an empty
// pattern, a category name the book cannot hold, an expression that RE2
// refuses or whose groups nest too deep).
ImportRules readRules(const std::string &openPath, const std::string &name);

// Works out everything first (accounts, categories, which entries the book
// has already, which are two sides of one transfer, the order of storing),
// so that a record that cannot be stored is found before anything is; then
// stores it all as one group, and prints a summary line. What the book
// holds is read inside that group, under the book's exclusive lock. Throws
// Failure (a ParseError naming the file and line for a bad record); the
// book is then as it was.
void importFile(Book &book, const ImportFile &file, const ImportArgs &args, const ImportRules &rules);

// SIGINT and SIGTERM for as long as an import runs. Before its group begins
// an interruption ends the program at once ("interrupted: nothing stored");
// inside the group it is noted, the group is dropped at the next step, and
// the same words are thrown as a Failure (exit 128 + the signal). While the
// group is stored the signals wait, and an import that was stored says so.
class ImportSignals {
public:
    ImportSignals();
    ImportSignals(const ImportSignals &) = delete;
    ImportSignals &operator=(const ImportSignals &) = delete;
    ~ImportSignals();

private:
    struct sigaction oldInt_ {}, oldTerm_ {};
};

}  // namespace tulvacli
