// What an import reads and how: only files (or standard input), a read
// error as an error, memory that does not grow with the file, rules that
// give categories, columns said when they go nowhere; and typed dates that
// name no day refused everywhere a person types one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "exchange_fixture.h"

namespace fs = std::filesystem;
using namespace tulvatest;

namespace {

void prepare(const Sandbox &box) {
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Anna", "Checking", "--type", "checking"});
}

}  // namespace

// Anything but a regular file is refused at once, and a read that fails is
// an error: exit 1, the book unchanged.
TEST(ImportReading, OnlyFilesAreReadAndAReadErrorIsAnError) {
    Sandbox box;
    prepare(box);
    fs::create_directory(box.root() / "statements");
    ASSERT_EQ(::mkfifo((box.root() / "fifo.qif").c_str(), 0600), 0);
    auto before = box.snapshot();
    const struct {
        std::string path, what;
    } cases[] = {
        {"statements", "cannot import statements: it is a directory, not a file"},
        {"/dev/zero", "cannot import /dev/zero: it is a device, not a file"},
        {"fifo.qif", "cannot import fifo.qif: it is a pipe, not a file"},
        {"missing.qif", "cannot read missing.qif: No such file or directory"},
        // A regular file whose read fails: the first page of the reader's
        // own memory is not mapped.
        {"/proc/self/mem", "cannot read /proc/self/mem: Input/output error; nothing is stored"},
    };
    for (const auto &c : cases) {
        Result r = box.tulva({"import", "--format", "qif", c.path, "--account", "Anna:Checking"});
        EXPECT_EQ(r.code, 1) << c.path << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.path;
    }
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";
}

// "-" reads standard input as it comes: far more input than the memory the
// program holds, and a file given that way is imported like any other.
TEST(ImportReading, StandardInputIsReadAsItComes) {
    Sandbox box;
    prepare(box);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // the program's own copy of the writing end would keep it open
    Running run(box, {"import", "--format", "qif", "-", "--account", "Anna:Checking"}, fds[0]);
    ::close(fds[0]);
    constexpr std::size_t kMiB = 1024 * 1024, kInput = 256 * kMiB;
    std::thread writer([fd = fds[1]] {
        std::string block = "!Type:Bank\nD2004-01-05\nT-1.00\nPShop\n^\n";
        std::string blanks;
        while (blanks.size() < kMiB) blanks += std::string(63, ' ') + "\n";
        std::size_t sent = 0;
        auto send = [&](const std::string &s) {
            for (std::size_t done = 0; done < s.size();) {
                ssize_t n = ::write(fd, s.data() + done, s.size() - done);
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            sent += s.size();
            return true;
        };
        send(block);
        while (sent < kInput && send(blanks)) {
        }
        ::close(fd);
    });
    Result r = run.wait();
    writer.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("imported -: 1 entry added"), std::string::npos) << r.out;
    EXPECT_LT(run.maxRssKb(), 200L * 1024) << "memory grew with the input";
    std::printf("%zu MiB read from standard input in at most %ld KiB of memory\n", kInput / kMiB, run.maxRssKb());
    EXPECT_EQ(registerRows(box, "Anna:Checking"), std::vector<std::string>{"2004-01-05|Shop||-1.00|-1.00"});
}

