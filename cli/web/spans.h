// What every page of tulva serve shares around its calls of the core: the
// lines the core prints, taken for the page, and the one unit of the book
// a page reads in.
#pragma once

#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "common.h"

namespace tulvacli::web {

// The lines the core prints for a person (a change's "added entry 17: ..."
// or an import's summary) taken from standard output and standard error
// while it runs. The server holds its lock around every call of the core,
// and prints nothing itself meanwhile, so the lines are this call's alone.
class Captured {
public:
    Captured() {
        std::fflush(stdout);
        std::fflush(stderr);
        fd_ = ::memfd_create("tulva-serve-output", MFD_CLOEXEC);
        if (fd_ < 0) return;
        out_ = ::dup(STDOUT_FILENO);
        err_ = ::dup(STDERR_FILENO);
        ::dup2(fd_, STDOUT_FILENO);
        ::dup2(fd_, STDERR_FILENO);
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    ~Captured() { restore(); }

    std::string text() {
        restore();
        std::string s;
        if (fd_ < 0) return s;
        ::lseek(fd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0 && s.size() < (1u << 20)) s.append(buf, static_cast<std::size_t>(n));
        ::close(fd_);
        fd_ = -1;
        // The core's own prefix for notes on standard error.
        std::string out;
        std::size_t start = 0;
        while (start < s.size()) {
            std::size_t end = s.find('\n', start);
            if (end == std::string::npos) end = s.size();
            std::string line = s.substr(start, end - start);
            if (line.rfind("tulva: ", 0) == 0) line = line.substr(7);
            if (!line.empty() && line[0] == '\r') line = line.substr(line.rfind('\r') + 1);
            out += line + "\n";
            start = end + 1;
        }
        return out;
    }

private:
    void restore() {
        if (out_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, STDOUT_FILENO);
        ::dup2(err_, STDERR_FILENO);
        ::close(out_);
        ::close(err_);
        out_ = err_ = -1;
    }
    int fd_ = -1, out_ = -1, err_ = -1;
};

// Everything a page reads is read as one unit of the book: a group that
// stores nothing, under the book's exclusive lock, so that a change by a
// command beside the server is seen whole or not at all.
//
// A book connected read-only is read without the group: inside one, the
// engine refuses to make an index the book lacks (one for categories in a
// book that has none yet), which a plain read makes empty. Such a page may
// then show a change by the book's owner halfway.
class ReadSpan {
public:
    ReadSpan() : grouped_(!tulva_is_read_only()) {
        if (!grouped_) return;
        long rc = tulva_begin();
        if (rc != TULVA_OK) throw Failure(kExitData, "the book is busy (" + describeCode(rc) + "); try again");
    }
    ReadSpan(const ReadSpan &) = delete;
    ReadSpan &operator=(const ReadSpan &) = delete;
    ~ReadSpan() {
        if (grouped_) (void)tulva_rollback();
    }

private:
    bool grouped_;
};

}  // namespace tulvacli::web
