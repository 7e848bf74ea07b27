// tulva serve: the HTTP side. Whom it answers (the Host and Origin it
// serves, a session opened by the token, a CSRF token on every change),
// the bounds of what it reads, and the one lock under which every request
// runs its calls of the core on the one connected book.
#include "serve.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "book_model.h"
#include "pages.h"

namespace tulvacli {

namespace {

namespace fs = std::filesystem;
using web::Params;
using web::Reply;

// An upload's bound; every other body is bounded by the library's own
// 8 KiB for forms.
constexpr std::size_t kUploadLimit = 4u << 20;
constexpr std::size_t kSessions = 64, kUploadsPerSession = 4;
constexpr const char *kCookie = "tulva_session";

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(kExitData, "cannot make a random token: " + std::string(std::strerror(errno)));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : raw) s += {kHex[c >> 4], kHex[c & 15]};
    return s;
}

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// The token kept in --token-file: read when the file is there (it must be
// the person's alone), else made and written with mode 0600.
std::string tokenFrom(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw Failure(kExitData, "token file " + path + " is not a regular file");
        if (st.st_mode & 077)
            throw Failure(kExitData, "token file " + path + " can be read by others (chmod 600 " + path + ")");
        std::FILE *f = std::fopen(path.c_str(), "r");
        if (!f) throw Failure(kExitData, "cannot read token file " + path + ": " + std::strerror(errno));
        char buf[256] = {};
        std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        std::string token = trimmed(std::string(buf, n));
        if (token.size() < 32 || token.size() > 128 ||
            token.find_first_not_of("0123456789abcdefABCDEFghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ-_") != std::string::npos)
            throw Failure(kExitData, "token file " + path + " holds no token of 32 to 128 letters, digits, - or _");
        return token;
    }
    std::string token = randomHex(24);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure(kExitData, "cannot write token file " + path + ": " + std::strerror(errno));
    std::string line = token + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw Failure(kExitData, "cannot write token file " + path);
    return token;
}

struct Session {
    std::string csrf;
    std::string flash;
    std::chrono::steady_clock::time_point used;
    std::map<std::string, web::Upload> uploads;  // by id, between a preview and its store
    std::vector<std::string> uploadOrder;
};

class App {
public:
    App(Book &book, bool readOnly, std::string token, std::set<std::string> hosts)
        : book_(book), readOnly_(readOnly), token_(std::move(token)), hosts_(std::move(hosts)) {}

    void route(httplib::Server &svr) {
        svr.set_payload_max_length(kUploadLimit + 64 * 1024);
        svr.set_read_timeout(10);
        svr.set_write_timeout(10);
        svr.Get("/static/app.css", [this](const auto &q, auto &r) { file(q, r, web::kAppCss, "text/css; charset=utf-8"); });
        svr.Get("/static/app.js", [this](const auto &q, auto &r) { file(q, r, web::kAppJs, "text/javascript; charset=utf-8"); });
        svr.Get("/favicon.ico", [](const httplib::Request &, httplib::Response &r) { r.status = 204; });
        get(svr, "/", web::accountsPage);
        get(svr, "/account", web::registerPage);
        get(svr, "/entry", web::entryPage);
        get(svr, "/import", web::importPage);
        get(svr, "/reports", web::reportsPage);
        get(svr, "/check", web::checkPage);
        get(svr, "/budgets", web::budgetsPage);
        get(svr, "/reconcile", web::reconcilePage);
        get(svr, "/schedules", web::schedulesPage);
        svr.Get("/reports/download", [this](const httplib::Request &q, httplib::Response &r) {
            guarded(q, r, false, [&](Session &) { return web::reportDownload(book_, q.params); });
        });
        post(svr, "/entry/add", web::addEntryAction);
        post(svr, "/transfer/add", web::addTransferAction);
        post(svr, "/entry/edit", web::editEntryAction);
        post(svr, "/entry/delete", web::deleteEntryAction);
        post(svr, "/repair", web::repairAction);
        post(svr, "/budget/set", web::setBudgetAction);
        post(svr, "/reconcile", web::reconcileAction);
        post(svr, "/schedule/add", web::addScheduleAction);
        post(svr, "/schedule/post", web::postSchedulesAction);
        svr.Post("/import/preview", [this](const httplib::Request &q, httplib::Response &r) { preview(q, r); });
        svr.Post("/import/store", [this](const httplib::Request &q, httplib::Response &r) { store(q, r); });
        svr.set_error_handler([this](const httplib::Request &, httplib::Response &r) {
            if (!r.body.empty()) return;
            const char *what = r.status == 413   ? "The upload or form is larger than the server takes (4 MiB for a file); nothing was stored."
                               : r.status == 414 ? "The address is longer than the server takes."
                               : r.status == 404 ? "There is no such page."
                                                 : "The request could not be served.";
            send(r, web::errorPage(r.status, r.status == 404 ? "Not found" : "Refused", what));
        });
        svr.set_exception_handler([this](const httplib::Request &, httplib::Response &r, std::exception_ptr) {
            send(r, web::errorPage(500, "Something went wrong", "The request stopped on an error; nothing of it is stored."));
        });
    }

private:
    using Page = Reply (*)(Book &, const Params &, web::SessionView &);

