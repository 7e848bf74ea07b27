// The report page as a person sees it: opened in headless Chromium, its
// screenshot shows the charts in colour, it logs nothing to the console,
// and its charts hold a bar group and a net-worth point per month.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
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

TEST(ReportPage, OpensInABrowserWithItsChartsAndNoConsoleErrors) {
    Sandbox box;
    fs::create_directories(box.bookDir());
    buildReportBook(box.bookDir());
    mustPass(box, {"report", "spending", "--monthly", "--format", "html", "-o", "../page.html"});
    fs::path page = box.root() / "page.html";
    std::string html = readFile(page);

    // Self-contained: nothing from elsewhere, no script.
    for (const char *outside : {"http:", "https:", "<script", "src=", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;

    // The DOM as the browser built it: one bar group and one income/spending
    // pair per month of the report, one net-worth point per month.
    Result dom = chromium(box, {"--dump-dom"}, page);
    ASSERT_EQ(dom.code, 0) << dom.err;
    EXPECT_EQ(count(dom.out, "<g class=\"bars\""), 4u);
    EXPECT_EQ(count(dom.out, "<g class=\"pair\""), 4u);
    EXPECT_EQ(count(dom.out, "<circle class=\"point\""), 4u);
    for (const char *month : {"2023-12", "2024-01", "2024-02", "2024-03"}) {
        EXPECT_NE(dom.out.find(std::string("<g class=\"bars\" data-period=\"") + month), std::string::npos) << month;
        EXPECT_NE(dom.out.find(std::string("<circle class=\"point\" data-period=\"") + month), std::string::npos);
    }
    // January's bars: Home, Food and the uncategorised Kiosk entry, stacked.
    std::size_t jan = dom.out.find("<g class=\"bars\" data-period=\"2024-01\"");
    EXPECT_EQ(count(dom.out.substr(jan, dom.out.find("</g>", jan) - jan), "<rect"), 3u);
    EXPECT_EQ(consoleLines(dom.err), "");

    // The screenshot: not blank, many colours, the bars' colours over many pixels.
    fs::path shot = box.root() / "page.png";
    Result pic = chromium(box, {"--window-size=1000,1300", "--hide-scrollbars", "--screenshot=" + shot.string()}, page);
    ASSERT_EQ(pic.code, 0) << pic.err;
    EXPECT_EQ(consoleLines(pic.err), "");
    ASSERT_TRUE(fs::exists(shot)) << pic.err;
    // The two largest categories' bars, income, spending, and the net-worth points.
    const std::map<std::string, long> least = {
        {"#4e79a7", 2000}, {"#f28e2b", 2000}, {"#59a14f", 2000}, {"#e15759", 2000}, {"#1f4e79", 60}};
    std::vector<std::string> args = {PNG_COLOURS_PATH, shot.string()};
    for (const auto &[hex, n] : least) args.push_back(hex);
    Result stats = runProgram("/usr/bin/python3", args, box.root());
    ASSERT_EQ(stats.code, 0) << stats.err;
    std::istringstream in(stats.out);
    std::string word;
    long w = 0, h = 0, colours = 0;
    in >> word >> w >> h >> word >> colours;
    EXPECT_EQ(w, 1000);
    EXPECT_GT(colours, 50) << stats.out;
    std::string hex;
    long pixels = 0;
    std::size_t seen = 0;
    while (in >> hex >> pixels) {
        ++seen;
        EXPECT_GE(pixels, least.at(hex)) << hex << " is hardly on the screenshot\n" << stats.out;
    }
    EXPECT_EQ(seen, least.size()) << stats.out;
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
