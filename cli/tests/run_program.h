// Runs the built programs as a user would: in a directory of their own,
// with arguments, capturing standard output, standard error and exit code.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tulvatest {

struct Result {
    int code = -1;  // exit code; -1 when the program did not exit normally
    std::string out, err;
};

// Runs `program` with `args` in `cwd`.
Result runProgram(const std::string &program, const std::vector<std::string> &args, const std::filesystem::path &cwd);

// The user a program is run as when files must be unwritable for it: root's
// permissions deny nothing, so a process of root runs it as this user and
// group (nobody), without other groups. Any other process runs it as
// itself, for which files without write permission are unwritable already.
inline constexpr unsigned kOtherUser = 65534;
Result runProgramAsOther(const std::string &program, const std::vector<std::string> &args,
                         const std::filesystem::path &cwd);

// A fresh temporary directory, removed again at the end. The book lives in
// its "book" subdirectory; tulva runs from the directory above with -C, so
// a program that ignored -C would find no book.
class Sandbox {
public:
    Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;
    ~Sandbox();

    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path bookDir() const { return root_ / "book"; }

    // tulva -C book ARGS..., from root().
    Result tulva(const std::vector<std::string> &args) const;
    // tulva -C book ARGS..., from root(), with a terminal (a pseudo-terminal)
    // as its standard output and error: everything it wrote there (in
    // `out`) and its exit code; NO_COLOR set when `noColour`. `typed` is what
    // a person types at the terminal (the program's standard input).
    Result tulvaOnTerminal(const std::vector<std::string> &args, bool noColour = false,
                           const std::string &typed = "") const;
    // korvel, from the book's directory.
    Result korvel() const;

    // Every file below the book's directory with its content, by relative
    // path: two equal snapshots mean a book unchanged byte for byte.
    std::map<std::string, std::string> snapshot() const;

private:
    std::filesystem::path root_;
};

}  // namespace tulvatest