    void get(httplib::Server &svr, const char *path, Page page) {
        svr.Get(path, [this, page](const httplib::Request &q, httplib::Response &r) {
            guarded(q, r, false, [&](Session &s) { return withView(s, [&](web::SessionView &v) { return page(book_, q.params, v); }); });
        });
    }

    void post(httplib::Server &svr, const char *path, Page action) {
        svr.Post(path, [this, action](const httplib::Request &q, httplib::Response &r) {
            guarded(q, r, true, [&](Session &s) { return withView(s, [&](web::SessionView &v) { return action(book_, q.params, v); }); });
        });
    }

    template <typename Fn>
    Reply withView(Session &s, Fn fn) {
        web::SessionView v{s.csrf, s.flash, readOnly_};
        Reply r = fn(v);
        s.flash = v.flash;
        return r;
    }

    void preview(const httplib::Request &q, httplib::Response &r) {
        guarded(q, r, true, [&](Session &s) {
            if (!q.is_multipart_form_data() || !q.has_file("file"))
                return web::errorPage(400, "No file", "Choose a QIF or CSV file to import.");
            const httplib::MultipartFormData file = q.get_file_value("file");
            if (file.content.size() > kUploadLimit)
                return web::errorPage(413, "Refused", "The file is larger than 4 MiB; nothing was stored.");
            web::Upload u;
            u.name = fs::path(file.filename).filename().string();
            if (u.name.empty()) u.name = "upload";
            u.content = file.content;
            u.format = q.has_file("format") && q.get_file_value("format").content == "csv" ? "csv" : "qif";
            u.account = q.has_file("account") ? q.get_file_value("account").content : "";
            u.order = q.has_file("order") ? q.get_file_value("order").content : "";
            if (u.order != "mdy" && u.order != "dmy" && u.order != "ymd") u.order.clear();
            std::string id = randomHex(12);
            if (s.uploadOrder.size() >= kUploadsPerSession) {
                s.uploads.erase(s.uploadOrder.front());
                s.uploadOrder.erase(s.uploadOrder.begin());
            }
            s.uploads[id] = u;
            s.uploadOrder.push_back(id);
            return withView(s, [&](web::SessionView &v) { return web::importPreview(book_, u, id, v); });
        });
    }

    void store(const httplib::Request &q, httplib::Response &r) {
        guarded(q, r, true, [&](Session &s) {
            std::string id = q.get_param_value("upload");
            auto it = s.uploads.find(id);
            if (it == s.uploads.end())
                return web::errorPage(404, "No such upload", "That preview is gone (the server keeps the last four); upload the file again.");
            web::Upload u = std::move(it->second);
            s.uploads.erase(it);
            std::erase(s.uploadOrder, id);
            return withView(s, [&](web::SessionView &v) { return web::importStore(book_, u, v); });
        });
    }

