// A report as one self-contained page: the table and its charts drawn as
// inline SVG. Nothing is loaded from elsewhere and there is no script, so
// the page shows the same offline, in a mail, or years later.
//
// Each chart is drawn twice, for a wide window and for a phone, and the
// style sheet shows the one that fits: text in an SVG scales with it, so one
// drawing cannot be readable at both 1400 and 390 pixels.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "report.h"

namespace tulvacli {

namespace {

// The text is converted to UTF-8 and passed through shown() before the entities go in, so neither
// step sees the markup added here. An apostrophe stays as it is, so an attribute that holds the
// result must be in double quotes.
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

// One decimal is fine enough for coordinates in viewBox units. The decimal sign comes from the C
// numeric locale, and SVG attributes need it to be a point.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// 12,345.67; with `cents` false the cents are left off (axis steps of whole units).
std::string grouped(int64_t value, bool cents = true) {
    // The grouping works on the text from formatCents and expects a '.' in it. For "-12345.67"
    // `start` is 1 and `whole` is "12345", so the sign is never counted as a digit.
    std::string plain = formatCents(value);
    std::size_t dot = plain.find('.'), start = plain[0] == '-' ? 1 : 0;
    std::string whole = plain.substr(start, dot - start), out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before a digit when the digits still to come, this one included, are a
        // multiple of three: in "12345" that is at i = 2, giving "12,345". The test for i keeps
        // "123" from becoming ",123".
        if (i && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return plain.substr(0, start) + out + (cents ? plain.substr(dot) : "");
}

// Category colours. The series that are no category (income, spending, net
// worth) and the "(other)" bucket have colours of their own outside this
// list, so a colour never means two things.
constexpr const char *kPalette[] = {"#4e79a7", "#f28e2b", "#76b7b2", "#edc948", "#b07aa1",
                                    "#9c755f", "#ff9da7", "#a0cbe8", "#b6992d", "#8074c8"};
constexpr std::size_t kPaletteSize = std::size(kPalette);
constexpr const char *kOtherColour = "#bab0ac";

uint32_t nameHash(std::string_view name) {  // FNV-1a: the same name, the same colour, on every page
    // Unsigned arithmetic wraps at 32 bits by definition, so the value is the same on every
    // platform; std::hash promises no such thing.
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

// `values` needs one entry for each period of the chart, because keepLargest and stackedBars index
// it by period without a check. `colour` stays empty until colourSeries fills it in.
struct Series {
    std::string name;  // the category's full name
    std::string colour;
    std::vector<int64_t> values;  // by chart period
};

// A colour by the name's hash; two names of one chart that hash alike are
// told apart by moving the later one (in name order) to the next free colour.
void colourSeries(std::vector<Series> &series) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < series.size(); ++i) order.push_back(i);
    // Indices are sorted, not the series, so the chart keeps its own order while colours are
    // handed out by name. A category's colour thus does not depend on how large its total is.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return series[a].name < series[b].name; });
    std::vector<bool> used(kPaletteSize, false);
    // Counts the palette colours in use. Once all ten are taken the probe below would never find a
    // free one, so the loop stops and further series simply share the colour their hash gives.
    std::size_t taken = 0;
    for (std::size_t i : order) {
        // The bucket is handled before hashing, so it uses up no palette entry.
        if (series[i].name == "(other)") {
            series[i].colour = kOtherColour;
            continue;
        }
        // The probe wraps around the palette: if the hash gives 9 and that is used, 0 is tried
        // next, then 1.
        std::size_t at = nameHash(series[i].name) % kPaletteSize;
        while (taken < kPaletteSize && used[at]) at = (at + 1) % kPaletteSize;
        used[at] = true;
        ++taken;
        series[i].colour = kPalette[at];
    }
}

// Beyond seven colours the bars stop telling categories apart.
void keepLargest(std::vector<Series> &series, std::size_t np) {
    // The total is signed, so a negative period lowers a category's rank.
    auto total = [](const Series &s) {
        int64_t t = 0;
        for (int64_t v : s.values) t += v;
        return t;
    };
    // Being stable, the sort leaves series with equal totals in the order they came in, and the
    // chart is the same on every run.
    std::stable_sort(series.begin(), series.end(),
                     [&](const Series &a, const Series &b) { return total(a) > total(b); });
    constexpr std::size_t kShown = 7;
    // Eight series stay as they are, since folding a single one into "(other)" would save no
    // colour. With nine, the seven largest stay and the last two are added up.
    if (series.size() > kShown + 1) {
        Series other{"(other)", "", std::vector<int64_t>(np, 0)};
        // The bucket is summed period by period, so each stack keeps the sum of its signed values.
        // This has to happen before the resize drops the small series.
        for (std::size_t i = kShown; i < series.size(); ++i)
            for (std::size_t p = 0; p < np; ++p) other.values[p] += series[i].values[p];
        series.resize(kShown);
        series.push_back(std::move(other));
    }
}

// Categories of one side per chart period, at the level that tells most: the
// top level, or below a category that is alone there (as under --category).
std::vector<Series> categorySeries(const Ledger &ledger, const Filter &filter, Side side, Interval interval,
                                   const std::vector<Period> &periods) {
    CategoryOptions options;
    options.side = side;
    options.interval = interval;
    // The figures are taken from the records of a category report made at the chart's interval,
    // not from the report being printed, which may have another kind or other columns.
    Report r = categoryReport(ledger, filter, options);
    std::map<std::string, std::size_t> periodAt;
    // Report and chart periods are matched by name, so both must come from the same interval.
    for (std::size_t p = 0; p < periods.size(); ++p) periodAt[periods[p].name] = p;
    struct Node {
        int64_t depth = 0;
        std::vector<int64_t> values;
    };
    std::map<std::string, Node> nodes;
    for (const auto &rec : r.records) {
        // The record is read by position: 0 is the category's full name, 1 its depth, 2 the
        // period's name and 5 the amount in cents. A change to the field order in categoryReport
        // must be followed here.
        Node &n = nodes[rec[0].text];
        n.depth = rec[1].number;
        // Sized before the period is looked up, so a category whose records all fall outside the
        // chart still has a full row of zeros to index.
        n.values.resize(periods.size(), 0);
        // A record whose period is not in the chart adds nothing.
        auto at = periodAt.find(rec[2].text);
        if (at != periodAt.end()) n.values[at->second] += rec[5].number;
    }
    // Direct children only, or the top level for nullptr. For the parent "Food", "Food:Bar" is
    // taken; "Food:Bar:Snack" has a further colon and "Foodstuff" lacks the one after the parent,
    // so both are passed over. The map yields the names in sorted order.
    auto childrenOf = [&](const std::string *parent) {
        std::vector<std::string> out;
        for (const auto &[name, n] : nodes)
            if (parent ? n.depth > 0 && name.size() > parent->size() + 1 && name.starts_with(*parent + ":") &&
                             name.find(':', parent->size() + 1) == std::string::npos
                       : n.depth == 0)
                out.push_back(name);
        return out;
    };
    std::vector<std::string> level = childrenOf(nullptr);
    std::optional<std::string> parent;
    // Goes down as long as the level holds one category that has children: a lone "Food" gives way
    // to "Food:Bar" and "Food:Shop". A lone category without children stays, so the chart is not
    // left empty.
    while (level.size() == 1 && !childrenOf(&level[0]).empty()) {
        // A copy is kept, because the next line replaces the vector that holds the name.
        parent = level[0];
        level = childrenOf(&level[0]);
    }
    std::vector<Series> out;
    for (const std::string &name : level) out.push_back({name, "", nodes[name].values});
    if (parent) {  // what is booked on the category itself, not below it
        // The parent's figures are read as including its children's, so subtracting these leaves
        // its own share. With 500 on the parent and 300 and 150 below it, 50 remain and are drawn
        // under the parent's name.
        Series own{*parent, "", nodes[*parent].values};
        bool any = false;
        for (std::size_t p = 0; p < periods.size(); ++p) {
            for (const Series &s : out) own.values[p] -= s.values[p];
            any = any || own.values[p] != 0;
        }
        // The remainder may be positive in one period and negative in another, so each period is
        // tested rather than the sum.
        if (any) out.push_back(std::move(own));
    }
    // Runs after the parent's own share has been added, so that share competes for a place like
    // any other series.
    keepLargest(out, periods.size());
    return out;
}

// ---- Drawing ----------------------------------------------------------------------

// The frame of one drawing: the viewBox, the plot's margins, the text size.
struct Frame {
    // Also the class of the svg element: the style sheet shows or hides the drawings by these two
    // names.
    const char *cls;  // "wide" or "narrow"
    // In viewBox units, not screen pixels. The plot is what the four margins leave over.
    int width, height, left, right, top, bottom;
    int font;
    std::size_t labels;  // at most this many period labels
};
// The values follow the order of the fields. The plot areas come to 798 by 206 units here (900 -
// 86 - 16 and 260 - 14 - 40) and 284 by 216 in the narrow frame.
constexpr Frame kWide{"wide", 900, 260, 86, 16, 14, 40, 12, 16};
constexpr Frame kNarrow{"narrow", 360, 270, 68, 8, 14, 40, 12, 4};

// Round steps of 1, 2 or 5 times a power of ten (cents), about five of them.
int64_t stepFor(int64_t span) {
    // Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first that fits. A span of 100 passes 10
    // (ten steps) and stops at 20 (five). The division drops the remainder, so 119 still gets 20;
    // a span of 0 gives 1.
    int64_t step = 1;
    for (;;) {
        for (int64_t m : {1, 2, 5})
            if (span / (step * m) <= 5) return step * m;
        step *= 10;
    }
}

// Rounds towards minus infinity, where plain division would round a negative value towards zero.
// With a step of 200, -250 becomes -400, not -200.
int64_t floorTo(int64_t v, int64_t step) { return (v >= 0 ? v / step : -((-v + step - 1) / step)) * step; }
// Mirrors floorTo: 250 with a step of 200 is floored as -250 to -400 and turned back into 400.
int64_t ceilTo(int64_t v, int64_t step) { return -floorTo(-v, step); }

struct Axis {
    // All three are in cents. axisFor makes both ends multiples of `step`, so the grid lines meet
    // both ends and pass exactly through 0 when it lies between them. `hi` must be above `lo`, as
    // y() divides by the difference.
    int64_t lo = 0, hi = 100, step = 100;
    double y(const Frame &f, int64_t cents) const {
        // SVG counts y downwards, hence the 1.0 minus the share. In the wide frame `lo` lands at
        // 220, the foot of the plot, and `hi` at 14.
        double plot = f.height - f.top - f.bottom;
        return f.top + plot * (1.0 - static_cast<double>(cents - lo) / static_cast<double>(hi - lo));
    }
};

// An axis over the data; bars start at 0, a line of balances need not.
Axis axisFor(int64_t lo, int64_t hi, bool fromZero) {
    if (fromZero) lo = std::min<int64_t>(lo, 0), hi = std::max<int64_t>(hi, 0);
    // Equal ends would leave no height to scale by. A constant balance of 5000 cents is widened to
    // 4900 and 5100 and the line runs through the middle; bars that are all 0 get an axis from 0
    // to 100. `hi` is set first because it needs the old `lo`.
    if (hi == lo) hi = lo + 100, lo = fromZero ? lo : lo - 100;
    Axis a;
    // The step comes from the raw span, then both ends move outwards to a multiple of it. Data
    // from 0 to 12345 cents gets a step of 5000, as 2000 would need six, and an axis up to 15000.
    a.step = stepFor(hi - lo);
    a.lo = floorTo(lo, a.step);
    a.hi = ceilTo(hi, a.step);
    if (a.hi == a.lo) a.hi += a.step;
    return a;
}

std::string grid(const Frame &f, const Axis &a, const std::string &title) {
    std::string s;
    // Each tick is a multiple of the step, so with a step of whole units the cents would all be 00
    // and can go. A step of 50 cents keeps them.
    const bool cents = a.step % 100 != 0;
    // Includes the tick at `hi`, which the steps reach exactly. The one at 0 gets a class of its
    // own and a stronger line.
    for (int64_t t = a.lo; t <= a.hi; t += a.step) {
        double y = a.y(f, t);
        s += "<line class=\"grid" + std::string(t == 0 ? " zero" : "") + "\" x1=\"" + std::to_string(f.left) +
             "\" x2=\"" + std::to_string(f.width - f.right) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) + "\"/>";
        // The y of a text is its baseline, so it is moved down 4 units to set the figure level
        // with its line. The x is the text's right end, through `text-anchor:end` in the style
        // sheet.
        s += "<text class=\"tick\" x=\"" + std::to_string(f.left - 5) + "\" y=\"" + num(y + 4) + "\">" +
             grouped(t, cents) + "</text>\n";
    }
    // The axis's title, upright along the left edge.
    double mid = f.top + (f.height - f.top - f.bottom) / 2.0;
    // `title` goes in as markup, so a caller must pass it already escaped.
    s += "<text class=\"axis\" transform=\"translate(" + std::to_string(f.font) + " " + num(mid) +
         ") rotate(-90)\">" + title + "</text>\n";
    return s;
}

double slotOf(const Frame &f, std::size_t np) {
    // The width given to one period. The max avoids a division by zero for a chart without
    // periods; twelve periods in the wide frame get 66.5 units each.
    return static_cast<double>(f.width - f.left - f.right) / static_cast<double>(std::max<std::size_t>(np, 1));
}

std::string periodLabels(const Frame &f, const std::vector<Period> &periods) {
    std::string s;
    double slot = slotOf(f, periods.size());
    // Rounds up so that the frame's limit holds. For 36 periods the wide frame labels every third,
    // twelve in all, and the narrow one every ninth, four in all.
    std::size_t every = std::max<std::size_t>(1, (periods.size() + f.labels - 1) / f.labels);
    for (std::size_t p = 0; p < periods.size(); p += every) {
        // The half puts the label in the middle of its slot, where the bars are centred and the
        // points of the line sit.
        double x = f.left + slot * (static_cast<double>(p) + 0.5);
        s += "<text class=\"label\" x=\"" + num(x) + "\" y=\"" + std::to_string(f.height - f.bottom + 18) + "\">" +
             escaped(periods[p].name) + "</text>";
    }
    return s + "\n";
}

std::string svgOpen(const Frame &f, const std::string &label) {
    // `label` lands inside an attribute and must be escaped by the caller; an entity such as the
    // dash in a caption is decoded there as well.
    return "<svg class=\"" + std::string(f.cls) + "\" viewBox=\"0 0 " + std::to_string(f.width) + " " +
           std::to_string(f.height) + "\" preserveAspectRatio=\"xMidYMid meet\" role=\"img\" aria-label=\"" + label +
           "\" style=\"font-size:" + std::to_string(f.font) + "px\">\n";
}

struct Chart {
    // These are pieces of finished HTML that figure() inserts as they are, so names from the
    // ledger are escaped before they get here.
    std::string id, caption, axisTitle;
    std::string legend;  // <li> items
};

// `draw` returns what goes inside the svg element and is called once for each frame. It has to
// take all its measures from the frame it is given and must not use up what it captured.
template <typename Draw>
std::string figure(const Chart &c, Draw draw) {
    std::string s = "<figure id=\"" + c.id + "\"><figcaption>" + c.caption + "</figcaption>\n";
    for (const Frame *f : {&kWide, &kNarrow}) s += svgOpen(*f, c.caption) + draw(*f) + "</svg>\n";
    if (!c.legend.empty()) s += "<ul class=\"legend\">" + c.legend + "</ul>";
    return s + "</figure>\n";
}

// Neither argument is escaped here; stackedBars escapes the category names before it calls.
std::string legendItem(const std::string &style, const std::string &name) {
    return "<li><span style=\"" + style + "\"></span>" + name + "</li>";
}

std::string stackedBars(Chart c, const std::vector<Period> &periods, const std::vector<Series> &series) {
    const std::size_t np = periods.size();
    // The axis must reach the highest stack, not the highest single value. Negative values count
    // as 0 in the sum because the drawing below skips them; the two have to agree.
    int64_t most = 0;
    for (std::size_t p = 0; p < np; ++p) {
        int64_t sum = 0;
        for (const Series &row : series) sum += std::max<int64_t>(row.values[p], 0);
        most = std::max(most, sum);
    }
    if (most == 0)
        return "<figure id=\"" + c.id + "\"><figcaption>" + c.caption +
               "</figcaption><p class=\"note\">Nothing in these periods.</p></figure>\n";
    // One axis serves both frames, so the wide and the narrow drawing show the same scale. `c` is
    // a copy, so the legend can be added without touching the caller's chart.
    Axis a = axisFor(0, most, true);
    for (const Series &row : series)
        c.legend += legendItem("background:" + row.colour, escaped(row.name));
    // Capturing by reference holds because figure() calls the lambda before it returns.
    return figure(c, [&](const Frame &f) {
        double slot = slotOf(f, np);
        std::string s = grid(f, a, c.axisTitle);
        for (std::size_t p = 0; p < np; ++p) {
            // The bar takes 70 percent of the slot with 15 percent free on each side, which
            // centres it over its label.
            double x = f.left + slot * static_cast<double>(p) + slot * 0.15, w = slot * 0.7;
            s += "<g class=\"bars\" data-period=\"" + escaped(periods[p].name) + "\">";
            int64_t base = 0;
            for (const Series &row : series) {
                int64_t v = row.values[p];
                if (v <= 0) continue;
                // Each part stands on the sum of those before it: after a value of 300, one of 200
                // is drawn from 300 to 500. The series come largest first when categorySeries made
                // them, so the largest is at the foot.
                double top = a.y(f, base + v), bottom = a.y(f, base);
                // The title element inside the rect is what browsers show as a tooltip, so the
                // exact figure is there without a script.
                s += "<rect data-category=\"" + escaped(row.name) + "\" x=\"" + num(x) + "\" y=\"" + num(top) +
                     "\" width=\"" + num(w) + "\" height=\"" + num(bottom - top) + "\" fill=\"" + row.colour +
                     "\"><title>" + escaped(periods[p].name) + " " + escaped(row.name) + ": " + grouped(v) +
                     "</title></rect>";
                base += v;
            }
            s += "</g>\n";
        }
        return s + periodLabels(f, periods);
    });
}

std::string networthLine(Chart c, const ChartData &d) {
    const std::size_t np = d.periods.size();
    // Starting from the first balance instead of 0 lets the axis close in on the data. Without
    // periods the first entry is not read and both ends are 0.
    int64_t lo = np ? d.networth[0] : 0, hi = lo;
    for (int64_t v : d.networth) lo = std::min(lo, v), hi = std::max(hi, v);
    Axis a = axisFor(lo, hi, false);
    c.legend = legendItem("background:var(--net)", "net worth");
    return figure(c, [&](const Frame &f) {
        double slot = slotOf(f, np);
        std::string s = grid(f, a, c.axisTitle), points, dots;
        for (std::size_t p = 0; p < np; ++p) {
            // Expects one balance for each period, in the same order.
            double x = f.left + slot * (static_cast<double>(p) + 0.5), y = a.y(f, d.networth[p]);
            points += (p ? " " : "") + num(x) + "," + num(y);
            dots += "<circle class=\"point\" data-period=\"" + escaped(d.periods[p].name) + "\" cx=\"" + num(x) +
                    "\" cy=\"" + num(y) + "\" r=\"4\"><title>" + escaped(d.periods[p].name) + ": " +
                    grouped(d.networth[p]) + "</title></circle>\n";
        }
        // SVG paints in document order, so the points come after the line to lie on top of it.
        return s + "<polyline class=\"line\" points=\"" + points + "\"/>\n" + dots + periodLabels(f, d.periods);
    });
}

// Two bars per period side by side: income against spending, or a budget
// against what was spent; `names` are the bars' classes and legend words.
std::string pairedBars(Chart c, const std::vector<Period> &periods, const std::vector<int64_t> &first,
                       const std::vector<int64_t> &second, const std::array<const char *, 2> &names,
                       const std::array<const char *, 2> &styles) {
    const std::size_t np = periods.size();
    // Both start at 0, so `least` drops below it only for a negative value, and the axis then has
    // room under the zero line.
    int64_t most = 0, least = 0;
    for (std::size_t p = 0; p < np; ++p)
        most = std::max({most, first[p], second[p]}), least = std::min({least, first[p], second[p]});
    Axis a = axisFor(least, most, true);
    // The names are more than legend words: each is also the class of its bars, so it needs a rect
    // rule in kStyle that agrees with the colour in `styles`.
    c.legend = legendItem(styles[0], names[0]) + legendItem(styles[1], names[1]);
    return figure(c, [&](const Frame &f) {
        double slot = slotOf(f, np);
        std::string s = grid(f, a, c.axisTitle);
        for (std::size_t p = 0; p < np; ++p) {
            // Two bars of 35 percent fill the same 70 percent as one stacked bar.
            double w = slot * 0.35, x = f.left + slot * static_cast<double>(p) + slot * 0.15;
            s += "<g class=\"pair\" data-period=\"" + escaped(periods[p].name) + "\">";
            const int64_t values[2] = {first[p], second[p]};
            for (int k = 0; k < 2; ++k) {
                // A bar spans from the zero line to its value. A negative value ends below that
                // line, so the smaller y is the top edge and the height is taken without its sign,
                // as SVG allows no negative height.
                double y0 = a.y(f, 0), y1 = a.y(f, values[k]);
                s += "<rect class=\"" + std::string(names[k]) + "\" x=\"" + num(x + w * k) + "\" y=\"" +
                     num(std::min(y0, y1)) + "\" width=\"" + num(w) + "\" height=\"" + num(std::abs(y1 - y0)) +
                     "\"><title>" + escaped(periods[p].name) + " " + names[k] + ": " + grouped(values[k]) +
                     "</title></rect>";
            }
            s += "</g>\n";
        }
        return s + periodLabels(f, periods);
    });
}

std::string inAgainstOut(Chart c, const ChartData &d) {
    // The order of the values, the names and the styles must match.
    return pairedBars(std::move(c), d.periods, d.income, d.spent, {"income", "spending"},
                      {"background:var(--income)", "background:var(--spending)"});
}

// ---- The filters, in words --------------------------------------------------------

// `accountsOnly`: for balances, which only the choice of accounts changes.
std::string filterWords(const Ledger &ledger, const Filter &filter, bool accountsOnly = false) {
    // Calls the overload that takes a formatter for amounts, here the one with thousands
    // separators. The whole sentence is escaped once at the end, so the result can go straight
    // into markup.
    return escaped(filterWords(ledger, filter, accountsOnly, [](int64_t cents) { return grouped(cents); }));
}

// ---- The table --------------------------------------------------------------------

// The period columns give way to the totals when the window is too narrow
// for all of them: `hideBelow` is about the width the whole table needs.
std::string table(const Report &r, int &hideBelow) {
    // Stays empty when there are fewer than two periods; then no column counts as a period and
    // none is hidden.
    std::set<std::string> periodNames;
    if (r.periods.size() > 1)
        for (const Period &p : r.periods) periodNames.insert(p.name);
    std::vector<bool> period(r.headers.size(), false);
    bool other = false;  // an amount column that is no period: the totals
    for (std::size_t c = 1; c < r.headers.size(); ++c) {
        // A column is known as a period by its header's text. Column 0 holds the row names and is
        // never marked.
        period[c] = periodNames.count(r.headers[c]) != 0;
        other = other || !period[c];
    }
    // Balances have no total: the last period stands for it.
    for (std::size_t c = r.headers.size(); !other && c-- > 1;)
        if (period[c]) {
            // Unmarking it keeps at least one column of figures visible at every width.
            period[c] = false;
            break;
        }
    std::size_t widest = 6;
    for (const ReportRow &row : r.rows)
        for (const Value &v : row.cells)
            if (v.kind == Value::Cents) widest = std::max(widest, grouped(v.number).size());
    // 0 tells the caller that nothing is to be hidden, and so no width rule is needed.
    hideBelow = 0;
    if (std::count(period.begin(), period.end(), true) > 0)
        hideBelow = 180 + static_cast<int>(r.headers.size() - 1) * static_cast<int>(widest * 8 + 18) + 40;

    // A class may start with a space, as in " neg", which HTML ignores when it splits the list.
    // `period` is indexed by column, so a row must not have more cells than there are headers.
    auto cls = [&](std::size_t c, bool number, bool neg) {
        std::string k = std::string(number ? "n" : "") + (neg ? " neg" : "") + (period[c] ? " p" : "");
        return k.empty() ? std::string() : " class=\"" + k + "\"";
    };
    std::string s = "<table>\n<thead><tr>";
    for (std::size_t c = 0; c < r.headers.size(); ++c)
        s += "<th" + cls(c, c != 0, false) + " scope=\"col\">" + escaped(r.headers[c]) + "</th>";
    s += "</tr></thead>\n<tbody>\n";
    for (const ReportRow &row : r.rows) {
        const char *style = row.style == ReportRow::Total      ? " class=\"total\""
                            : row.style == ReportRow::Subtotal ? " class=\"sub\""
                                                               : "";
        s += std::string("<tr") + style + ">";
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const Value &v = row.cells[c];
            // Only amounts can be marked negative. A text cell is indented by its row's depth:
            // depth 2 gives 0.4 + 1.2 * 2 = 2.8em.
            if (v.kind == Value::Cents)
                s += "<td" + cls(c, true, v.number < 0) + ">" + grouped(v.number) + "</td>";
            else if (v.kind == Value::Count)
                s += "<td" + cls(c, true, false) + ">" + std::to_string(v.number) + "</td>";
            else
                s += "<td" + cls(c, false, false) + " style=\"padding-left:" + num(0.4 + 1.2 * row.depth) + "em\">" +
                     escaped(v.text) + "</td>";
        }
        s += "</tr>\n";
    }
    s += "</tbody>\n</table>\n";
    // The hint is hidden by kStyle and shown by the rule parts() adds, which is written for the
    // same width that hides the columns.
    if (hideBelow)
        s += "<p class=\"hint\">The columns per period are left out at this width; the charts show them, and a "
             "wider window or the printout has the whole table.</p>\n";
    return s;
}

