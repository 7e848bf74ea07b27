// What the program writes and where: every file it writes (an export, a
// report) replaces its target through a temporary of its own, never writing
// through a link, with the target's mode or the book's, and leaves nothing
// behind when it fails; CSV shows stored control characters as escapes on
// a terminal and keeps their bytes into a pipe or a file.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "exchange_fixture.h"

namespace fs = std::filesystem;
using namespace tulvatest;

namespace {

// A book of one entry, its payee and its category holding a terminal's
// escape sequences, as a book written by another program may: the data
// file is patched in place, the indexes keep the names they had.
void escapingBook(const Sandbox &box) {
    mustPass(box, {"init"});
    mustPass(box, {"add-account", "Ann", "Cash", "--type", "cash"});
    mustPass(box, {"add-category", "Food"});
    mustPass(box, {"add", "Ann:Cash", "3/5/96", "-12.50", "--payee", "Shop", "--category", "Food"});
    const fs::path data = box.bookDir() / "KORVEL" / "ZemDB.dat";
    std::string bytes = readFile(data);
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"Shop", "\x1b[2J"}, {"Food", "F\x1b[H"}}) {
        ASSERT_EQ(bytes.find(from), bytes.rfind(from)) << from;
        ASSERT_NE(bytes.find(from), std::string::npos) << from;
        bytes.replace(bytes.find(from), from.size(), to);
    }
    writeFile(data, bytes);
}

Result onTerminal(const Sandbox &box, const std::vector<std::string> &args) {
    return box.tulvaOnTerminal(args);
}

mode_t modeOf(const fs::path &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in `dir`, to find a temporary left behind.
std::set<std::string> namesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The two commands that write a file, each to an absolute FILE (a report's
// -o is taken in the book's directory, an export's in the caller's).
struct Writer {
    const char *name;
    std::vector<std::string> args;  // without -o FILE
};
const Writer kWriters[] = {
    {"export", {"export", "--format", "csv"}},
    {"report", {"report", "spending", "-M", "--format", "csv"}},
};

std::vector<std::string> writing(const Writer &w, const fs::path &file) {
    std::vector<std::string> args = w.args;
    args.push_back("-o");
    args.push_back(file.string());
    return args;
}

}  // namespace

TEST(WrittenFiles, LinksAtTheTargetAreReplacedNeverFollowed) {
    Sandbox box;
    escapingBook(box);
    const fs::path out = box.root() / "out";
    fs::create_directory(out);
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string expected = box.tulva(w.args).out;  // into a pipe: the same bytes a file gets
        ASSERT_FALSE(expected.empty());

        // A link to a file elsewhere: that file keeps its bytes and mode.
        const fs::path victim = box.root() / "victim.txt", linked = out / "linked.csv";
        writeFile(victim, "precious");
        fs::permissions(victim, fs::perms(0644));
        fs::create_symlink(victim, linked);
        mustPass(box, writing(w, linked));
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_EQ(modeOf(victim), 0644u);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linked)));
        EXPECT_EQ(readFile(linked), expected);
        EXPECT_EQ(modeOf(linked), 0600u) << "a link is no file whose mode to keep";

        // A dangling link: its target is not made.
        const fs::path nowhere = box.root() / "nowhere.csv", dangling = out / "dangling.csv";
        fs::create_symlink(nowhere, dangling);
        mustPass(box, writing(w, dangling));
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dangling)));
        EXPECT_EQ(readFile(dangling), expected);

        EXPECT_EQ(namesIn(out), (std::set<std::string>{"dangling.csv", "linked.csv"}));
        fs::remove_all(out);
        fs::remove(victim);
        fs::create_directory(out);
    }
}

// A new file gets the book's mode (its data file's), whatever the umask; a
// file replaced keeps its own.
TEST(WrittenFiles, NewFilesTakeTheBooksModeAndOldOnesKeepTheirs) {
    Sandbox box;
    escapingBook(box);
    const fs::path data = box.bookDir() / "KORVEL" / "ZemDB.dat";
    ASSERT_EQ(modeOf(data), 0600u);
    const mode_t umask = ::umask(0);  // a umask that would leave a file open to all
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const fs::path fresh = box.root() / (std::string(w.name) + "-new.csv");
        mustPass(box, writing(w, fresh));
        EXPECT_EQ(modeOf(fresh), 0600u);

        fs::permissions(data, fs::perms(0640));
        const fs::path shared = box.root() / (std::string(w.name) + "-shared.csv");
        mustPass(box, writing(w, shared));
        EXPECT_EQ(modeOf(shared), 0640u) << "the book's mode, not a fixed one";
        fs::permissions(data, fs::perms(0600));

        const fs::path old = box.root() / (std::string(w.name) + "-old.csv");
        writeFile(old, "old");
        fs::permissions(old, fs::perms(0604));
        mustPass(box, writing(w, old));
        EXPECT_EQ(modeOf(old), 0604u);
        EXPECT_NE(readFile(old), "old");
    }
    ::umask(umask);
}