TEST(ImportRules, FirstMatchingRuleGivesTheCategory) {
    Sandbox box;
    prepare(box);
    writeFile(box.root() / "rules.txt",
              "# payee or memo, letter case aside\n"
              "grocer -> Food:Groceries\n"
              "\n"
              "/^(shell|esso)\\b/ -> Auto:Fuel\n"
              "rent -> Home:Rent\n"
              "market -> Food:Other\n");
    writeFile(box.root() / "bank.qif",
              "!Type:Bank\n"
              "D2004-01-05\nT-20.00\nPGreen GROCER\n^\n"
              "D2004-01-06\nT-40.00\nPShell Station 12\n^\n"
              "D2004-01-07\nT-900.00\nPLandlord\nMJanuary rent\n^\n"
              "D2004-01-08\nT-5.00\nPGrocer market\n^\n"        // the first rule wins
              "D2004-01-09\nT-7.00\nPEsso\nLFun\n^\n"           // its own category stays
              "D2004-01-10\nT-8.00\nPSeashell shop\n^\n"        // the expression wants shell at the start
              "D2004-01-11\nT-9.00\nPTo savings\nL[Anna:Checking]\n^\n");
    Result r = mustPass(box, {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking", "--rules",
                              "rules.txt"});
    EXPECT_NE(r.out.find("  rule rules.txt:2 (grocer -> Food:Groceries): 2 entries\n"
                         "  rule rules.txt:4 (/^(shell|esso)\\b/ -> Auto:Fuel): 1 entry\n"
                         "  rule rules.txt:5 (rent -> Home:Rent): 1 entry\n"
                         "  rule rules.txt:6 (market -> Food:Other): 0 entries\n"),
              std::string::npos)
        << r.out;
    std::vector<std::string> rows = registerRows(box, "Anna:Checking");
    ASSERT_EQ(rows.size(), 7u);
    const char *categories[] = {"Food:Groceries", "Auto:Fuel", "Home:Rent", "Food:Groceries", "Fun", "", ""};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string category = rows[i].substr(0, rows[i].rfind('|'));
        category = category.substr(0, category.rfind('|'));
        category = category.substr(category.rfind('|') + 1);
        EXPECT_EQ(category, categories[i]) << rows[i];
    }

    for (const auto &[text, what] : std::vector<std::pair<std::string, std::string>>{
             {"grocer Food\n", "rules.txt:1: a rule is PATTERN -> Category"},
             {" -> Food\n", "rules.txt:1: the rule has no pattern"},
             {"# fine\n/(unclosed/ -> Food\n", "rules.txt:2: '/(unclosed/' is no regular expression"},
             {"shop -> Food::Bad\n", "rules.txt:1: category 'Food::Bad' has an empty part"}}) {
        writeFile(box.root() / "rules.txt", text);
        auto before = box.snapshot();
        Result bad = box.tulva({"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking", "--rules",
                                "rules.txt"});
        EXPECT_EQ(bad.code, 1) << bad.err;
        EXPECT_NE(bad.err.find(what), std::string::npos) << bad.err;
        EXPECT_TRUE(box.snapshot() == before) << "the book changed";
    }
}

// No rules file can hang or crash an import: an expression that would take
// exponential time by backtracking is matched in linear time, and one the
// matcher refuses (nested too deep, too large, syntax it has not) is an
// error at its line, the book unchanged.
TEST(ImportRules, ExpressionsCannotHangOrCrashTheImport) {
    Sandbox box;
    prepare(box);
    // The payee field holds 60 characters: a backtracking matcher tries
    // about 1.6^60 ways before it says no.
    const std::string letters(60, 'a');
    writeFile(box.root() / "bank.qif", "!Type:Bank\n"
                                       "D2004-01-05\nT-1.00\nP" + letters + "\n^\n"
                                       "D2004-01-06\nT-2.00\nP" + letters.substr(0, 59) + "C\n^\n");
    writeFile(box.root() / "rules.txt", "/(a|aa)*c$/ -> Found\n");
    // A hang is ended after a minute, so that it fails rather than stalls.
    const std::vector<std::string> import = {"-s", "KILL", "60", TULVA_PATH, "-C", "book", "import", "--format",
                                             "qif", "bank.qif", "--account", "Anna:Checking", "--rules", "rules.txt"};
    Result r = runProgram("/usr/bin/timeout", import, box.root());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("  rule rules.txt:1 (/(a|aa)*c$/ -> Found): 1 entry\n"), std::string::npos) << r.out;
    EXPECT_EQ(registerRows(box, "Anna:Checking"),
              (std::vector<std::string>{"2004-01-05|" + letters + "||-1.00|-1.00",
                                        "2004-01-06|" + letters.substr(0, 59) + "C|Found|-2.00|-3.00"}));

    auto repeated = [](const std::string &s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        std::string rule, quoted, why;
    } refused[] = {
        {"/" + repeated("(", 20000) + "a" + repeated(")", 20000) + "/", "'/((((((((((", "its groups nest deeper than 1000 levels"},
        {"/" + repeated("(?:", 1001) + "a" + repeated(")", 1001) + "/", "'/(?:(?:(?:", "its groups nest deeper than 1000 levels"},
        {"/\\pL{1000}/", "'/\\pL{1000}/'", "it is too large"},
        {"/(a)\\1/", "'/(a)\\1/'", "invalid escape sequence: \\1"},
        {"/(?=a)b/", "'/(?=a)b/'", "invalid perl operator: (?="},
        {"/(unclosed/", "'/(unclosed/'", "missing ): (unclosed"},
    };
    for (const auto &c : refused) {
        writeFile(box.root() / "rules.txt", "plain -> Fine\n" + c.rule + " -> Refused\n");
        auto before = box.snapshot();
        Result bad = runProgram("/usr/bin/timeout", import, box.root());
        EXPECT_EQ(bad.code, 1) << c.why << "\n" << bad.err;
        EXPECT_NE(bad.err.find("rules.txt:2: " + c.quoted), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find("is no regular expression: " + c.why), std::string::npos) << bad.err;
        EXPECT_LT(bad.err.size(), 300u) << "the message quotes the whole pattern";
        EXPECT_EQ(bad.out, "");
        EXPECT_TRUE(box.snapshot() == before) << "the book changed";
    }
    // Parentheses that are literal (escaped, in a class, quoted) nest nothing.
    writeFile(box.root() / "rules.txt", "/" + repeated("\\(", 1500) + "/ -> X\n" +
                                            "/[" + repeated("(", 1500) + "]/ -> X\n" +
                                            "/\\Q" + repeated("(", 1500) + "\\E/ -> X\n");
    Result literal = runProgram("/usr/bin/timeout", import, box.root());
    EXPECT_EQ(literal.code, 0) << literal.err;
}