// The order of the rules matters, as later ones win at equal weight. The print rules for the
// period columns and the hint need !important: parts() appends a rule after this text that hides
// those columns, and a sheet of paper can be narrow enough to match it.
constexpr const char *kStyle =
    ":root{color-scheme:light dark;--fg:#1f2328;--muted:#59636e;--bg:#fff;--panel:#fafafa;--line:#d8dee4;"
    "--grid:#e6e9ec;--head:#f0f2f4;--neg:#b3261e;--income:#1a9641;--spending:#d7191c;--net:#2f3e4f}\n"
    "@media (prefers-color-scheme:dark){:root{--fg:#e6e8ea;--muted:#a4adb6;--bg:#15181c;--panel:#1c2026;"
    "--line:#3b424b;--grid:#2c3239;--head:#232830;--neg:#ff8a80;--income:#4cc26f;--spending:#ff5a4f;"
    "--net:#d5dde6}}\n"
    "*{box-sizing:border-box}\n"
    "body{font:15px/1.45 system-ui,sans-serif;color:var(--fg);background:var(--bg);margin:0 auto;"
    "padding:16px 20px;max-width:1320px}\n"
    "h1{font-size:21px;margin:8px 0 12px}figure{margin:18px 0}figcaption{font-weight:600;margin-bottom:4px}\n"
    "svg{display:block;width:100%;height:auto;background:var(--panel);border:1px solid var(--line)}\n"
    "svg.narrow{display:none}\n"
    ".grid{stroke:var(--grid)}.grid.zero{stroke:var(--muted)}.tick{text-anchor:end;fill:var(--muted)}\n"
    ".axis{text-anchor:middle;fill:var(--muted)}.label{text-anchor:middle;fill:var(--fg)}\n"
    ".line{fill:none;stroke:var(--net);stroke-width:2.5}.point{fill:var(--net)}\n"
    "rect.income{fill:var(--income)}rect.spending{fill:var(--spending)}\n"
    "rect.budget{fill:var(--net)}rect.actual{fill:var(--spending)}\n"
    ".legend{list-style:none;padding:0;margin:6px 0}.legend li{display:inline-block;margin-right:14px}\n"
    ".legend span{display:inline-block;width:12px;height:12px;margin-right:5px;vertical-align:-1px;"
    "print-color-adjust:exact;-webkit-print-color-adjust:exact}\n"
    "table{border-collapse:collapse;margin-top:12px;font-size:13px;width:100%}\n"
    "th,td{padding:3px 8px;border-bottom:1px solid var(--grid)}td:first-child{overflow-wrap:anywhere}\n"
    "th{text-align:left;background:var(--head);vertical-align:bottom}"
    ".n{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}\n"
    ".neg{color:var(--neg)}.sub td{font-weight:600}.total td{font-weight:700;border-top:2px solid var(--fg)}\n"
    ".note,.hint{color:var(--muted)}.hint{display:none;font-size:13px}"
    ".warning{color:var(--neg);font-weight:bold}.filter{color:var(--muted);font-weight:normal}\n"
    "@media (max-width:640px){body{padding:10px 10px}h1{font-size:18px}svg.wide{display:none}"
    "svg.narrow{display:block}table{font-size:12px}th,td{padding:3px 4px}}\n"
    "@media print{:root{--fg:#000;--muted:#444;--bg:#fff;--panel:#fff;--line:#999;--grid:#ccc;--head:#eee;"
    "--neg:#000;--income:#1a9641;--spending:#d7191c;--net:#2f3e4f}"
    "body{max-width:none;padding:0;font-size:11px}svg.wide{display:block!important}"
    "svg.narrow{display:none!important}svg{border:none}figure,tr{break-inside:avoid}"
    "table{font-size:9.5px}.p{display:table-cell!important}.hint{display:none!important}"
    "svg rect,.point{print-color-adjust:exact;-webkit-print-color-adjust:exact}}\n"
    "@page{margin:12mm}\n";

