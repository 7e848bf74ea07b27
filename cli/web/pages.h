// The pages of tulva serve, without the HTTP: each takes the request's
// parameters and the session's CSRF token and gives a reply. They run with
// the book connected and the server's lock held, so one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common.h"
#include "page_cache.h"

namespace tulvacli::web {

using Params = std::multimap<std::string, std::string>;

struct Reply {
    int status = 200;
    std::string body;
    std::string type = "text/html; charset=utf-8";
    std::string location;     // a redirect (303) when set
    std::string download;     // a file name: sent as an attachment
};

// What a page needs of the session.
struct SessionView {
    std::string csrf;
    std::string flash;  // a message from the change before, shown once
    bool readOnly = false;  // the book may only be read here: every form is shown off
};

// Text for HTML: & < > " ' escaped, control characters shown as escapes,
// bytes that are no UTF-8 read as Latin-1.
std::string esc(std::string_view text);
// 12,345.67 and -1,234.00.
std::string money(int64_t cents);

// A page of the app around `body`: the navigation bar, the style sheet and
// the script of the program, the flash message.
std::string layout(const std::string &title, const std::string &body, const SessionView &session,
                   const std::string &current);
Reply errorPage(int status, const std::string &title, const std::string &message);

// The book's change counter (it moves with every change by any process),
// read under the book's lock; nothing when it cannot be read, and then
// nothing is kept.
std::optional<uint64_t> bookVersion();
// The results of the pages that read the whole book, kept against it.
PageCache &pageCache();

// GET pages.
Reply accountsPage(Book &book, const Params &q, SessionView &s);
Reply registerPage(Book &book, const Params &q, SessionView &s);
Reply entryPage(Book &book, const Params &q, SessionView &s);
Reply importPage(Book &book, const Params &q, SessionView &s);
Reply reportsPage(Book &book, const Params &q, SessionView &s);
Reply reportDownload(Book &book, const Params &q);
Reply checkPage(Book &book, const Params &q, SessionView &s);

// POST actions; the CSRF token is checked before they run.
Reply addEntryAction(Book &book, const Params &f, SessionView &s);
Reply addTransferAction(Book &book, const Params &f, SessionView &s);
Reply editEntryAction(Book &book, const Params &f, SessionView &s);
Reply deleteEntryAction(Book &book, const Params &f, SessionView &s);
// An uploaded file, kept by the server between the preview and the store.
struct Upload {
    std::string name, content, format, account, order;
};
Reply importPreview(Book &book, const Upload &upload, const std::string &id, SessionView &s);
Reply importStore(Book &book, const Upload &upload, SessionView &s);
Reply repairAction(Book &book, const Params &f, SessionView &s);

// Budgets: budget against actual, and a budget set; reconciliation of an
// account against a statement.
Reply budgetsPage(Book &book, const Params &q, SessionView &s);
Reply setBudgetAction(Book &book, const Params &f, SessionView &s);
Reply reconcilePage(Book &book, const Params &q, SessionView &s);
Reply reconcileAction(Book &book, const Params &f, SessionView &s);

// Schedules: the list with their next dates, a form that adds one as
// tulva schedule add does, and the post of what is due.
Reply schedulesPage(Book &book, const Params &q, SessionView &s);
Reply addScheduleAction(Book &book, const Params &f, SessionView &s);
Reply postSchedulesAction(Book &book, const Params &f, SessionView &s);

// Static files: the style sheet and the script.
extern const char *const kAppCss;
extern const char *const kAppJs;

}  // namespace tulvacli::web