    // Every request: the Host and Origin, then the session (or the token
    // that opens one), then for a change the CSRF token; then the page,
    // under the lock, with any failure told as a page.
    template <typename Fn>
    void guarded(const httplib::Request &q, httplib::Response &r, bool change, Fn fn) {
        if (!hostAllowed(q)) {
            send(r, web::errorPage(403, "Refused", "This server answers only requests made to the address it serves."));
            return;
        }
        std::unique_lock lock(mutex_);
        Session *s = sessionOf(q);
        if (q.method == "GET" && q.has_param("token")) {
            if (!sameSecret(q.get_param_value("token"), token_)) {
                send(r, web::errorPage(403, "Wrong token", "The token does not open this server; use the address it printed."));
                return;
            }
            std::string id = openSession();
            r.set_header("Set-Cookie", std::string(kCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict");
            Reply go;
            go.status = 303;
            go.location = q.path;
            send(r, go);
            return;
        }
        if (!s) {
            send(r, web::errorPage(401, "Not signed in",
                                   "Open the address that tulva serve printed when it started (it carries a token)."));
            return;
        }
        std::string csrf;
        if (q.is_multipart_form_data())
            csrf = q.has_file("csrf") ? q.get_file_value("csrf").content : "";
        else
            csrf = q.get_param_value("csrf");
        if (change && !sameSecret(csrf, s->csrf)) {
            send(r, web::errorPage(403, "Refused", "The form is not one this server made for this session (no CSRF token); nothing was changed."));
            return;
        }
        if (change && readOnly_) {
            send(r, web::errorPage(403, "Read-only", "This book is read-only for the user that runs the server; nothing was changed."));
            return;
        }
        s->used = std::chrono::steady_clock::now();
        Reply reply;
        const auto started = std::chrono::steady_clock::now();
        try {
            reply = fn(*s);
        } catch (const Failure &f) {
            reply = web::errorPage(422, "Cannot do that", f.what());
        } catch (const std::exception &e) {
            reply = web::errorPage(500, "Something went wrong", e.what());
        }
        // A page that read the whole book leaves its memory free in the
        // arenas; given back, the server's size stays that of its cache.
        // The other requests need not wait for it.
        lock.unlock();
        if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(50)) malloc_trim(0);
        send(r, std::move(reply));
    }

    void file(const httplib::Request &q, httplib::Response &r, const char *text, const char *type) {
        if (!hostAllowed(q)) {
            send(r, web::errorPage(403, "Refused", "This server answers only requests made to the address it serves."));
            return;
        }
        Reply f;
        f.body = text;
        f.type = type;
        send(r, f);
    }

    bool hostAllowed(const httplib::Request &q) const {
        if (!hosts_.count(q.get_header_value("Host"))) return false;
        if (q.has_header("Origin")) {
            std::string origin = q.get_header_value("Origin");
            if (origin.rfind("http://", 0) != 0 || !hosts_.count(origin.substr(7))) return false;
        }
        return true;
    }

    Session *sessionOf(const httplib::Request &q) {
        std::string cookies = q.get_header_value("Cookie");
        std::string key = std::string(kCookie) + "=";
        for (std::size_t at = cookies.find(key); at != std::string::npos; at = cookies.find(key, at + 1)) {
            if (at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';') continue;
            std::size_t end = cookies.find(';', at);
            std::string id = cookies.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
            for (auto &[known, s] : sessions_)
                if (sameSecret(known, id)) return &s;
        }
        return nullptr;
    }

    std::string openSession() {
        if (sessions_.size() >= kSessions) {
            auto oldest = sessions_.begin();
            for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            sessions_.erase(oldest);
        }
        std::string id = randomHex(24);
        Session &s = sessions_[id];
        s.csrf = randomHex(24);
        s.used = std::chrono::steady_clock::now();
        return id;
    }

    static void send(httplib::Response &r, Reply reply) {
        r.status = reply.location.empty() ? reply.status : 303;
        if (!reply.location.empty()) r.set_header("Location", reply.location);
        if (!reply.download.empty()) r.set_header("Content-Disposition", "attachment; filename=\"" + reply.download + "\"");
        // Scripts and styles sheets of this server only, no inline script,
        // nothing from elsewhere, no framing by another page.
        r.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
                     "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        r.set_header("X-Content-Type-Options", "nosniff");
        // Not "no-referrer": with it the browser sends a form's Origin as "null".
        r.set_header("Referrer-Policy", "same-origin");
        r.set_header("X-Frame-Options", "DENY");
        r.set_header("Cache-Control", "no-store");
        r.set_header("Content-Type", reply.type);
        r.body = std::move(reply.body);
    }

    Book &book_;
    bool readOnly_;
    std::string token_;
    std::set<std::string> hosts_;
    std::mutex mutex_;  // one request at a time uses the book: the engine's cursors are process-wide
    std::map<std::string, Session> sessions_;
};

// The Host header values (and Origins after "http://") that name this server.
std::set<std::string> hostsFor(const std::string &address, int port) {
    const std::string p = ":" + std::to_string(port);
    std::set<std::string> hosts;
    auto add = [&](const std::string &a) { hosts.insert((a.find(':') != std::string::npos ? "[" + a + "]" : a) + p); };
    add(address);
    if (isLoopback(address)) {
        add("localhost");
        add("127.0.0.1");
        add("::1");
    }
    return hosts;
}

}  // namespace