ReportPageParts parts(const Report &report, const ChartData &charts, const Ledger *ledger, const Filter *filter,
                      Interval interval) {
    // Already escaped by filterWords. The caller passes ledger and filter both or not at all.
    const std::string words = ledger && filter ? filterWords(*ledger, *filter) : "";
    const std::string named = words.empty() ? "" : " &mdash; " + words;
    // Without an interval the charts are labelled by month, which agrees with the month chosen for
    // the series below.
    const char *per = interval == Interval::Quarter ? "quarter" : interval == Interval::Year ? "year" : "month";
    const std::string each = std::string(" per ") + per;

    std::vector<Series> spending, income;
    if (ledger && filter) {
        Interval chartInterval = interval == Interval::None ? Interval::Month : interval;
        // `charts.periods` must have been made for this same interval, or the names would not
        // match and the bars would come out empty.
        spending = categorySeries(*ledger, *filter, Side::Spending, chartInterval, charts.periods);
        income = categorySeries(*ledger, *filter, Side::Income, chartInterval, charts.periods);
        // Coloured together, so that an income and a spending category of one page differ too.
        std::vector<Series> both = spending;
        both.insert(both.end(), income.begin(), income.end());
        // colourSeries does not move the series, so the front part still belongs to spending and
        // the rest to income when they are copied back.
        colourSeries(both);
        std::copy(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(spending.size()), spending.begin());
        std::copy(both.begin() + static_cast<std::ptrdiff_t>(spending.size()), both.end(), income.begin());
    } else {
        // Without a ledger the spending series come ready-made in the chart data, and there are
        // none for income.
        for (std::size_t k = 0; k < charts.categories.size(); ++k)
            spending.push_back({charts.categories[k], "", charts.spending[k]});
        colourSeries(spending);
    }
    const std::string spend = stackedBars(
        {"spending", "Spending by category" + each + named, "spent" + each, {}}, charts.periods, spending);
    // Without a ledger there is no income chart at all, rather than one that says nothing was
    // received.
    const std::string earn =
        ledger ? stackedBars({"income", "Income by category" + each + named, "received" + each, {}}, charts.periods,
                             income)
               : "";
    // Kept apart from `words`, because a filter by category or text does not change a balance and
    // must not be claimed in its caption.
    const std::string accounts = ledger && filter ? filterWords(*ledger, *filter, true) : "";
    const std::string worth = networthLine({"networth",
                                            "Net worth at the end of each " + std::string(per) +
                                                (accounts.empty() ? "" : " &mdash; " + accounts),
                                            "net worth",
                                            {}},
                                           charts);
    const std::string flow =
        inAgainstOut({"income-spending", "Income against spending" + each + named, "amount" + each, {}}, charts);
    // The report's own chart first.
    std::string drawn;
    // A budget page leaves out the income-against-spending and net worth charts. Its own chart
    // reads one entry of `budget` and `budgetActual` for each period.
    if (report.kind == "budget")
        drawn = pairedBars({"budget-actual", "Budgeted spending against actual spending" + each, "amount" + each, {}},
                           charts.periods, charts.budget, charts.budgetActual, {"budget", "actual"},
                           {"background:var(--net)", "background:var(--spending)"}) +
                spend + earn;
    else if (report.kind == "income")
        drawn = earn + spend + flow + worth;
    else if (report.kind == "networth")
        drawn = worth + flow + spend + earn;
    else if (report.kind == "cashflow")
        drawn = flow + spend + earn + worth;
    else
        drawn = spend + earn + flow + worth;

    int hideBelow = 0;
    // Must run before the style is put together, as it sets `hideBelow`.
    const std::string rows = table(report, hideBelow);
    std::string css = kStyle;
    // Comes after kStyle so that it overrides the rule there that hides the hint.
    if (hideBelow)
        css += "@media (max-width:" + std::to_string(hideBelow) + "px){.p{display:none}.hint{display:block}}\n";

    ReportPageParts out;
    // Finished HTML, with the entity for the dash in it; whoever places it in a page must not
    // escape it again.
    out.title = escaped(report.title) + named;
    out.style = css;
    out.body = "<h1>" + escaped(report.title) + (words.empty() ? "" : "<span class=\"filter\">" + named + "</span>") +
               "</h1>\n";
    for (const std::string &w : report.warnings) out.body += "<p class=\"warning\">Warning: " + escaped(w) + "</p>\n";
    out.body += drawn + rows + "<p class=\"note\">" + escaped(report.leftOut) + "</p>\n";
    return out;
}

