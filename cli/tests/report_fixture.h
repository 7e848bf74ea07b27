// The book the report tests run on, built through the library: three
// holders, ten accounts of several types, categories three deep, transfers
// (one paying off a loan, one a card), a split entry, an entry stored after
// later ones (back-dated) and an entry without a category.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tulvatest {

struct ReportBook {
    uint32_t bakery = 0;  // Ben:Cash, entered after the February entries but dated in January
};

ReportBook buildReportBook(const std::filesystem::path &dir);

// Rows of a CSV text, the header among them, with RFC 4180 quoting.
std::vector<std::vector<std::string>> csvRows(const std::string &csv);

}  // namespace tulvatest