bool isLoopback(const std::string &address) {
    if (address == "localhost" || address == "::1") return true;
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void serve(const Context &ctx, const ServeOptions &options) {
    if (!options.listenGiven && !isLoopback(options.listen))
        throw Failure(kExitUsage, "refusing to serve on " + options.listen +
                                      ", which is not this machine's own address: name it with --listen to serve beyond it");
    in_addr v4{};
    in6_addr v6{};
    if (options.listen != "localhost" && ::inet_pton(AF_INET, options.listen.c_str(), &v4) != 1 &&
        ::inet_pton(AF_INET6, options.listen.c_str(), &v6) != 1)
        throw Failure(kExitUsage, "--listen '" + options.listen + "' is no IP address");
    if (options.port < 0 || options.port > 65535) throw Failure(kExitUsage, "--port is 0 to 65535");
    std::string token;
    if (options.tokenFile) {
        std::error_code ec;
        token = tokenFrom(fs::absolute(*options.tokenFile, ec).string());
    } else {
        token = randomHex(24);
    }
    if (!isLoopback(options.listen))
        std::fprintf(stderr, "tulva: warning: serving on %s: anyone who can reach it and has the token can change the book; "
                             "the connection is not encrypted\n",
                     options.listen.c_str());

    // The signals are taken by a thread of their own, so that the server's
    // threads are never interrupted in a call of the engine.
    sigset_t stopSignals, before;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &before);
    struct Unblock {
        sigset_t mask;
        ~Unblock() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } unblock{before};

    // One request at a time reads the book, but each of the server's
    // threads would keep an arena of its own as large as the largest page
    // it made; two arenas keep the memory to about one page's.
    mallopt(M_ARENA_MAX, 2);
    // A book the user may only read is served read-only rather than refused.
    std::optional<Book> book;
    bool readOnly = false;
    try {
        book.emplace(ctx, Book::Mode::Change);
    } catch (const Failure &) {
        // What it says of the change refused is the better message when the
        // book cannot be read either.
        std::exception_ptr refused = std::current_exception();
        try {
            book.emplace(ctx, Book::Mode::Read);
        } catch (const Failure &) {
            std::rethrow_exception(refused);
        }
        readOnly = true;
    }
    httplib::Server svr;
    const std::string bindTo = options.listen == "localhost" ? "127.0.0.1" : options.listen;
    // A reply is written in parts; without TCP_NODELAY each waits for the
    // browser's delayed acknowledgement of the one before (40 ms). Set on
    // the listening socket, the accepted ones inherit it.
    svr.set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    int port = options.port;
    if (port == 0) {
        port = svr.bind_to_any_port(bindTo);
        if (port < 0) throw Failure(kExitData, "cannot listen on " + options.listen);
    } else if (!svr.bind_to_port(bindTo, port)) {
        throw Failure(kExitData, "cannot listen on " + options.listen + " port " + std::to_string(port) +
                                     " (is another server there? --port N chooses another)");
    }
    App app(*book, readOnly, token, hostsFor(options.listen, port));
    app.route(svr);
    std::string host = options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
    if (readOnly) std::fprintf(stderr, "tulva: %s is read-only here: its pages are served without their forms\n", shown(book->where()).c_str());
    std::printf("serving %s at http://%s:%d/?token=%s\nopen that address in a browser; Ctrl-C stops the server\n",
                shown(book->where()).c_str(), host.c_str(), port, token.c_str());
    std::fflush(stdout);

    // A stop asked before the server runs would be lost (stop does nothing
    // until it listens): the watcher waits for it to run, or to have ended.
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        while (!svr.is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        svr.stop();
    });
    svr.listen_after_bind();
    ended = true;
    // listen_after_bind returns once stopped, its requests finished; a
    // watcher still waiting is woken with the signal it waits for.
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    long rc = readOnly ? TULVA_OK : tulva_checkpoint();
    if (rc != TULVA_OK) std::fprintf(stderr, "tulva: the log could not be checkpointed: %s\n", describeCode(rc).c_str());
    std::printf("stopped: %s is checkpointed and disconnected\n", shown(book->where()).c_str());
}

}  // namespace tulvacli
