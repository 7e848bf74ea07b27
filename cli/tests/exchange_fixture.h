// What the export and import tests share: a sample book built through the
// library, the peers run as programs, and readers of what tulva and the
// peers print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace tulvatest {

// Record numbers of entries the tests look at.
struct SampleBook {
    uint32_t market = 0;      // Anna:Cash, not the last entry of its day
    uint32_t bobAndAlice = 0;  // Anna:Cash, the last entry of its day
    uint32_t groceries = 0;   // Mikko:Credit Card, with split lines
};

// The README's household sample (dates typed so that they fit the field),
// plus: a savings and an investment account, transfers (one on a day whose
// entries the two accounts hold in opposite orders), split lines, categories
// three deep, payees with ';', a leading '*' and a leading '(', a memo with
// a comma and quotes, a check number and a cleared entry. Built in `dir`
// through the library.
SampleBook buildSampleBook(const std::filesystem::path &dir);

// The library's check of the book in `dir`: each finding in words.
std::vector<std::string> checkFindings(const std::filesystem::path &dir);

// Overwrites bytes of a stored entry, as damage or an older build would
// leave them; `offset` is into the ACC_INFO record.
void patchEntry(const std::filesystem::path &dir, uint32_t recordNumber, std::size_t offset, const void *bytes,
                std::size_t size);

std::string readFile(const std::filesystem::path &p);
void writeFile(const std::filesystem::path &p, const std::string &text);

// A peer by name, run from `cwd`. Its path is found when the tests are
// built; a missing peer fails the test that needs it, naming the package.
Result runPeer(const std::string &peer, const std::vector<std::string> &args, const std::filesystem::path &cwd);

// Account balances in whole cents: from `tulva accounts` by "Holder:Name",
// from a peer's flat balance report by journal account name.
std::map<std::string, long long> tulvaBalances(const Sandbox &box);
std::map<std::string, long long> peerBalances(const std::string &report);

// Cents of an amount as the peers print it ("-30.2", "1868.85").
long long cents(const std::string &amount);

// The journal's name of a book account.
std::string journalName(const std::string &holderAndName, bool liability);

// Fails the test with the program's output unless it exited with 0.
Result mustPass(const Sandbox &box, const std::vector<std::string> &args);

// tulva -C book ARGS... started in the background, from box.root(), its
// output going to files of the sandbox's root; standard input from
// `stdinFd` (-1: /dev/null).
class Running {
public:
    Running(const Sandbox &box, const std::vector<std::string> &args, int stdinFd = -1);
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    ~Running();

    void signal(int sig) const;
    // Waits for the end: the exit code (-1 for an end by a signal), the
    // output, and the largest memory it held (kilobytes).
    Result wait();
    int endSignal() const { return endSignal_; }  // the signal that ended it, or 0
    long maxRssKb() const { return maxRssKb_; }

private:
    int pid_ = -1;
    std::filesystem::path out_, err_;
    int endSignal_ = 0;
    long maxRssKb_ = 0;
};

// Entries of an account as `register --csv` lists them, one line each
// without the entry number: "date|payee|category|amount|balance".
std::vector<std::string> registerRows(const Sandbox &box, const std::string &account);

}  // namespace tulvatest
