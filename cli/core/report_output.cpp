// A report as a person reads it in a terminal, and as CSV and JSON for
// scripts.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "report.h"

namespace tulvacli {

namespace {

// Characters, not bytes: names in UTF-8 line up.
std::size_t width(std::string_view s) {
    std::size_t n = 0;
    // In UTF-8 each byte after a character's first has the form 10xxxxxx and is not counted: "é"
    // is the bytes C3 A9 and counts as one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Amounts have no thousands separators here, unlike on the HTML page.
std::string cellText(const Value &v) {
    switch (v.kind) {
        case Value::Cents: return formatCents(v.number);
        case Value::Count: return std::to_string(v.number);
        default: return shown(v.text);
    }
}

constexpr const char *kRed = "\x1b[31m", *kBold = "\x1b[1m", *kReset = "\x1b[0m";

}  // namespace

bool colourWanted() {
    // NO_COLOR counts only when it is set to something; an empty value is the same as none.
    const char *no = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) == 1 && (no == nullptr || *no == '\0');
}

// Works in two passes: all cells are turned into text first to find the column widths, then padded
// and coloured line by line. The title and the closing note are printed even when there are no
// rows.
std::string reportText(const Report &report, bool colour, bool chart) {
    std::string out = shown(report.title) + "\n\n";
    if (report.rows.empty()) return out + "no entries\n\n" + shown(report.leftOut) + "\n";
    const std::size_t nc = report.headers.size();
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths(nc, 0);
    for (std::size_t c = 0; c < nc; ++c) widths[c] = width(report.headers[c]);
    for (const ReportRow &row : report.rows) {
        std::vector<std::string> texts;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            std::string t = cellText(row.cells[c]);
            // The indent becomes part of the text, so it counts towards the column's width. The
            // max matters because a negative depth would turn into a huge unsigned length.
            if (c == 0) t = std::string(2 * static_cast<std::size_t>(std::max(row.depth, 0)), ' ') + t;
            // `widths` has one entry for each header, so a row must not have more cells than that.
            widths[c] = std::max(widths[c], width(t));
            texts.push_back(std::move(t));
        }
        cells.push_back(std::move(texts));
    }
    // Numbers align right, texts left.
    std::vector<bool> right(nc, false);
    // One number anywhere in a column is enough to align the whole column right, header included.
    for (const ReportRow &row : report.rows)
        for (std::size_t c = 0; c < row.cells.size() && c < nc; ++c)
            if (row.cells[c].kind != Value::Text) right[c] = true;
    auto pad = [&](const std::string &t, std::size_t c) {
        // Cannot go below zero, since the column's width is the largest of the same texts that are
        // padded here.
        std::string gap(widths[c] - width(t), ' ');
        return right[c] ? gap + t : t + gap;
    };
    auto finish = [](std::string line) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line + "\n";
    };
    std::string head;
    for (std::size_t c = 0; c < nc; ++c) head += (c ? "  " : "") + pad(report.headers[c], c);
    out += finish(head);
    std::size_t full = 0;
    // The rule is as long as a full line, with two spaces between columns: widths of 10, 8 and 8
    // give 30.
    for (std::size_t c = 0; c < nc; ++c) full += widths[c] + (c ? 2 : 0);
    for (std::size_t r = 0; r < report.rows.size(); ++r) {
        const ReportRow &row = report.rows[r];
        // A rule above a total marks it without colour too.
        if (row.style == ReportRow::Total) out += std::string(full, '-') + "\n";
        std::string line;
        bool strong = colour && row.style != ReportRow::Plain;
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            // Padding comes before colouring, because width() would count the colour codes as
            // characters and the columns would shift.
            std::string t = pad(cells[r][c], c);
            bool negative = row.cells[c].kind == Value::Cents && row.cells[c].number < 0;
            if (colour && negative)
                t = std::string(kRed) + (strong ? kBold : "") + t + kReset;
            else if (strong)
                t = kBold + t + kReset;
            line += (c ? "  " : "") + t;
        }
        out += finish(line);
    }
    if (chart && !report.bars.empty()) {
        int64_t most = 0;
        std::size_t label = 0;
        for (const auto &[name, total] : report.bars) {
            // Bars are scaled to the largest size regardless of sign, so a big negative total does
            // not run past the full width.
            most = std::max(most, total < 0 ? -total : total);
            label = std::max(label, width(shown(name)));
        }
        out += "\n";
        constexpr int64_t kWidest = 40;
        for (const auto &[name, total] : report.bars) {
            int64_t size = total < 0 ? -total : total;
            // Rounds to the nearest whole character. With a largest total of 1000, one of 130
            // gives (5200 + 500) / 1000 = 5. If all totals are 0 the division is skipped.
            auto n = static_cast<std::size_t>(most == 0 ? 0 : (size * kWidest + most / 2) / most);
            // A small total would round to nothing, as 5 of 1000 does; one character keeps it
            // apart from a real 0.
            if (n == 0 && size > 0) n = 1;
            // The character shows the sign too, so the chart can be read without colour.
            std::string bar(n, total < 0 ? '-' : '#');
            if (colour) bar = std::string(total < 0 ? kRed : "\x1b[36m") + bar + kReset;
            std::string l = shown(name);
            out += l + std::string(label - width(l), ' ') + "  " + bar + " " + formatCents(total) + "\n";
        }
    }
    out += "\n" + shown(report.leftOut) + "\n";
    return out;
}

