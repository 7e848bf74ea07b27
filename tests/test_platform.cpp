// The platform layer: case-insensitive names, error codes and the seam.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support.h"

using namespace tulva;
using namespace tulva::testing;

class Platform : public DirTest {};

TEST_F(Platform, NamesResolveWithoutRegardToCase) {
    // The directory is lower case on disk and upper case in the calls, so each part of a path is
    // matched without regard to case, and a backslash separates the parts.
    ASSERT_EQ(::mkdir("korvel", 0777), 0);
    plat::File f;
    // The flag starts at the opposite of the expected answer, so the check passes only if open()
    // really writes it.
    bool existed = true;
    ASSERT_EQ(plat::open("KORVEL\\Accounts.Idx", plat::OpenMode::OpenOrCreate, f, &existed), 0u);
    EXPECT_FALSE(existed);
    ASSERT_EQ(plat::writeAt(f, 0, "abc", 3), 0u);
    EXPECT_EQ(plat::close(f), 0u);
    // The existing directory keeps its own spelling, while the new file takes the one given to
    // open().
    EXPECT_TRUE(fileExists("korvel/Accounts.Idx"));

    ASSERT_EQ(plat::open("KORVEL\\Accounts.idx", plat::OpenMode::OpenOnly, f, &existed), 0u);
    EXPECT_TRUE(existed);
    EXPECT_EQ(plat::length(f), 3u);
    EXPECT_EQ(plat::close(f), 0u);
    EXPECT_EQ(plat::remove("Korvel\\ACCOUNTS.IDX"), 0u);
    EXPECT_FALSE(fileExists("korvel/Accounts.Idx"));
}

// A name found by the search is remembered; when the file is renamed or
// goes, the remembered name is not trusted.
TEST_F(Platform, AFoundNameStaysRightWhenTheFileIsRenamedOrRemoved) {
    ASSERT_EQ(::mkdir("KORVEL", 0777), 0);
    writeFileBytes("KORVEL/Accounts.Idx", {1});
    plat::File f;
    // The repeated name makes the second open follow a search that has already succeeded. The
    // third entry no longer exists under that spelling, so the file is renamed first and the same
    // request must find it again.
    for (const char *onDisk : {"KORVEL/Accounts.Idx", "KORVEL/Accounts.Idx", "KORVEL/ACCOUNTS.IDX"}) {
        SCOPED_TRACE(onDisk);
        if (!fileExists(onDisk)) {
            ASSERT_EQ(::rename("KORVEL/Accounts.Idx", onDisk), 0);
        }
        ASSERT_EQ(plat::open("KORVEL\\Accounts.idx", plat::OpenMode::OpenOnly, f), 0u);
        EXPECT_EQ(plat::length(f), 1u);
        EXPECT_EQ(plat::close(f), 0u);
    }
    // With the file gone, OpenOnly must report it missing even though the last open found it.
    // OpenOrCreate then makes a new file and must not bring back the upper-case spelling.
    ASSERT_EQ(::unlink("KORVEL/ACCOUNTS.IDX"), 0);
    EXPECT_EQ(plat::open("KORVEL\\Accounts.idx", plat::OpenMode::OpenOnly, f), plat::kFileNotFound);
    bool existed = true;
    ASSERT_EQ(plat::open("KORVEL\\Accounts.idx", plat::OpenMode::OpenOrCreate, f, &existed), 0u);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(fileExists("KORVEL/Accounts.idx"));  // a new file takes the spelling asked for
}

TEST_F(Platform, ErrorCodesFollowTheLibraryConvention) {
    plat::File f;
    EXPECT_EQ(plat::open("missing.dat", plat::OpenMode::OpenOnly, f), plat::kFileNotFound);
    // OpenOrCreate makes a file but no missing directory, hence a path error where the line above
    // gets a file error.
    EXPECT_EQ(plat::open("NODIR\\x.dat", plat::OpenMode::OpenOrCreate, f), plat::kPathNotFound);
    EXPECT_EQ(plat::setCurrentDir("NODIR"), plat::kPathNotFound);
    EXPECT_FALSE(f.isOpen());
    // The handle is checked before the length: even a read of no bytes into no buffer is refused
    // when the file is not open.
    EXPECT_EQ(plat::readAt(f, 0, nullptr, 0), plat::kInvalidHandle);
    ASSERT_EQ(::mkdir("ro", 0555), 0);
    // The superuser is not held back by permission bits and could create a file in the 0555
    // directory, so the check is left out for it.
    if (::geteuid() != 0) {
        EXPECT_EQ(plat::open("ro\\x", plat::OpenMode::OpenOrCreate, f), plat::kAccessDenied);
    }
    EXPECT_EQ(plat::open("ro", plat::OpenMode::OpenOrCreate, f), plat::kAccessDenied);  // a directory
}

