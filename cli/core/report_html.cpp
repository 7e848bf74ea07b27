// A report as one self-contained page: the table and three charts drawn as
// inline SVG. Nothing is loaded from elsewhere and there is no script, so
// the page shows the same offline, in a mail, or years later.
#include <algorithm>
#include <cstdio>

#include "report.h"

namespace tulvacli {

namespace {

std::string escaped(std::string_view raw) {
    std::string out;
    for (char c : shown(toUtf8(raw))) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

constexpr const char *kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759",
                                    "#76b7b2", "#edc948", "#b07aa1", "#9c755f"};
constexpr int kWidth = 900, kHeight = 230, kLeft = 80, kRight = 20, kTop = 16, kBottom = 44;

// Round steps for an axis from lo to hi (cents), about five of them.
std::vector<int64_t> ticks(int64_t lo, int64_t hi) {
    int64_t span = std::max<int64_t>(hi - lo, 100);
    int64_t step = 100;
    while (span / step > 5) {
        if (span / (step * 2) <= 5) {
            step *= 2;
            break;
        }
        if (span / (step * 5) <= 5) {
            step *= 5;
            break;
        }
        step *= 10;
    }
    std::vector<int64_t> out;
    int64_t start = lo >= 0 ? 0 : -((-lo + step - 1) / step) * step;
    for (int64_t t = start; t <= hi + step - 1 && out.size() < 12; t += step) out.push_back(t);
    return out;
}

struct Axis {
    int64_t lo = 0, hi = 100;
    double y(int64_t cents) const {
        double plot = kHeight - kTop - kBottom;
        return kTop + plot * (1.0 - static_cast<double>(cents - lo) / static_cast<double>(hi - lo));
    }
};

Axis axisFor(int64_t lo, int64_t hi) {
    std::vector<int64_t> t = ticks(std::min<int64_t>(lo, 0), std::max<int64_t>(hi, 0));
    Axis a;
    a.lo = std::min<int64_t>(t.front(), std::min<int64_t>(lo, 0));
    a.hi = std::max<int64_t>(t.back(), std::max<int64_t>(hi, 1));
    if (a.hi == a.lo) a.hi = a.lo + 100;
    return a;
}

std::string grid(const Axis &a) {
    std::string s;
    for (int64_t t : ticks(a.lo, a.hi)) {
        if (t < a.lo || t > a.hi) continue;
        double y = a.y(t);
        s += "<line class=\"grid\" x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kWidth - kRight) +
             "\" y1=\"" + num(y) + "\" y2=\"" + num(y) + "\"/>";
        s += "<text class=\"tick\" x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + num(y + 4) + "\">" + formatCents(t) +
             "</text>\n";
    }
    return s;
}

std::string periodLabels(const std::vector<Period> &periods, double slot) {
    std::string s;
    std::size_t every = std::max<std::size_t>(1, periods.size() / 16 + (periods.size() % 16 != 0 ? 1 : 0));
    for (std::size_t p = 0; p < periods.size(); p += every) {
        double x = kLeft + slot * (static_cast<double>(p) + 0.5);
        s += "<text class=\"label\" x=\"" + num(x) + "\" y=\"" + std::to_string(kHeight - kBottom + 18) + "\">" +
             escaped(periods[p].name) + "</text>";
    }
    return s + "\n";
}

std::string svgOpen(const char *id, const std::string &title) {
    return "<figure><figcaption>" + escaped(title) + "</figcaption><svg id=\"" + id + "\" viewBox=\"0 0 " +
           std::to_string(kWidth) + " " + std::to_string(kHeight) + "\" width=\"" + std::to_string(kWidth) +
           "\" height=\"" + std::to_string(kHeight) + "\" role=\"img\">\n";
}

std::string stackedBars(const ChartData &c) {
    const std::size_t np = c.periods.size();
    int64_t most = 0;
    for (std::size_t p = 0; p < np; ++p) {
        int64_t sum = 0;
        for (const auto &row : c.spending) sum += std::max<int64_t>(row[p], 0);
        most = std::max(most, sum);
    }
    Axis a = axisFor(0, most);
    double slot = static_cast<double>(kWidth - kLeft - kRight) / static_cast<double>(std::max<std::size_t>(np, 1));
    std::string s = svgOpen("spending", "Spending by category per period") + grid(a);
    for (std::size_t p = 0; p < np; ++p) {
        double x = kLeft + slot * static_cast<double>(p) + slot * 0.15, w = slot * 0.7;
        s += "<g class=\"bars\" data-period=\"" + escaped(c.periods[p].name) + "\">";
        int64_t base = 0;
        for (std::size_t k = 0; k < c.spending.size(); ++k) {
            int64_t v = c.spending[k][p];
            if (v <= 0) continue;
            double top = a.y(base + v), bottom = a.y(base);
            s += "<rect x=\"" + num(x) + "\" y=\"" + num(top) + "\" width=\"" + num(w) + "\" height=\"" +
                 num(bottom - top) + "\" fill=\"" + kColours[k % 8] + "\"><title>" + escaped(c.periods[p].name) + " " +
                 escaped(c.categories[k]) + ": " + formatCents(v) + "</title></rect>";
            base += v;
        }
        s += "</g>\n";
    }
    s += periodLabels(c.periods, slot) + "</svg>\n<ul class=\"legend\">";
    for (std::size_t k = 0; k < c.categories.size(); ++k)
        s += "<li><span style=\"background:" + std::string(kColours[k % 8]) + "\"></span>" + escaped(c.categories[k]) +
             "</li>";
    return s + "</ul></figure>\n";
}

std::string networthLine(const ChartData &c) {
    const std::size_t np = c.periods.size();
    int64_t lo = 0, hi = 0;
    for (int64_t v : c.networth) lo = std::min(lo, v), hi = std::max(hi, v);
    Axis a = axisFor(lo, hi);
    double slot = static_cast<double>(kWidth - kLeft - kRight) / static_cast<double>(std::max<std::size_t>(np, 1));
    std::string s = svgOpen("networth", "Net worth at the end of each period") + grid(a);
    std::string points;
    std::string dots;
    for (std::size_t p = 0; p < np; ++p) {
        double x = kLeft + slot * (static_cast<double>(p) + 0.5), y = a.y(c.networth[p]);
        points += (p ? " " : "") + num(x) + "," + num(y);
        dots += "<circle class=\"point\" data-period=\"" + escaped(c.periods[p].name) + "\" cx=\"" + num(x) +
                "\" cy=\"" + num(y) + "\" r=\"4\"><title>" + escaped(c.periods[p].name) + ": " +
                formatCents(c.networth[p]) + "</title></circle>\n";
    }
    s += "<polyline class=\"line\" points=\"" + points + "\"/>\n" + dots;
    return s + periodLabels(c.periods, slot) + "</svg></figure>\n";
}

std::string incomeAgainstSpending(const ChartData &c) {
    const std::size_t np = c.periods.size();
    int64_t most = 0;
    for (std::size_t p = 0; p < np; ++p) most = std::max({most, c.income[p], c.spent[p]});
    Axis a = axisFor(0, most);
    double slot = static_cast<double>(kWidth - kLeft - kRight) / static_cast<double>(std::max<std::size_t>(np, 1));
    std::string s = svgOpen("income-spending", "Income against spending per period") + grid(a);
    for (std::size_t p = 0; p < np; ++p) {
        double w = slot * 0.35, x = kLeft + slot * static_cast<double>(p) + slot * 0.15;
        s += "<g class=\"pair\" data-period=\"" + escaped(c.periods[p].name) + "\">";
        const int64_t values[2] = {c.income[p], c.spent[p]};
        const char *names[2] = {"income", "spending"}, *fills[2] = {"#59a14f", "#e15759"};
        for (int k = 0; k < 2; ++k) {
            double top = a.y(values[k]), bottom = a.y(0);
            s += "<rect class=\"" + std::string(names[k]) + "\" x=\"" + num(x + w * k) + "\" y=\"" + num(top) +
                 "\" width=\"" + num(w) + "\" height=\"" + num(bottom - top) + "\" fill=\"" + fills[k] + "\"><title>" +
                 escaped(c.periods[p].name) + " " + names[k] + ": " + formatCents(values[k]) + "</title></rect>";
        }
        s += "</g>\n";
    }
    s += periodLabels(c.periods, slot) +
         "</svg>\n<ul class=\"legend\"><li><span style=\"background:#59a14f\"></span>"
         "income</li><li><span style=\"background:#e15759\"></span>spending</li></ul>";
    return s + "</figure>\n";
}

std::string table(const Report &r) {
    std::string s = "<div class=\"scroll\"><table>\n<thead><tr>";
    for (std::size_t c = 0; c < r.headers.size(); ++c)
        s += std::string(c ? "<th class=\"n\">" : "<th>") + escaped(r.headers[c]) + "</th>";
    s += "</tr></thead>\n<tbody>\n";
    for (const ReportRow &row : r.rows) {
        const char *style = row.style == ReportRow::Total      ? " class=\"total\""
                            : row.style == ReportRow::Subtotal ? " class=\"sub\""
                                                               : "";
        s += std::string("<tr") + style + ">";
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const Value &v = row.cells[c];
            if (v.kind == Value::Cents)
                s += std::string("<td class=\"n") + (v.number < 0 ? " neg" : "") + "\">" + formatCents(v.number) +
                     "</td>";
            else if (v.kind == Value::Count)
                s += "<td class=\"n\">" + std::to_string(v.number) + "</td>";
            else
                s += "<td style=\"padding-left:" + num(0.4 + 1.2 * row.depth) + "em\">" + escaped(v.text) + "</td>";
        }
        s += "</tr>\n";
    }
    return s + "</tbody>\n</table></div>\n";
}

}  // namespace