std::string page(const Report &report, const ChartData &charts, const Ledger *ledger, const Filter *filter,
                 Interval interval) {
    ReportPageParts p = parts(report, charts, ledger, filter, interval);
    // The policy forbids every load and every script. Inline styles have to be allowed, since the
    // page has its own style element and the legend, the drawings and the table cells use style
    // attributes.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
           "<title>" +
           p.title + "</title>\n<style>\n" + p.style + "</style>\n</head>\n<body>\n" + p.body + "</body>\n</html>\n";
}

}  // namespace

std::string reportHtml(const Report &report, const ChartData &charts) {
    // With no ledger the page has no income chart and no filter words, and its captions say "per
    // month".
    return page(report, charts, nullptr, nullptr, Interval::None);
}

std::string reportHtml(const Report &report, const Ledger &ledger, const Filter &filter, Interval interval,
                       const ChartData &charts) {
    // `interval` must be the one `charts` was made with, because the series are matched to its
    // periods by name.
    return page(report, charts, &ledger, &filter, interval);
}

ReportPageParts reportPageParts(const Report &report, const Ledger &ledger, const Filter &filter, Interval interval,
                                const ChartData &charts) {
    // The same pieces page() puts together, for a caller that has a page of its own to place them
    // in.
    return parts(report, charts, &ledger, &filter, interval);
}

// Lacks the rule that hides period columns, which depends on the width of one report's table.
const char *reportPageStyle() { return kStyle; }

std::string networthFigure(const ChartData &charts) {
    // The caption is fixed to months, so `charts` should hold monthly periods. The figure contains
    // both drawings and needs reportPageStyle() on its page, or both would show.
    return networthLine({"networth", "Net worth at the end of each month", "net worth", {}}, charts);
}

}  // namespace tulvacli