// The backup's look at a book file's mode goes no further than the opens
// do: a link to a file is refused (its target's mode is not the book's), a
// link to a directory is a path like any other.
TEST_F(Platform, ModeOfRefusesALinkToAFileAndFollowsOneToADirectory) {
    ASSERT_EQ(::mkdir("real", 0700), 0);
    ASSERT_EQ(::chmod("real", 0750), 0);  // whatever the umask
    writeFileBytes("real/target.dat", {1});
    ASSERT_EQ(::chmod("real/target.dat", 0644), 0);
    ASSERT_EQ(::symlink("real", "dirlink"), 0);
    ASSERT_EQ(::symlink("real/target.dat", "filelink"), 0);
    // A link whose target does not exist is refused as a link, with access denied, and is not
    // reported as a missing file.
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    struct Case {
        const char *path;
        ULONG code;
        unsigned mode;
        const char *spelled;
    } cases[] = {
        {"REAL\\TARGET.DAT", plat::kNoError, 0644, "target.dat"},
        {"real", plat::kNoError, 0750, "real"},
        {"dirlink", plat::kNoError, 0750, "dirlink"},
        {"dirlink\\target.dat", plat::kNoError, 0644, "target.dat"},
        {"filelink", plat::kAccessDenied, 0, ""},
        {"dangling", plat::kAccessDenied, 0, ""},
        {"missing", plat::kFileNotFound, 0, ""},
    };
    // Mode and spelling are compared only on success. For dirlink the mode is the target's 0750,
    // but the spelling is the link's own name; for REAL\TARGET.DAT only the last part is given, as
    // spelled on disk.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        unsigned mode = 0;
        std::string spelled;
        ASSERT_EQ(plat::modeOf(c.path, mode, spelled), c.code);
        if (c.code == plat::kNoError) {
            EXPECT_EQ(mode, c.mode);
            EXPECT_EQ(spelled, c.spelled);
        }
    }
}

TEST_F(Platform, ReplaceTruncatesAndPositionsReportOffsets) {
    plat::File f;
    ASSERT_EQ(plat::open("a.bin", plat::OpenMode::OpenOrCreate, f), 0u);
    ASSERT_EQ(plat::writeAt(f, 0, "123456", 6), 0u);
    ULONG pos = 0;
    EXPECT_EQ(plat::seek(f, 0, plat::Origin::End, &pos), 0u);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(plat::setSize(f, 2), 0u);
    EXPECT_EQ(plat::length(f), 2u);
    // The file holds 2 bytes at this point, so a length of 0 shows that opening in this mode
    // emptied it.
    ASSERT_EQ(plat::open("a.bin", plat::OpenMode::ReplaceOrCreate, f), 0u);
    EXPECT_EQ(plat::length(f), 0u);
}

TEST_F(Platform, SeamFixesDateCountsBeepsAndInjectsFaults) {
    // The weekday is passed in along with the date, counted with Sunday as 0: 6 March 1996 was a
    // Wednesday, 3.
    plat::test::fixDate(1996, 3, 6, 3);
    auto d = plat::today();
    EXPECT_EQ(d.year, 1996);
    EXPECT_EQ(d.weekday, 3);

    plat::beep(1200, 100);
    EXPECT_EQ(plat::test::beepCount(), 1u);
    EXPECT_EQ(plat::test::lastBeep().frequency, 1200u);
    EXPECT_EQ(plat::test::lastBeep().durationMs, 100u);

    plat::File f;
    // The rule lets one matching call through and fails the next with 32. It matches the last part
    // of the path without regard to case, and an open that fails for its own reasons still uses up
    // the call let through. The third open therefore succeeds.
    plat::test::failCall(plat::test::Op::Open, "x.IDX", 32, 1, 1);
    EXPECT_EQ(plat::open("KORVEL\\..\\x.idx", plat::OpenMode::OpenOrCreate, f), plat::kPathNotFound);  // skipped
    EXPECT_EQ(plat::open("x.idx", plat::OpenMode::OpenOrCreate, f), 32u);
    EXPECT_EQ(plat::open("x.idx", plat::OpenMode::OpenOrCreate, f), 0u);
    // Without the two counts the rule strikes the very next matching call, once: the first write
    // gives 112 and the second goes through.
    plat::test::failCall(plat::test::Op::Write, "x.idx", 112);
    EXPECT_EQ(plat::writeAt(f, 0, "a", 1), 112u);
    EXPECT_EQ(plat::writeAt(f, 0, "a", 1), 0u);
}