// A column that goes nowhere is said once (a second amount, and a type
// column where --account names the one account, among them); one that
// --columns names "-" is meant to go.
TEST(ImportCsvColumns, IgnoredColumnsAreSaidUnlessMeant) {
    Sandbox box;
    prepare(box);
    writeFile(box.root() / "bank.csv",
              "Date,Narrative,Payee,Amount,Gross,Amount,Type\n"
              "2004-01-05,card,Shop,-1.00,x,-1.00,POS\n2004-01-06,card,Shop,-2.00,y,-2.00,POS\n");
    Result said = mustPass(box, {"import", "--format", "csv", "bank.csv", "--account", "Anna:Checking", "--dry-run"});
    EXPECT_NE(said.err.find("tulva: bank.csv: ignored columns: Narrative, Gross, Amount, Type ("), std::string::npos)
        << said.err;
    EXPECT_EQ(said.err.find("ignored columns", said.err.find("ignored columns") + 1), std::string::npos) << said.err;
    Result meant = mustPass(box, {"import", "--format", "csv", "bank.csv", "--account", "Anna:Checking", "--columns",
                                  "date,-,payee,amount,-,-,-"});
    EXPECT_EQ(meant.err, "");
    EXPECT_NE(meant.out.find("2 entries added"), std::string::npos) << meant.out;
}