std::string reportHtml(const Report &report, const ChartData &charts) {
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<title>" +
        escaped(report.title) +
        "</title>\n<style>\n"
        "body{font:14px/1.4 sans-serif;color:#222;background:#fff;margin:24px auto;max-width:940px}\n"
        "h1{font-size:20px}figure{margin:18px 0}figcaption{font-weight:bold;margin-bottom:4px}\n"
        "svg{background:#fafafa;border:1px solid "
        "#ddd}.grid{stroke:#ddd}.tick{font-size:11px;text-anchor:end;fill:#555}\n"
        ".label{font-size:11px;text-anchor:middle;fill:#333}.line{fill:none;stroke:#4e79a7;stroke-width:2.5}\n"
        ".point{fill:#1f4e79}.legend{list-style:none;padding:0;margin:6px 0}.legend "
        "li{display:inline-block;margin-right:14px}\n"
        ".legend span{display:inline-block;width:12px;height:12px;margin-right:5px;vertical-align:-1px}\n"
        ".scroll{overflow-x:auto}table{border-collapse:collapse;margin-top:12px;font-size:13px}\n"
        "th,td{padding:3px 10px;border-bottom:1px solid #eee;white-space:nowrap}\n"
        "th{text-align:left;background:#f0f0f0}.n{text-align:right;font-variant-numeric:tabular-nums}\n"
        ".neg{color:#c0392b}.sub td{font-weight:bold}.total td{font-weight:bold;border-top:2px solid #333}\n"
        ".note{color:#555}.warning{color:#b03a2e;font-weight:bold}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        escaped(report.title) + "</h1>\n";
    for (const std::string &w : report.warnings) s += "<p class=\"warning\">Warning: " + escaped(w) + "</p>\n";
    s += stackedBars(charts) + networthLine(charts) + incomeAgainstSpending(charts);
    s += table(report) + "<p class=\"note\">" + escaped(report.leftOut) + "</p>\n</body>\n</html>\n";
    return s;
}

}  // namespace tulvacli