// A write that fails (the file size limit reached; the target a directory,
// so that the rename fails) is an error naming the file; the target is as
// it was and no temporary is left beside it.
TEST(WrittenFiles, AFailedWriteLeavesTheTargetAndNoTemporary) {
    Sandbox box;
    escapingBook(box);
    // Enough entries, a month apart, that each output passes the limit of
    // 1 KiB below.
    mustPass(box, {"add-category", "Rent"});
    for (int i = 0; i < 40; ++i)
        mustPass(box, {"add", "Ann:Cash", std::to_string(1997 + i / 12) + "-" + std::to_string(1 + i % 12) + "-01", "-1",
                       "--payee", "Payee " + std::to_string(i), "--category", "Rent"});
    const fs::path out = box.root() / "out";
    fs::create_directory(out);
    const fs::path target = out / "kept.csv", directory = out / "dir.csv";
    fs::create_directory(directory);
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        writeFile(target, "as it was");
        fs::permissions(target, fs::perms(0640));
        // The shell ignores SIGXFSZ for the program, so that a write past
        // the limit fails with EFBIG instead of ending it.
        std::vector<std::string> limited = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", TULVA_PATH, "-C",
                                            "book"};
        for (const std::string &a : writing(w, target)) limited.push_back(a);
        Result big = runProgram("/bin/bash", limited, box.root());
        EXPECT_EQ(big.code, 1) << big.out << big.err;
        EXPECT_NE(big.err.find("cannot write " + target.string() + ": File too large"), std::string::npos) << big.err;
        EXPECT_EQ(readFile(target), "as it was");
        EXPECT_EQ(modeOf(target), 0640u);

        Result onDirectory = box.tulva(writing(w, directory));
        EXPECT_EQ(onDirectory.code, 1);
        EXPECT_NE(onDirectory.err.find("cannot write " + directory.string() + ": Is a directory"), std::string::npos)
            << onDirectory.err;
        EXPECT_TRUE(fs::is_directory(directory));

        EXPECT_EQ(namesIn(out), (std::set<std::string>{"dir.csv", "kept.csv"}));
    }
}

// CSV reaches a terminal as every listing does: a stored escape sequence is
// shown as an escape, in quotes, and drives nothing. Into a pipe, or into a
// file while the program's output is a terminal, the bytes are kept.
TEST(CsvOutput, ControlCharactersAreShownOnATerminalAndKeptElsewhere) {
    Sandbox box;
    escapingBook(box);
    const struct {
        std::vector<std::string> args;
        std::string shown, kept;
    } cases[] = {
        {{"register", "Ann:Cash", "--csv"}, "\"\\x1b[2J\",\"F\\x1b[H\"", "\"\x1b[2J\",\"F\x1b[H\""},
        {{"register", "--all", "--csv"}, "\"\\x1b[2J\",\"F\\x1b[H\"", "\"\x1b[2J\",\"F\x1b[H\""},
        {{"export", "--format", "csv"}, ",\"\\x1b[2J\",,\"F\\x1b[H\",", ",\"\x1b[2J\",,\"F\x1b[H\","},
        {{"report", "spending", "--format", "csv"}, "\"F\\x1b[H\",0,total", "\"F\x1b[H\",0,total"},
    };
    for (const auto &c : cases) {
        std::string all;
        for (const std::string &a : c.args) all += a + " ";
        SCOPED_TRACE(all);
        Result tty = onTerminal(box, c.args);
        EXPECT_EQ(tty.code, 0) << tty.out;
        EXPECT_EQ(tty.out.find('\x1b'), std::string::npos) << tty.out;
        EXPECT_NE(tty.out.find(c.shown), std::string::npos) << tty.out;
        Result piped = mustPass(box, c.args);
        EXPECT_NE(piped.out.find(c.kept), std::string::npos) << piped.out;
    }
    // A file is data though the program runs on a terminal.
    const fs::path file = box.root() / "spending.csv";
    Result tty = onTerminal(box, {"report", "spending", "--format", "csv", "-o", file.string()});
    EXPECT_EQ(tty.code, 0) << tty.out;
    EXPECT_NE(readFile(file).find("\"F\x1b[H\",0,total"), std::string::npos) << readFile(file);
    tty = onTerminal(box, {"export", "--format", "csv", "-o", file.string()});
    EXPECT_EQ(tty.code, 0) << tty.out;
    EXPECT_NE(readFile(file).find(",\"\x1b[2J\",,\"F\x1b[H\","), std::string::npos) << readFile(file);
}