// A date in numbers whose month is above 12, or whose day the month does
// not have, is refused where a person types it, not stored with day and
// month swapped.
TEST(TypedDates, NoDayOfTheCalendarIsRefusedEverywhere) {
    Sandbox box;
    prepare(box);
    Result added = mustPass(box, {"add", "Anna:Checking", "2024-05-13", "-1.00", "--payee", "Shop"});
    std::string entry = added.out.substr(added.out.find("entry ") + 6);
    entry = entry.substr(0, entry.find(':'));
    auto before = box.snapshot();
    const struct {
        std::string date;
        std::vector<std::string> args;
    } commands[] = {
        {"2024-13-05", {"add", "Anna:Checking", "2024-13-05", "-1.00"}},
        {"13/5/2024", {"add", "Anna:Checking", "13/5/2024", "-1.00"}},
        {"2/30/2024", {"add", "Anna:Checking", "2/30/2024", "-1.00"}},
        {"2024-13-05", {"edit", entry, "--date", "2024-13-05"}},
        {"2024-13-05", {"register", "Anna:Checking", "--from", "2024-13-05"}},
        {"2024-13", {"register", "Anna:Checking", "--to", "2024-13"}},
        {"2024-13-05", {"add-account", "Anna", "Savings", "--type", "savings", "--opening", "5.00", "--on", "2024-13-05"}},
    };
    for (const auto &c : commands) {
        Result r = box.tulva(c.args);
        EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.date << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("'" + c.date + "' is not a calendar date"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";
}

// Without --encoding only well-formed UTF-8 is taken: each malformed
// sequence is refused at its line with its first byte named.
TEST(ImportReading, MalformedUtf8IsRefusedAtItsLine) {
    Sandbox box;
    prepare(box);
    const struct {
        const char *name, *bytes, *first;
    } cases[] = {
        {"overlong slash", "\xC0\xAF", "0xC0"},
        {"overlong three bytes", "\xE0\x80\xAF", "0xE0"},
        {"surrogate", "\xED\xA0\x80", "0xED"},
        {"past the last code point", "\xF4\x90\x80\x80", "0xF4"},
        {"lone continuation", "\x80", "0x80"},
        {"cut at the line's end", "\xE2\x82", "0xE2"},
    };
    auto before = box.snapshot();
    for (const auto &c : cases) {
        writeFile(box.root() / "bank.qif", std::string("!Type:Bank\nD1/5/2004\nT1.00\nPShop ") + c.bytes + "\n^\n");
        Result r = box.tulva({"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.err.find(std::string("bank.qif:4: byte ") + c.first + " (at column 7) is not UTF-8"),
                  std::string::npos)
            << c.name << ": " << r.err;
    }
    EXPECT_TRUE(box.snapshot() == before) << "the book changed";
    writeFile(box.root() / "bank.qif", "!Type:Bank\nD1/5/2004\nT1.00\nPShop \xF0\x9F\x98\x80 \xE2\x82\xAC\n^\n");
    mustPass(box, {"import", "--format", "qif", "bank.qif", "--account", "Anna:Checking"});
    EXPECT_EQ(registerRows(box, "Anna:Checking"),
              std::vector<std::string>{"2004-01-05|Shop \xF0\x9F\x98\x80 \xE2\x82\xAC||1.00|1.00"});
}

// The bank layouts the README lists, each from its sample file as the bank
// writes it: the header found after a preamble, the purpose text as the
// memo (a rule on it matches), amounts with a decimal comma, the sign of an
// amount in a column of its own, money out and in in two columns.
TEST(BankLayouts, SampleFilesReadWithoutOptions) {
    const struct {
        const char *file;
        const char *headerNote;  // empty: the first line is the header
        long long cents;
        const char *rule;      // one entry's payee or memo matches it
        const char *memoText;  // a text of a memo, found by `find`; empty: none checked
    } cases[] = {
        {"dkb.csv", "dkb.csv: the header is line 7; the 6 lines before it are passed over", 184950, "miete",
         "Miete Januar"},
        {"us_card.csv", "", 45790, "automatic payment", ""},
        {"nl_af_bij.csv", "", 245000 - 92500 - 4210, "huur", "Huur januari"},
        {"de_soll_haben.csv", "de_soll_haben.csv: the header is line 6; the 5 lines before it are passed over",
         259950 - 75000 - 840, "miete", "Dauerauftrag Miete"},
        {"us_indicator.csv", "", 185000 - 120000 - 6325, "rent", ""},
        {"uk_paid_out_in.csv", "", 210000 - 14200 - 95000, "rent", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Sandbox box;
        mustPass(box, {"init"});
        mustPass(box, {"add-account", "Eva", "Giro", "--type", "checking"});
        std::filesystem::copy_file(std::filesystem::path(BANKS_DIR) / c.file, box.root() / c.file);
        const std::string rule = std::string(c.rule) + " -> Housing:Rent";
        writeFile(box.root() / "rules.txt", rule + "\n");
        Result r = mustPass(box, {"import", "--format", "csv", "--account", "Eva:Giro", c.file, "--rules", "rules.txt"});
        if (*c.headerNote) EXPECT_NE(r.err.find(c.headerNote), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find("the header is line"), std::string::npos) << r.err;
        EXPECT_EQ(tulvaBalances(box)["Eva:Giro"], c.cents);
        EXPECT_NE(r.out.find("(" + rule + "): 1 entry"), std::string::npos) << r.out;
        if (!*c.memoText) continue;
        Result found = mustPass(box, {"find", c.memoText});
        EXPECT_NE(found.out.find(c.memoText), std::string::npos) << found.out;
    }
}

// A sign column that says neither money out nor in, or says money in beside
// an amount below zero, is refused at its line; nothing is stored.
TEST(BankLayouts, ASignColumnThatSaysSomethingElseIsRefused) {
    const struct {
        const char *row;
        const char *says;
    } cases[] = {
        {"20240108,Shop,Xx,\"4,10\"", "file.csv:3: the sign column says 'Xx', neither money out"},
        {"20240108,Shop,Bij,\"-4,10\"", "file.csv:3: the amount is below zero, but the sign column says 'Bij'"},
    };
    for (const auto &c : cases) {
        Sandbox box;
        mustPass(box, {"init"});
        mustPass(box, {"add-account", "Eva", "Giro"});
        writeFile(box.root() / "file.csv",
                  std::string("Datum,Naam,Af Bij,Bedrag\n20240107,Shop,Af,\"1,00\"\n") + c.row + "\n");
        auto before = box.snapshot();
        Result r = box.tulva({"import", "--format", "csv", "--account", "Eva:Giro", "file.csv"});
        EXPECT_EQ(r.code, 1) << c.row;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(box.snapshot() == before);
    }
}
