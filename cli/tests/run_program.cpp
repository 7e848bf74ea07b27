/*
 * Starts a program as a child process and turns what it wrote and how it ended into a Result. An
 * ordinary run sends the two output streams to temporary files and reads them back; a terminal run
 * collects one merged stream from a pseudo-terminal. Sandbox supplies the directory tree these
 * runs work in and removes it at the end.
 */
#include "run_program.h"

#include <grp.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tulvatest {
namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Result run(const std::string &program, const std::vector<std::string> &args, const fs::path &cwd, bool asOther) {
    // The captures go beside the temporary directories, not into the book.
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tulva-cli-run-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so each capture needs a string of its
    // own.
    std::string outName = base, errName = base;
    int outFd = ::mkstemp(outName.data()), errFd = ::mkstemp(errName.data());
    if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
    fs::path outFile = outName, errFile = errName;
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into argStore's strings, so it must be complete by now: growing it later
    // could leave them dangling.
    for (std::string &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // _exit skips the stdio flushing and exit handlers the child inherited from the test
        // process. A code of 127 can therefore mean that the program never started.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (asOther && ::geteuid() == 0) {
            // The user is changed last, because without root's rights the groups could no longer
            // be set.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
                std::fputs("cannot become the other user\n", stderr);
                ::_exit(126);
            }
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the wait, when the child has written everything. Unlike pipes, files cannot
    // fill up and block it meanwhile.
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

}  // namespace

Result runProgram(const std::string &program, const std::vector<std::string> &args, const fs::path &cwd) {
    return run(program, args, cwd, false);
}

Result runProgramAsOther(const std::string &program, const std::vector<std::string> &args, const fs::path &cwd) {
    return run(program, args, cwd, true);
}

Sandbox::Sandbox() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tulva-cli-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directory(bookDir());
}

Sandbox::~Sandbox() {
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

Result Sandbox::tulva(const std::vector<std::string> &args) const {
    std::vector<std::string> all{"-C", "book"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(TULVA_PATH, all, root_);
}

Result Sandbox::korvel() const { return runProgram(KORVEL_PATH, {}, bookDir()); }

std::map<std::string, std::string> Sandbox::snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(bookDir())) {
        std::string rel = fs::relative(e.path(), bookDir()).string();
        // Directories get a marker, so that even an empty one appearing or vanishing makes two
        // snapshots differ.
        files[rel] = e.is_regular_file() ? slurp(e.path()) : std::string("<dir>");
    }
    return files;
}

Result Sandbox::tulvaOnTerminal(const std::vector<std::string> &args, bool noColour, const std::string &typed) const {
    std::vector<std::string> all = {TULVA_PATH, "-C", bookDir().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    // The child's standard input, output and error are all this terminal, so error text lands in
    // `out` too and `err` stays empty.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(root_.c_str()) != 0) ::_exit(126);
        if (noColour)
            ::setenv("NO_COLOR", "1", 1);
        else
            ::unsetenv("NO_COLOR");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    // The terminal keeps what is typed until the program reads it.
    for (std::size_t done = 0; done < typed.size();) {
        ssize_t n = ::write(master, typed.data() + done, typed.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    char buf[4096];
    // Drained before the wait, since a child writing to a full terminal would block. On Linux the
    // read fails once the child's side is closed, which ends the loop just as 0 does.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace tulvatest
