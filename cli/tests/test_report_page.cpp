// The report page as a person sees it: opened in headless Chromium at a
// desktop and a phone width, its screenshots show the charts in colour, it
// logs nothing to the console, it never scrolls sideways, its totals stay
// in view, its title names the filters, and a category keeps its colour
// from page to page. The screenshots are kept in report-page/ beside the
// test for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "exchange_fixture.h"
#include "report_fixture.h"
namespace fs = std::filesystem;
using namespace tulvatest;

namespace {

Result chromium(const Sandbox &box, const std::vector<std::string> &extra, const fs::path &page) {
    std::string path = CHROMIUM_PATH;
    if (path.find('/') == std::string::npos || !fs::exists(path)) {
        ADD_FAILURE() << "chromium is not installed (bash scripts/install-deps.sh test installs it)";
        return {};
    }
    // A fresh profile each time, nothing fetched in the background.
    static int profiles = 0;
    fs::path profile = box.root() / ("profile" + std::to_string(++profiles));
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     "--enable-logging=stderr",
                                     "--v=0"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // root cannot have the sandbox
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page.string());
    return runProgram(path, args, box.root());
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the browser logged from the page's console.
std::string consoleLines(const std::string &log) {
    std::istringstream lines(log);
    std::string line, out;
    while (std::getline(lines, line))
        if (line.find("CONSOLE") != std::string::npos || line.find("Uncaught") != std::string::npos) out += line + "\n";
    return out;
}

// Where the screenshots stay after the test.
fs::path shotDir() {
    fs::path dir = fs::current_path() / "report-page";
    fs::create_directories(dir);
    return dir;
}

std::string attributeEscaped(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// The page laid out in a frame `width` pixels wide (headless windows have a
// least width, a frame has none); the frame's script reads the layout back.
struct Layout {
    double scrollWidth = 0, innerWidth = 0, totalRight = 0;
    std::string title, firstFigure;
};

Layout layoutAt(const Sandbox &box, const fs::path &page, int width) {
    fs::path probe = box.root() / ("probe-" + std::to_string(width) + "-" + page.filename().string());
    writeFile(probe, "<!DOCTYPE html><html><body style=\"margin:0\"><iframe width=\"" + std::to_string(width) +
                         "\" height=\"1800\" style=\"border:0\" srcdoc=\"" + attributeEscaped(readFile(page)) +
                         "\" onload=\"var d=this.contentDocument,w=this.contentWindow,"
                         "t=d.querySelector('thead th:last-child').getBoundingClientRect();"
                         "var o=document.createElement('pre');o.id='probe';o.textContent=[d.documentElement."
                         "scrollWidth,w.innerWidth,t.right,d.querySelector('figure').id,d.querySelector('h1')."
                         "textContent].join('|');document.body.appendChild(o)\"></iframe></body></html>");
    Result dom = chromium(box, {"--dump-dom"}, probe);
    EXPECT_EQ(dom.code, 0) << dom.err;
    EXPECT_EQ(consoleLines(dom.err), "");
    std::smatch m;
    Layout l;
    if (!std::regex_search(dom.out, m, std::regex("<pre id=\"probe\">([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^<]*)"))) {
        ADD_FAILURE() << "the probe wrote nothing:\n" << dom.out.substr(0, 2000);
        return l;
    }
    l.scrollWidth = std::stod(m[1]);
    l.innerWidth = std::stod(m[2]);
    l.totalRight = std::stod(m[3]);
    l.firstFigure = m[4];
    l.title = m[5];
    return l;
}

Result screenshot(const Sandbox &box, const fs::path &page, int width, const fs::path &shot,
                  std::vector<std::string> extra = {}) {
    extra.push_back("--window-size=" + std::to_string(width) + ",1800");
    extra.push_back("--screenshot=" + shot.string());
    Result pic = chromium(box, extra, page);
    EXPECT_EQ(pic.code, 0) << pic.err;
    EXPECT_EQ(consoleLines(pic.err), "");
    EXPECT_TRUE(fs::exists(shot)) << pic.err;
    return pic;
}

// Pixels of each colour asked for, with the image's size and colour count.
std::map<std::string, long> pixelCounts(const Sandbox &box, const fs::path &shot, const std::vector<std::string> &hex,
                                        long &width, long &colours) {
    std::vector<std::string> args = {PNG_COLOURS_PATH, shot.string()};
    args.insert(args.end(), hex.begin(), hex.end());
    Result stats = runProgram("/usr/bin/python3", args, box.root());
    EXPECT_EQ(stats.code, 0) << stats.err;
    std::istringstream in(stats.out);
    std::string word, h;
    long height = 0, n = 0;
    in >> word >> width >> height >> word >> colours;
    std::map<std::string, long> out;
    while (in >> h >> n) out[h] = n;
    return out;
}

// The fill of each category's bars in one chart of a page.
std::map<std::string, std::string> categoryFills(const std::string &html, const std::string &figure) {
    std::size_t at = html.find("<figure id=\"" + figure + "\"");
    std::string part = html.substr(at, html.find("</figure>", at) - at);
    std::map<std::string, std::string> out;
    std::regex rect("<rect data-category=\"([^\"]*)\"[^>]*fill=\"(#[0-9a-f]{6})\"");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), rect); it != std::sregex_iterator(); ++it) {
        auto [seen, fresh] = out.emplace((*it)[1], (*it)[2]);
        EXPECT_EQ(seen->second, (*it)[2].str()) << "two colours for " << (*it)[1];
    }
    return out;
}