namespace {

// The rows for `to`: control characters are shown as escapes only when it
// is a terminal (csvLine); into a file (nullptr) or a pipe the bytes stay.
std::string csvFor(const Report &report, std::FILE *to) {
    std::string out = csvLine(report.fields, to);
    for (const auto &record : report.records) {
        std::vector<std::string> fields;
        // Text is converted to UTF-8 but not passed through shown(), so what happens to control
        // characters is left to csvLine and `to`.
        for (const Value &v : record)
            fields.push_back(v.kind == Value::Cents   ? formatCents(v.number)
                             : v.kind == Value::Count ? std::to_string(v.number)
                                                      : toUtf8(v.text));
        out += csvLine(fields, to);
    }
    return out;
}

}  // namespace

// Tied to standard output, so the text may differ between a terminal and a pipe.
std::string reportCsv(const Report &report) { return csvFor(report, stdout); }

namespace {

std::string jsonString(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // The bytes must be unsigned: as signed values those of a UTF-8 character would be negative
    // and pass for control characters. From 0x80 up they are copied unchanged, as JSON allows
    // UTF-8 in strings.
    for (unsigned char c : toUtf8(raw)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonValue(const Value &v) {
    switch (v.kind) {
        case Value::Cents: return formatCents(v.number);  // a plain decimal number
        case Value::Count: return std::to_string(v.number);
        default: return jsonString(v.text);
    }
}

}  // namespace

std::string reportJson(const Report &report) {
    std::string out = "{\n  \"report\": " + jsonString(report.kind) + ",\n  \"title\": " + jsonString(report.title) +
                      ",\n  \"periods\": [";
    for (std::size_t p = 0; p < report.periods.size(); ++p)
        out += std::string(p ? "," : "") + "\n    {\"name\": " + jsonString(report.periods[p].name) +
               ", \"from\": " + jsonString(isoDay(report.periods[p].first)) +
               ", \"to\": " + jsonString(isoDay(report.periods[p].last)) + "}";
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own.
    out += report.periods.empty() ? "],\n" : "\n  ],\n";
    out += "  \"rows\": [";
    for (std::size_t r = 0; r < report.records.size(); ++r) {
        out += std::string(r ? "," : "") + "\n    {";
        // Names and values are paired by position, and the shorter of the two lists sets the end.
        for (std::size_t f = 0; f < report.fields.size() && f < report.records[r].size(); ++f)
            out += std::string(f ? ", " : "") + jsonString(report.fields[f]) + ": " + jsonValue(report.records[r][f]);
        out += "}";
    }
    out += report.records.empty() ? "],\n" : "\n  ],\n";
    out += "  \"left_out\": " + jsonString(report.leftOut) + ",\n  \"warnings\": [";
    for (std::size_t w = 0; w < report.warnings.size(); ++w)
        out += std::string(w ? ", " : "") + jsonString(report.warnings[w]);
    return out + "]\n}\n";
}

void writeReport(const Report &report, const Ledger &ledger, const Filter &filter, const OutputOptions &options) {
    // The whole output is built before any of it is written, so an unknown format throws without
    // touching the file.
    std::string text;
    if (options.format == "text") {
        // The title says what the figures are of, as the page's does.
        Report titled = report;
        // Balances depend only on the choice of accounts, so for "networth" the other filters are
        // not named.
        std::string words = filterWords(ledger, filter, report.kind == "networth",
                                        [](int64_t cents) { return formatCents(cents); });
        if (!words.empty()) titled.title += " \u2014 " + words;
        // `colour` is about the terminal, so a file gets no colour codes even when it is set.
        text = reportText(titled, options.colour && !options.file, options.chart);
    } else if (options.format == "csv") {
        text = csvFor(report, options.file ? nullptr : stdout);
    } else if (options.format == "json") {
        text = reportJson(report);
    } else if (options.format == "html") {
        // The charts cover the report's periods when it has some.
        std::optional<std::pair<CivilDate, CivilDate>> span;
        // From the first day of the first period to the last day of the last. Without an interval
        // or periods `span` stays empty and the range is left to chartData.
        if (options.interval != Interval::None && !report.periods.empty())
            span = std::make_pair(report.periods.front().first, report.periods.back().last);
        text = reportHtml(report, ledger, filter, options.interval,
                          chartData(ledger, filter, options.interval, span));
    } else {
        throw Failure(kExitUsage, "unknown format '" + shown(options.format) + "' (text, csv, json or html)");
    }
    if (options.file) {
        replaceFile(*options.file, text, bookFileMode());
    } else {
        // Written by length, so a zero byte in the text would not cut it short.
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // Warnings go to standard error, so CSV or JSON on standard output stays readable for a
    // script.
    for (const std::string &w : report.warnings) std::fprintf(stderr, "tulva: warning: %s\n", shown(w).c_str());
    // Printed only when the report went to a file, so it never mixes with report data on standard
    // output.
    if (options.file) std::printf("wrote %s\n", shown(*options.file).c_str());
}

}  // namespace tulvacli