// The wide drawing of one chart.
std::string wideDrawing(const std::string &html, const std::string &figure) {
    std::size_t at = html.find("<svg class=\"wide\"", html.find("<figure id=\"" + figure + "\""));
    return html.substr(at, html.find("</svg>", at) - at);
}

std::vector<int64_t> centsIn(const std::string &text, const std::regex &pattern) {
    std::vector<int64_t> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        std::string digits;
        for (char c : (*it)[1].str())
            if (c != ',' && c != '.') digits += c;
        bool whole = (*it)[1].str().find('.') == std::string::npos;
        out.push_back(std::stoll(digits) * (whole ? 100 : 1));
    }
    return out;
}

TEST(ReportPage, OpensInABrowserWithItsChartsAndNoConsoleErrors) {
    Sandbox box;
    fs::create_directories(box.bookDir());
    buildReportBook(box.bookDir());
    mustPass(box, {"report", "spending", "--monthly", "--format", "html", "-o", "page.html"});
    fs::path page = box.root() / "page.html";
    std::string html = readFile(page);

    // Self-contained: nothing from elsewhere, no script.
    for (const char *outside : {"http:", "https:", "<script", "src=", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;

    // The DOM as the browser built it: in each drawing one bar group and one
    // income/spending pair per month of the report, one net-worth point per month.
    Result dom = chromium(box, {"--dump-dom"}, page);
    ASSERT_EQ(dom.code, 0) << dom.err;
    EXPECT_EQ(consoleLines(dom.err), "");
    std::string bars = wideDrawing(dom.out, "spending"), worth = wideDrawing(dom.out, "networth");
    EXPECT_EQ(count(bars, "<g class=\"bars\""), 4u);
    EXPECT_EQ(count(wideDrawing(dom.out, "income-spending"), "<g class=\"pair\""), 4u);
    EXPECT_EQ(count(worth, "<circle class=\"point\""), 4u);
    EXPECT_EQ(count(dom.out, "<circle class=\"point\""), 8u);  // the phone's drawing too
    for (const char *month : {"2023-12", "2024-01", "2024-02", "2024-03"}) {
        EXPECT_NE(bars.find(std::string("<g class=\"bars\" data-period=\"") + month), std::string::npos) << month;
        EXPECT_NE(worth.find(std::string("<circle class=\"point\" data-period=\"") + month), std::string::npos);
    }
    // January's bars: Home, Food and the uncategorised Kiosk entry, stacked.
    std::size_t jan = bars.find("<g class=\"bars\" data-period=\"2024-01\"");
    EXPECT_EQ(count(bars.substr(jan, bars.find("</g>", jan) - jan), "<rect"), 3u);

    // Amounts are grouped by thousands on the axes and in the table, and the
    // axes have titles. The net-worth axis holds the points without being
    // stretched to zero: its lowest step is within one step of the lowest point.
    std::regex grouping("^-?[0-9]{1,3}(,[0-9]{3})*(\\.[0-9]{2})?$");
    std::regex tick("<text class=\"tick\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), tick); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(std::regex_match((*it)[1].str(), grouping)) << (*it)[1];
    EXPECT_NE(dom.out.find(">1,"), std::string::npos);
    EXPECT_NE(bars.find("class=\"axis\""), std::string::npos);
    std::vector<int64_t> steps = centsIn(worth, std::regex("<text class=\"tick\"[^>]*>(-?[0-9,.]+)</text>"));
    std::vector<int64_t> points = centsIn(worth, std::regex("<title>[0-9-]+: (-?[0-9,.]+)</title></circle>"));
    ASSERT_GE(steps.size(), 2u);
    ASSERT_EQ(points.size(), 4u);
    int64_t step = steps[1] - steps[0], low = *std::min_element(points.begin(), points.end());
    EXPECT_LE(steps.front(), low);
    EXPECT_GT(steps.front() + step, low) << "the axis reaches further below the points than a step";

    // The screenshot: not blank, many colours, the bars' colours over many
    // pixels; the lines' colours are no category's.
    fs::path shot = shotDir() / "spending-1000.png";
    screenshot(box, page, 1000, shot, {"--hide-scrollbars"});
    std::map<std::string, std::string> fills = categoryFills(html, "spending");
    ASSERT_EQ(fills.count("Food"), 1u);
    ASSERT_EQ(fills.count("Home"), 1u);
    const std::vector<std::string> lines = {"#1a9641", "#d7191c", "#2f3e4f"};
    for (const auto &[name, fill] : fills)
        EXPECT_EQ(std::find(lines.begin(), lines.end(), fill), lines.end()) << name << " has a line's colour";
    std::vector<std::string> asked = lines;
    asked.push_back(fills["Food"]);
    asked.push_back(fills["Home"]);
    long width = 0, colours = 0;
    std::map<std::string, long> seen = pixelCounts(box, shot, asked, width, colours);
    EXPECT_EQ(width, 1000);
    EXPECT_GT(colours, 50);
    for (const std::string &hex : asked)
        EXPECT_GE(seen[hex], hex == "#2f3e4f" ? 60 : 1500) << hex << " is hardly on the screenshot";

    // Dark mode: the page's background turns dark.
    fs::path dark = shotDir() / "spending-dark-390.png";
    screenshot(box, page, 390, dark, {"--force-dark-mode"});
    EXPECT_GT(pixelCounts(box, dark, {"#15181c"}, width, colours)["#15181c"], 390L * 1800 / 3);
}

// At a desktop and a phone's width: no sideways scrolling, the last column
// (the totals, or the latest balance) in view, the report's own chart first
// and the title naming the filter; a category's bars keep their colour on
// every page that draws them.
TEST(ReportPage, FitsTheWindowLeadsWithItsChartAndNamesTheFilter) {
    Sandbox box;
    fs::create_directories(box.bookDir());
    buildReportBook(box.bookDir());
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string lead, inTitle;
    };
    const std::vector<Case> cases = {
        {"spending", {"spending", "--monthly"}, "spending", ""},
        {"income", {"income", "--monthly"}, "income", ""},
        {"networth", {"networth", "--monthly"}, "networth", ""},
        {"cashflow", {"cashflow", "--monthly"}, "income-spending", ""},
        {"food", {"spending", "--monthly", "--category", "Food"}, "spending", "category Food"},
        {"payee", {"spending", "--payee", "kiosk"}, "spending", "payee \"kiosk\""},
    };
    std::map<std::string, std::string> pages;
    for (const Case &c : cases) {
        std::vector<std::string> args = {"report"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const char *a : {"--format", "html", "-o"}) args.push_back(a);
        args.push_back(c.name + ".html");
        mustPass(box, args);
        fs::path page = box.root() / (c.name + ".html");
        pages[c.name] = readFile(page);
        for (int width : {1400, 390}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(width));
            Layout l = layoutAt(box, page, width);
            EXPECT_EQ(l.innerWidth, width);
            EXPECT_LE(l.scrollWidth, l.innerWidth) << "the page scrolls sideways";
            EXPECT_GT(l.totalRight, 0);
            EXPECT_LE(l.totalRight, l.innerWidth) << "the last column is out of view";
            EXPECT_EQ(l.firstFigure, c.lead);
            if (!c.inTitle.empty()) {
                EXPECT_NE(l.title.find(c.inTitle), std::string::npos) << l.title;
                EXPECT_NE(pages[c.name].find("<title>Spending by category"), std::string::npos);
            }
            screenshot(box, page, width, shotDir() / (c.name + "-" + std::to_string(width) + ".png"));
        }
    }
    // The filtered page breaks Food down; the filter is named on its charts.
    std::map<std::string, std::string> food = categoryFills(pages["food"], "spending");
    EXPECT_EQ(food.count("Food:Groceries"), 1u);
    EXPECT_EQ(food.count("Food:Dining"), 1u);
    EXPECT_NE(pages["food"].find("per month &mdash; category Food</figcaption>"), std::string::npos);

    // Colours by name, not by rank: the same on every page, and on the
    // screenshots of two of them.
    std::map<std::string, std::string> spending = categoryFills(pages["spending"], "spending");
    ASSERT_EQ(spending.count("Food"), 1u);
    for (const char *other : {"income", "networth", "cashflow"})
        EXPECT_EQ(categoryFills(pages[other], "spending"), spending) << other;
    // No colour means two things: an income category's is no spending category's.
    for (const auto &[name, fill] : categoryFills(pages["networth"], "income"))
        for (const auto &[spent, other] : spending) EXPECT_NE(fill, other) << name << " and " << spent;
    for (const char *shot : {"spending-1400.png", "networth-390.png"}) {
        long width = 0, colours = 0;
        EXPECT_GE(pixelCounts(box, shotDir() / shot, {spending["Food"]}, width, colours)[spending["Food"]], 300) << shot;
    }
}

// The console check catches what it is meant to: a page that logs an error.
TEST(ReportPage, TheConsoleCheckSeesAnError) {
    Sandbox box;
    fs::path page = box.root() / "bad.html";
    writeFile(page, "<!DOCTYPE html><html><body><script>console.error('broken page')</script></body></html>");
    Result r = chromium(box, {"--dump-dom"}, page);
    EXPECT_NE(consoleLines(r.err).find("broken page"), std::string::npos) << r.err;
}

}  // namespace
