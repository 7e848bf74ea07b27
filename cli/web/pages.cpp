// The pages of tulva serve. Every figure comes from the core: balances as
// the book stores them, registers from its entries, reports and charts from
// report.h, changes through entry_change.h, imports through import_store.h.
// What the core says of a change (the lines a command prints) is shown on
// the page that follows it.
#include "pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include <unistd.h>

#include "book_backup.h"
#include "entry_change.h"
#include "exchange.h"
#include "import_store.h"
#include "reconcile.h"
#include "schedule_store.h"
#include "report.h"
#include "spans.h"

namespace tulvacli::web {
namespace {

// ---- request values -------------------------------------------------------------

std::string get(const Params &q, const std::string &key) {
    // A value that was not sent and one sent empty both come back as an empty string. A caller
    // that must tell them apart looks the key up itself, as textsOf does.
    auto it = q.find(key);
    return it == q.end() ? std::string() : it->second;
}

// Blank text counts as not given, so a filter box left empty or holding just spaces sets no
// filter. The value comes back trimmed.
std::optional<std::string> given(const Params &q, const std::string &key) {
    std::string v = trimmed(get(q, key));
    if (v.empty()) return std::nullopt;
    return v;
}

// A whole number in [lo, hi]; `otherwise` for anything else.
long number(const std::string &text, long lo, long hi, long otherwise) {
    // At most nine digits are let through, so strtol stays within even a 32-bit long and needs no
    // overflow test. A sign, a space or a letter also gives `otherwise`: with the range 1 to 99,
    // "12" gives 12, while "-3", "1 2" and "100" all give the fallback.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return otherwise;
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v < lo || v > hi ? otherwise : v;
}

// ---- HTML -----------------------------------------------------------------------

std::string attr(std::string_view name, std::string_view value) {
    // The leading space lets calls be joined straight after a tag name or another attribute. The
    // value is escaped here, so callers pass raw text; escaping it beforehand would show the
    // entities on the page. The name is written as it stands.
    return " " + std::string(name) + "=\"" + esc(value) + "\"";
}

// The sign is tested on the whole cents, so zero is not marked negative. The result of money()
// goes in without esc, being digits, a sign and separators.
std::string amountCell(int64_t cents) {
    return std::string("<td class=\"n") + (cents < 0 ? " neg" : "") + "\">" + money(cents) + "</td>";
}

std::string hidden(const std::string &name, const std::string &value) {
    return "<input type=\"hidden\"" + attr("name", name) + attr("value", value) + ">";
}

// The session's token as a hidden input. Every POST form built in these functions includes it, and
// a new one should do the same. Because it belongs to one session, it must stay out of any body
// handed to keptOr, which is shared between sessions.
std::string csrfField(const SessionView &s) { return hidden("csrf", s.csrf); }

// One labelled control as field() draws it. The name does double duty: it is the key the form
// sends, and with "f-" before it the id that the label and the error text refer to. A non-empty
// error is what turns on the marking of a refused field.
struct Field {
    std::string name, label, value, error, type = "text", hint, accesskey;
    bool required = false;
    std::string list;  // a datalist's id
    bool area = false;
};

// Fills a Field in one expression so that forms can be put together as a chain of calls. The
// arguments are positional and nearly all strings, so a swapped pair still compiles; `area` is not
// among them and is set afterwards, as entryForm does for the split lines.
Field mk(std::string name, std::string label, std::string value, std::string error = "", std::string type = "text",
         std::string hint = "", std::string accesskey = "", bool required = false, std::string list = "") {
    Field f;
    f.name = std::move(name);
    f.label = std::move(label);
    f.value = std::move(value);
    f.error = std::move(error);
    f.type = std::move(type);
    f.hint = std::move(hint);
    f.accesskey = std::move(accesskey);
    f.required = required;
    f.list = std::move(list);
    return f;
}

// The label, the control, the hint and the error are tied together by ids made from the name:
// "date" gives "f-date" and "f-date-error". Two forms on one page with the same field names would
// therefore repeat ids, which is why some forms go through withIds afterwards.
std::string field(const Field &f) {
    std::string id = "f-" + f.name;
    std::string s = "<div class=\"field" + std::string(f.error.empty() ? "" : " bad") + "\"><label" + attr("for", id) + ">" +
                    esc(f.label) + "</label>";
    // The attributes that an input and a textarea share. aria-invalid is written just for a field
    // with an error, and the page's script looks for it to place the focus; aria-describedby
    // points at the error text written further down.
    std::string common = attr("id", id) + attr("name", f.name) +
                         (f.accesskey.empty() ? "" : attr("accesskey", f.accesskey)) +
                         (f.required ? " required" : "") + (f.list.empty() ? "" : attr("list", f.list)) +
                         (f.error.empty() ? "" : " aria-invalid=\"true\"" + attr("aria-describedby", id + "-error"));
    // A textarea has its text between the tags and an input has it in the value attribute, so the
    // two need different endings. Both ways escape the value, which may be what a user typed into
    // a refused form.
    if (f.area)
        s += "<textarea rows=\"3\"" + common + ">" + esc(f.value) + "</textarea>";
    else
        s += "<input" + attr("type", f.type) + common + attr("value", f.value) + ">";
    if (!f.hint.empty()) s += "<small>" + esc(f.hint) + "</small>";
    if (!f.error.empty()) s += "<strong class=\"error\"" + attr("id", id + "-error") + ">" + esc(f.error) + "</strong>";
    return s + "</div>";
}

// Options are pairs of the value sent and the text shown. The one whose value equals `chosen` is
// selected; when none matches, the browser shows the first, so callers put their default first.
std::string selectField(const std::string &name, const std::string &label, const std::vector<std::pair<std::string, std::string>> &options,
                        const std::string &chosen, const std::string &error = "") {
    std::string id = "f-" + name;
    std::string s = "<div class=\"field" + std::string(error.empty() ? "" : " bad") + "\"><label" + attr("for", id) + ">" +
                    esc(label) + "</label><select" + attr("id", id) + attr("name", name) + ">";
    for (const auto &[value, text] : options)
        s += "<option" + attr("value", value) + (value == chosen ? " selected" : "") + ">" + esc(text) + "</option>";
    s += "</select>";
    if (!error.empty()) s += "<strong class=\"error\">" + esc(error) + "</strong>";
    return s + "</div>";
}

// Empty text gives no box, so callers can pass a message without testing it. The class picks the
// look: "done" by default, "error" for a refusal, "preview" for an import that has not been
// stored.
std::string notice(const std::string &text, const char *cls = "done") {
    if (text.empty()) return "";
    std::string lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Each line is escaped by itself and its newline put back outside esc, so the line ends do
        // not pass through the text conversion. "a\nb" gives two lines with no newline added at
        // the end.
        lines += esc(text.substr(start, end - start)) + (end < text.size() ? "\n" : "");
        start = end + 1;
    }
    return std::string("<pre class=\"") + cls + "\" role=\"status\">" + lines + "</pre>";
}

// Wraps a body in the common layout and then clears the session's flash. The order matters: layout
// shows the flash, so clearing it first would lose the message, and not clearing it would repeat
// the message on the next page.
Reply html(const std::string &title, const std::string &body, SessionView &s, const std::string &current, int status = 200) {
    Reply r;
    r.status = status;
    r.body = layout(title, body, s, current);
    s.flash.clear();
    return r;
}

// Status 303 makes the browser fetch the target with GET after a POST, so reloading the page that
// follows does not send the change again. The message about the change travels in the session's
// flash, not in this reply.
Reply redirect(const std::string &to) {
    Reply r;
    r.status = 303;
    r.location = to;
    return r;
}

// The suggestions for the category boxes, which refer to the id "categories". withIds leaves that
// id alone since it does not start with "f-", so several forms on one page share the one list, and
// a page should include it once.
std::string categoryList(const Book &book) {
    std::string s = "<datalist id=\"categories\">";
    for (const CategoryNode &c : loadCategoryTree(book)) s += "<option" + attr("value", c.fullName) + ">";
    return s + "</datalist>";
}

// ---- validation beside the field ------------------------------------------------

using Errors = std::map<std::string, std::string>;

// Reads each field as the core will, so that what it refuses is said beside
// the field; the core reads them again when it stores.
void checkField(Errors &errors, const std::string &name, const std::function<void()> &read) {
    // A Failure becomes the message beside the named field, and the caller goes on to the next
    // field, so one round can report several mistakes. Exceptions of other types pass through.
    // What `read` returns is of no use here; it is called for what it refuses.
    try {
        read();
    } catch (const Failure &f) {
        errors[name] = f.what();
    }
}

// The texts are written into a zeroed record that is thrown away, so setText can refuse them
// exactly as it would for a real entry. A blank category is not looked up, as an entry may have
// none. The lookup reads the book, so callers hold a ReadSpan around this.
void checkTexts(Errors &errors, const Book &book, const Params &f) {
    ACC_INFO probe{};
    checkField(errors, "payee", [&] { setText(probe.Payee, get(f, "payee"), "payee"); });
    checkField(errors, "memo", [&] { setText(probe.Memo, get(f, "memo"), "memo"); });
    checkField(errors, "check", [&] { setText(probe.Chk_Num, get(f, "check"), "check number"); });
    if (given(f, "category")) checkField(errors, "category", [&] { resolveCategory(book, *given(f, "category")); });
}

// With keepEmpty false, as for a new entry, a blank box counts as not given. With it true, as for
// an edit, a blank box comes through as an empty string, so a text the user cleared differs from
// one the form did not send.
EntryTexts textsOf(const Params &f, bool keepEmpty) {
    EntryTexts t;
    auto text = [&](const char *key) -> std::optional<std::string> {
        if (!keepEmpty && trimmed(get(f, key)).empty()) return std::nullopt;
        if (f.find(key) == f.end()) return std::nullopt;
        return trimmed(get(f, key));
    };
    t.payee = text("payee");
    t.memo = text("memo");
    t.check = text("check");
    t.category = text("category");
    return t;
}

// Blank lines are dropped, so spare newlines at the end of the box do no harm:
// "Food=5\n\nFuel=7\n" gives two items. An empty text runs the loop once, adds nothing and returns
// an empty list.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trimmed(text.substr(start, end - start));
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// ---- the register ---------------------------------------------------------------

constexpr long kPageRows = 50;

// What the Category column shows for an entry: its category, or the other account as
// "[holder:name]" for a transfer, followed by the category if the transfer has one. An entry with
// neither may be split, and just then are its split lines counted; the null buffer of size 0 asks
// for the count alone. If that call fails the column stays empty.
std::string transferColumn(const ACC_INFO &e, const CategoryNames &names) {
    std::string category = names(e.Category);
    if (e.CrossNum == 0 && category.empty()) {
        ULONG lines = 0;
        if (tulva_select_splits(e.Record_Number, nullptr, 0, &lines) == TULVA_OK && lines > 0) return "(split)";
    }
    if (e.CrossNum == 0) return category;
    std::string other = "[" + textOf(e.CrossHolder) + ":" + textOf(e.CrossName) + "]";
    return category.empty() ? other : other + " " + category;
}

// One form serves both new entries and edits. `extra` carries the hidden fields and controls that
// differ, and must already be HTML. `f` holds the values to show again after a refusal and
// `errors` is keyed by the same field names. `key` is the access key of the date box, which must
// differ from the other forms on the page.
std::string entryForm(const std::string &action, const std::string &legend, const Params &f, const Errors &errors,
                      const SessionView &s, const std::string &extra, bool withSplits, const char *key) {
    std::string body = "<form method=\"post\" class=\"entry\"" + attr("action", action) + "><fieldset><legend>" +
                       esc(legend) + "</legend>" + csrfField(s) + extra;
    body += field(mk("date", "Date", get(f, "date"), errors.count("date") ? errors.at("date") : "", "text",
                   "3/5/2025, 2025-03-05, 05.03.2025 (day first), yesterday", key, true));
    body += field(mk("amount", "Amount", get(f, "amount"), errors.count("amount") ? errors.at("amount") : "", "text",
                   "-12.50: negative for money out", "", true));
    body += field(mk("payee", "Payee", get(f, "payee"), errors.count("payee") ? errors.at("payee") : ""));
    body += field(mk("category", "Category", get(f, "category"), errors.count("category") ? errors.at("category") : "",
                   "text", "Auto:Fuel", "", false, "categories"));
    body += field(mk("memo", "Memo", get(f, "memo"), errors.count("memo") ? errors.at("memo") : ""));
    body += field(mk("check", "Check number", get(f, "check"), errors.count("check") ? errors.at("check") : ""));
    // The split box is left out where the entry is a transfer or already has split lines;
    // entryWith decides that, while the new entry form always offers it. When it is absent the
    // request has no "splits" value and splitLines gives an empty list.
    if (withSplits) {
        Field sp = mk("splits", "Split lines", get(f, "splits"), errors.count("splits") ? errors.at("splits") : "", "text",
                      "one CATEGORY=AMOUNT a line, adding up to the amount");
        sp.area = true;
        body += field(sp);
    }
    return body + "<button type=\"submit\">Save</button></fieldset></form>";
}

// A form's fields with ids of their own ("t-date"), apart from another
// form's on the same page.
std::string withIds(std::string body, const std::string &prefix) {
    // Each pattern ends in "f-", and the last two characters are cut to make room for the prefix:
    // `id="f-` with "t-" becomes `id="t-`. All three attributes must change together, or labels
    // and error texts would point into the other form. Text typed by a user cannot match, since
    // esc turns its double quotes into entities.
    for (const char *attribute : {"id=\"f-", "for=\"f-", "aria-describedby=\"f-"}) {
        std::string from = attribute, to = from.substr(0, from.size() - 2) + prefix;
        for (std::size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
            body.replace(at, from.size(), to);
    }
    return body;
}

// The account being left is fixed by a hidden field and is missing from the list of targets. The
// field names are those of entryForm, which stands on the same page, so the finished form gets ids
// starting with "t-".
std::string transferForm(const ACCOUNT &from, const std::vector<ACCOUNT> &accounts, const Params &f, const Errors &errors,
                         const SessionView &s) {
    std::string body = "<form method=\"post\" action=\"/transfer/add\" class=\"entry\"><fieldset><legend>Transfer from " +
                       esc(accountLabel(from)) + "</legend>" + csrfField(s) +
                       hidden("from", std::to_string(from.Record_Number));
    std::vector<std::pair<std::string, std::string>> to;
    for (const ACCOUNT &a : accounts)
        if (a.Record_Number != from.Record_Number) to.emplace_back(std::to_string(a.Record_Number), accountLabel(a));
    body += selectField("to", "To account", to, get(f, "to"), errors.count("to") ? errors.at("to") : "");
    body += field(mk("date", "Date", get(f, "date"), errors.count("date") ? errors.at("date") : "", "text", "", "t", true));
    body += field(mk("amount", "Amount", get(f, "amount"), errors.count("amount") ? errors.at("amount") : "", "text",
                   "above zero: it leaves this account", "", true));
    body += field(mk("payee", "Payee", get(f, "payee"), errors.count("payee") ? errors.at("payee") : ""));
    body += field(mk("memo", "Memo", get(f, "memo"), errors.count("memo") ? errors.at("memo") : ""));
    return withIds(body + "<button type=\"submit\">Transfer</button></fieldset></form>", "t-");
}

// A GET form, so a search sits in the address and can be linked and paged, and disablePostForms
// leaves it on for a read-only book. `extra` holds what must be sent along with the filters, such
// as the account's id or the kind of report.
std::string filterForm(const std::string &action, const Params &q, const std::string &extra, bool withAccount) {
    std::string s = "<form method=\"get\" class=\"filters\" role=\"search\"" + attr("action", action) + ">" + extra;
    auto f = [&](const char *name, const char *label, const char *key = "") {
        Field x = mk(name, label, get(q, name));
        // Set here because mk takes the access key near the end of its list. Just the payee box is
        // given one, so the key leads to the start of the search.
        x.accesskey = key;
        if (std::string(name) == "category") x.list = "categories";
        return field(x);
    };
    // The memo is searched in a register; the reports' filters have no memo.
    s += f("payee", "Payee", "f") + (withAccount ? "" : f("memo", "Memo")) + f("category", "Category") + f("min", "Amount from") +
         f("max", "Amount to") + f("from", "From date") + f("to", "To date");
    if (withAccount) s += f("account", "Account") + f("holder", "Holder");
    return withIds(s + "<button type=\"submit\">Search</button></form>", "s-");
}

// Turns the request's short names into the core's filter options; the dates and amounts stay text
// and are read later by resolveFilter. The memo is not among them, so registerRows matches it by
// itself. A new key read here must also go into the key lists used for links and kept results.
FilterOptions filterOptionsOf(const Params &q) {
    FilterOptions o;
    o.from = given(q, "from");
    o.to = given(q, "to");
    o.payee = given(q, "payee");
    o.minAmount = given(q, "min");
    o.maxAmount = given(q, "max");
    o.holder = given(q, "holder");
    if (auto c = given(q, "category")) o.categories.push_back(*c);
    if (auto a = given(q, "account")) o.accounts.push_back(*a);
    return o;
}

// Rebuilds the part of an address after the "?" from the named keys, leaving out blank values, so
// links stay short. The names and `extra` are written without encoding and must be plain already.
// The result still needs attr() for its "&" when it goes into a page.
std::string query(const Params &q, const std::vector<std::string> &keys, const std::string &extra) {
    std::string s;
    auto enc = [](const std::string &v) {
        std::string out;
        static constexpr char kHex[] = "0123456789ABCDEF";
        // The byte is taken as unsigned because isalnum is not defined for negative values and the
        // shift must give an index from 0 to 15. A colon, 0x3A, is written as %3A, so "Auto:Fuel"
        // is sent as "Auto%3AFuel".
        for (unsigned char c : v) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                out += static_cast<char>(c);
            else
                out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
        }
        return out;
    };
    for (const std::string &k : keys)
        if (auto v = given(q, k)) s += (s.empty() ? "" : "&") + k + "=" + enc(*v);
    if (!extra.empty()) s += (s.empty() ? "" : "&") + extra;
    return s;
}

// Every control of the page's POST forms turned off: the forms are all
// made here, with these tags, and searches (GET forms) stay on.
std::string disablePostForms(std::string body) {
    // A disabled control neither takes input nor is sent by the browser. The search works on the
    // finished HTML and depends on the exact start of the form tag: a form written with another
    // attribute before method would be passed over. Tags typed by a user are not matched, as esc
    // has turned their "<" into an entity.
    for (std::size_t at = body.find("<form method=\"post\""); at != std::string::npos; at = body.find("<form method=\"post\"", at)) {
        std::size_t end = body.find("</form>", at);
        if (end == std::string::npos) break;
        for (const char *tag : {"<button", "<input", "<select", "<textarea"}) {
            const std::string from = tag, to = from + " disabled";
            for (std::size_t t = body.find(from, at); t != std::string::npos && t < end; t = body.find(from, t + to.size())) {
                body.replace(t, from.size(), to);
                // Each " disabled" put in moves the form's end 9 characters on. Without following
                // it, the bound would fall short and the last controls of a long form would be
                // left on.
                end += to.size() - from.size();
            }
        }
        at = end;
    }
    return body;
}

// A kept result's key: the page and the values of the request it reads.
std::string keyOf(const std::string &page, const Params &q, const std::vector<std::string> &keys) {
    // The values are taken as sent and joined in the order of `keys`, each with its name. The list
    // must hold every request value that the making code reads: if one were missing, two different
    // requests would share a key and the second would be shown the first one's page.
    std::string k = page;
    for (const std::string &name : keys) k += '\x1f' + name + '=' + get(q, name);
    return k;
}

// The result under `key` as it stands for this version of the book, made
// by `make` when none is kept. Runs inside the page's ReadSpan, so the
// counter read is the one of the book that `make` reads.
template <class Make>
std::shared_ptr<const Kept> keptOr(const std::string &key, Make make) {
    // Without a readable counter nothing can be matched to a state of the book, so the result is
    // made afresh and not stored. When `make` throws, put is not reached and nothing is kept, so
    // the next request tries again.
    std::optional<uint64_t> version = bookVersion();
    if (version)
        if (std::shared_ptr<const Kept> k = pageCache().find(key, *version)) return k;
    // Held by shared_ptr, so the page being built still has its result if another request pushes
    // it out of the cache in the meantime.
    auto made = std::make_shared<const Kept>(make());
    if (version) pageCache().put(key, *version, made);
    return made;
}

}  // namespace

// No value means that the counter could not be read, which is different from a count of 0. keptOr
// then goes round the cache instead of failing the page.
std::optional<uint64_t> bookVersion() {
    unsigned long long n = 0;
    if (tulva_change_count(&n) != TULVA_OK) return std::nullopt;
    return n;
}

// One cache for the whole process, made at the first call and shared by all sessions; C++ makes
// the setting up of a local static safe between threads. The bound is 8 times 2 to the 20th, or
// 8388608 bytes, counted over keys, contents and a fixed overhead for each item.
PageCache &pageCache() {
    // A few pages of the largest kind (a report by month over twenty years
    // is about 1 MB) and many small ones.
    static PageCache cache(8u << 20);
    return cache;
}

// ---- shared -----------------------------------------------------------------------

std::string esc(std::string_view text) {
    // The text is converted to UTF-8 and passed through shown() before the five HTML characters
    // are replaced; doing it later would run the conversion over the entities. Both quote marks
    // are replaced, so the result can stand in an attribute as well as between tags. Calling it
    // twice turns "&" into "&amp;amp;".
    std::string out;
    for (char c : shown(toUtf8(text))) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Commas are put into the whole part alone, counted from its right end. From "-12345.67" the sign
// is set aside, whole is "12345", and a comma goes in at i = 2 because 3 digits remain:
// "-12,345.67". The test on i keeps "123456" from starting with a comma.
std::string money(int64_t cents) {
    std::string plain = formatCents(cents);
    std::size_t dot = plain.find('.'), start = plain[0] == '-' ? 1 : 0;
    std::string whole = plain.substr(start, dot - start), out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return plain.substr(0, start) + out + plain.substr(dot);
}

// The frame around every page. The title is escaped here, but `body` is put in as it stands, so
// whoever builds it must have escaped its texts. `current` is compared with the links' addresses
// to mark the open page; an empty string marks none, as on the register and entry pages.
std::string layout(const std::string &title, const std::string &body, const SessionView &session,
                   const std::string &current) {
    struct Link {
        const char *href, *name, *key;
    };
    static constexpr Link kNav[] = {{"/", "Accounts", "a"},
                                    {"/reports", "Reports", "r"},
                                    {"/budgets", "Budgets", "b"},
                                    {"/reconcile", "Reconcile", "c"},
                                    {"/schedules", "Schedules", "l"},
                                    {"/import", "Import", "i"},
                                    {"/check", "Check", "k"}};
    std::string nav = "<nav aria-label=\"main\"><a class=\"brand\" href=\"/\">tulva</a>";
    for (const Link &l : kNav)
        nav += std::string("<a href=\"") + l.href + "\" accesskey=\"" + l.key + "\"" +
               (current == l.href ? " aria-current=\"page\"" : "") + ">" + l.name + "</a>";
    nav += "</nav>";
    // The changed copy is made just for a read-only session; otherwise the body is referred to
    // directly, which spares copying a page that may be near a megabyte. The string is declared
    // outside the if so that the reference to it stays valid.
    std::string readOnlyBody;
    if (session.readOnly)
        readOnlyBody = "<p class=\"note\" id=\"read-only\">This book is read-only for the user that runs the server: it can be "
                       "read here, and the forms that would change it are off.</p>" + disablePostForms(body);
    const std::string &shownBody = session.readOnly ? readOnlyBody : body;
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           esc(title) + " - tulva</title>\n<link rel=\"stylesheet\" href=\"/static/app.css\">\n"
           "<script src=\"/static/app.js\" defer></script>\n</head>\n<body>\n" +
           nav + "\n<main>\n" + notice(session.flash) + shownBody + "\n</main>\n</body>\n</html>\n";
}

Reply errorPage(int status, const std::string &title, const std::string &message) {
    // A fresh session view is used, so a flash waiting in the real session is neither shown nor
    // cleared here and still appears on the next ordinary page.
    SessionView none;
    Reply r;
    r.status = status;
    r.body = layout(title, "<h1>" + esc(title) + "</h1><p class=\"error\">" + esc(message) + "</p><p><a href=\"/\">Back to the accounts</a></p>",
                    none, "");
    return r;
}

// ---- accounts ---------------------------------------------------------------------

namespace {

// The part of the accounts page that depends on the book alone. It holds no token and no flash,
// which is what lets accountsPage keep it and show it to every session.
std::string accountsBody(Book &book) {
    std::vector<ACCOUNT> accounts = loadAccounts(book);
    std::string body = "<h1>Accounts</h1>";
    if (accounts.empty()) return body + "<p>The book has no accounts yet (tulva add-account makes one).</p>";
    body += "<table class=\"accounts\"><thead><tr><th scope=\"col\">Holder</th><th scope=\"col\">Account</th>"
            "<th scope=\"col\">Type</th><th scope=\"col\" class=\"n\">Balance</th></tr></thead><tbody>";
    // As tulva accounts: a total closes each holder's run, and with more
    // than one holder the household's total closes the table.
    std::string current;
    int64_t total = 0, household = 0;
    std::size_t inRun = 0, holders = 0;
    // Writes the total row of the holder whose rows have just ended. It is called before each new
    // holder and once after the loop; the test on inRun keeps the first call, made before any
    // account was listed, from writing an empty total.
    auto closeRun = [&] {
        if (inRun > 0)
            body += "<tr class=\"total\" data-holder=\"" + esc(current) + "\"><th scope=\"row\" colspan=\"3\">" + esc(current) +
                    " total</th>" + amountCell(total) + "</tr>";
    };
    for (const ACCOUNT &a : accounts) {
        std::string h = textOf(a.Account_Holder);
        // Accounts of one holder must come one after the other for a single total. For holders A,
        // A, B a total for A is written when B is met and one for B after the loop. The test on
        // inRun starts the first run even if that holder's name is empty and so equals the initial
        // `current`.
        if (inRun == 0 || h != current) {
            closeRun();
            current = h;
            total = 0;
            inRun = 0;
            ++holders;
        }
        // Balances are turned into whole cents before they are added, so the totals are exact sums
        // of the figures shown and gather no rounding error.
        int64_t balance = amountToCents(a.Account_Balance);
        body += "<tr data-account=\"" + std::to_string(a.Record_Number) + "\"><td>" + esc(h) + "</td><td><a href=\"/account?id=" +
                std::to_string(a.Record_Number) + "\">" + esc(textOf(a.Account_Name)) + "</a></td><td>" +
                esc(accountTypeName(a.Account_Type)) + "</td>" +
                amountCell(balance) + "</tr>";
        total += balance;
        household += balance;
        ++inRun;
    }
    closeRun();
    // With a single holder this row would repeat the total just above it.
    if (holders > 1)
        body += "<tr class=\"total grand\"><th scope=\"row\" colspan=\"3\">All holders total</th>" + amountCell(household) + "</tr>";
    body += "</tbody></table>";
    // The chart's line from the net worth report by month, read in one pass
    // (the same months and sums as the report page's chart).
    BalanceOptions monthly;
    monthly.interval = Interval::Month;
    Report worth = streamNetworthReport(book, {}, monthly);
    ChartData chart;
    chart.periods = worth.periods;
    // The report's last row is the one drawn. Its cell 0 is not a period's figure, so period p is
    // found in cell p + 1; the checked at() throws if a row is shorter than the list of periods
    // instead of reading past its end.
    for (std::size_t p = 0; p < worth.periods.size(); ++p) chart.networth.push_back(worth.rows.back().cells.at(p + 1).number);
    body += "<style>" + std::string(reportPageStyle()) + "</style><section class=\"chart\">" + networthFigure(chart) +
            "</section>";
    return body;
}

}  // namespace

Reply accountsPage(Book &book, const Params &, SessionView &s) {
    // The span is opened before keptOr so that the counter and the accounts come from the same
    // state of the book. Without it, a change between the two reads could store new figures under
    // an old count.
    ReadSpan span;
    auto k = keptOr("accounts", [&] { return Kept{200, "", accountsBody(book), ""}; });
    return html("Accounts", k->body, s, "/");
}

// ---- register ---------------------------------------------------------------------

namespace {

// The register's page of rows with its pager: the note says what a search
// could not read.
Kept registerRows(Book &book, const Params &q, const ACCOUNT &account, const CategoryNames &names, bool filtering) {
    struct Row {
        ACC_INFO e;
        int64_t balance;
    };
    // Zero stands for no page asked for, and also for text that is not a page number. The cap of
    // 99999999 still leaves room for the multiplication by 50 where long has 64 bits.
    const long wanted = number(get(q, "page"), 1, 99999999, 0);
    long total = 0, page = 1;
    std::vector<Row> rows;
    std::string filterError;
    // The page asked for, else the latest (also for one past the end).
    auto pageOf = [&](long count) {
        // Rounds up, and counts an empty register as one page. With 120 entries there are 3 pages:
        // asking for 2 gives 2, while 0 or 9 gives 3. Opening a register without a page therefore
        // shows its newest entries.
        const long pages = std::max<long>(1, (count + kPageRows - 1) / kPageRows);
        return wanted >= 1 && wanted <= pages ? wanted : pages;
    };
    if (!filtering) {
        // The account's own entries, the page's window of them alone: its
        // cost follows the page, not the account. Each carries its stored
        // running balance.
        ULONG got = 0, count = 0;
        // A first call with no buffer and no rows wanted, just for the count, since the window
        // cannot be placed before the number of pages is known. TULVA_NO_ROW is an expected answer
        // here and not a failure.
        long rc = tulva_select_entries(account.Record_Number, 0, 0, 0, nullptr, &got, &count);
        if (rc != TULVA_NO_ROW && rc != TULVA_OK) check(rc, "cannot read the entries of " + book.where());
        total = static_cast<long>(count);
        page = pageOf(total);
        // The offset counts from 0. For page 3 of 120 entries first is 100 and want is min(50, 20)
        // = 20. An empty account gives want 0 and skips the second call, so no empty buffer is
        // passed.
        const long first = (page - 1) * kPageRows, want = std::min(kPageRows, total - first);
        if (want > 0) {
            std::vector<ACC_INFO> window(static_cast<std::size_t>(want));
            rc = tulva_select_entries(account.Record_Number, static_cast<ULONG>(first), static_cast<ULONG>(want), 0,
                                      window.data(), &got, nullptr);
            if (rc != TULVA_NO_ROW) check(rc, "cannot read the entries of " + book.where());
            // Goes up to `got`, the number of rows really filled, and not up to the size of the
            // window, whose remaining records would be zeroed ones.
            for (ULONG i = 0; i < got; ++i) rows.push_back({window[i], amountToCents(window[i].Balance)});
        }
    } else {
        // Only the rows of the page asked for are kept, and the latest ones
        // for when none is asked for or it is past the end.
        std::vector<Row> chosen;
        // The number of matches is known only after the whole pass, so two sets are gathered at
        // once: the rows that fall on the page asked for, and the last 50 met. Whichever turns out
        // to be needed is used, and memory stays at two pages however many entries match.
        std::deque<Row> latest;
        auto take = [&](const ACC_INFO &e, int64_t balance) {
            // `total` is the position of this row among the matches, counted from 0, and so must
            // be raised after the test. For page 2 the rows at positions 50 to 99 are taken.
            if (wanted && total >= (wanted - 1) * kPageRows && total < wanted * kPageRows) chosen.push_back({e, balance});
            latest.push_back({e, balance});
            if (static_cast<long>(latest.size()) > kPageRows) latest.pop_front();
            ++total;
        };
        try {
            Ledger ledger = loadLedger(book);
            FilterOptions fo = filterOptionsOf(q);
            // The account of the page replaces whatever the request says about accounts, and the
            // holder is dropped, so the search cannot leave this register. The account goes in as
            // its number, which stays the same when a name changes.
            fo.accounts = {std::to_string(account.Record_Number)};
            fo.holder.reset();
            Filter filter = resolveFilter(book, ledger, fo);
            std::string memo = lowered(get(q, "memo"));
            // The filter judges postings, while the register lists entries, so the results are
            // gathered by entry first: an entry is kept as soon as one of its postings passes.
            // Postings that belong to no entry carry kNoEntry and must be skipped, as that is no
            // index into the vector.
            std::vector<bool> kept(ledger.model.entries.size(), false);
            for (const Posting &p : ledger.postings)
                if (p.entry != kNoEntry && filtered(ledger, filter, p) == Reason::None) kept[p.entry] = true;
            for (const BookAccount &a : ledger.model.accounts) {
                if (a.rec.Record_Number != account.Record_Number) continue;
                for (std::size_t e : a.entries) {
                    const ACC_INFO &rec = ledger.model.entries[e].rec;
                    // The memo is matched here because the filter options have no place for it:
                    // part of the text is enough, and upper or lower case makes no difference
                    // since both sides are lowered.
                    if (!kept[e] || (!memo.empty() && lowered(textOf(rec.Memo)).find(memo) == std::string::npos)) continue;
                    // The balance is the ledger's running one after this entry, so a search that
                    // hides entries in between still shows the same balance as the plain register.
                    take(rec, ledger.balanceCents[e]);
                }
            }
        } catch (const Failure &f) {
            // A filter that cannot be read, such as a bad date, does not stop the page: the
            // register is shown with no rows, and the message goes back in the note.
            filterError = f.what();
        }
        page = pageOf(total);
        // Equal just when a page was asked for and exists; then `chosen` holds exactly its rows.
        // In the other cases pageOf has fallen back to the last page.
        if (page == wanted) {
            rows = std::move(chosen);
        } else {
            // The last page may be shorter than 50. With 120 matches page is 3 and onLast is 20,
            // so the last 20 of the 50 rows in `latest` are taken; taking all of them would repeat
            // 30 rows of page 2.
            const long onLast = total - (page - 1) * kPageRows;
            rows.assign(latest.end() - std::min<long>(onLast, static_cast<long>(latest.size())), latest.end());
        }
    }
    const long pages = std::max<long>(1, (total + kPageRows - 1) / kPageRows);
    // first counts from 0 and last is the number of the final row counted from 1, so the pager
    // writes first + 1. Page 3 of 120 entries reads 101 to 120, and an empty register reads 0 to
    // 0.
    const long first = (page - 1) * kPageRows, last = first + static_cast<long>(rows.size());

    std::string body;
    // The page number is left out of the keys since each link adds its own; keeping it would send
    // two. The filters are carried along so that paging stays within the same search.
    std::string base = "/account?" + query(q, {"id", "payee", "memo", "category", "min", "max", "from", "to"}, "");
    // A target outside the range, or the page already open, is written as plain text instead of a
    // link. The callers can thus pass page - 1 and page + 1 without testing for the ends.
    auto pageLink = [&](long p, const char *text, const char *rel) {
        if (p < 1 || p > pages || p == page) return std::string("<span>") + text + "</span>";
        return "<a" + attr("href", base + "&page=" + std::to_string(p)) + " rel=\"" + rel + "\">" + text + "</a>";
    };
    std::string pager = "<nav class=\"pager\" aria-label=\"pages\">" + pageLink(1, "first", "first") +
                        pageLink(page - 1, "earlier", "prev") + "<span>entries " + std::to_string(total ? first + 1 : 0) +
                        "&ndash;" + std::to_string(last) + " of " + std::to_string(total) + " (page " + std::to_string(page) +
                        " of " + std::to_string(pages) + ")</span>" + pageLink(page + 1, "later", "next") +
                        pageLink(pages, "latest", "last") + "</nav>";
    body += pager;
    // The order of these columns matters to the style sheet, which hides the fourth and fifth on
    // narrow screens, and the row for an empty register spans all 8.
    body += "<table class=\"register\"><thead><tr><th scope=\"col\">Date</th><th scope=\"col\" class=\"n\">#</th>"
            "<th scope=\"col\">Payee</th><th scope=\"col\">Category</th><th scope=\"col\">Memo</th>"
            "<th scope=\"col\" class=\"n\">Amount</th><th scope=\"col\" class=\"n\">Balance</th>"
            "<th scope=\"col\"><abbr title=\"cleared (*) or reconciled (X)\">C</abbr></th></tr></thead><tbody>";
    for (const Row &row : rows) {
        const ACC_INFO &e = row.e;
        std::string n = std::to_string(e.Record_Number);
        body += "<tr data-entry=\"" + n + "\"><td class=\"date\">" + esc(isoDate(e.Acc_Date)) + "</td><td class=\"n\"><a href=\"/entry?n=" +
                n + "\" title=\"edit entry " + n + "\">" + n + "</a></td><td>" + esc(textOf(e.Payee)) + "</td><td>" +
                esc(transferColumn(e, names)) + "</td><td>" + esc(textOf(e.Memo)) + "</td>" + amountCell(amountToCents(e.Amount)) +
                amountCell(row.balance) + "<td class=\"mark\">" + markText(clearMarkOf(e)) + "</td></tr>";
    }
    if (rows.empty()) body += "<tr><td colspan=\"8\">No entries" + std::string(filtering ? " that the search keeps" : "") + ".</td></tr>";
    body += "</tbody></table>" + pager;
    // The status and the note are kept along with the rows, so a refused search found in the cache
    // is answered as a refusal again. registerWith reads the note to choose its own status.
    return Kept{filterError.empty() ? 200 : 422, "", body, filterError};
}

// Shows the register, and shows it again when one of its two forms was refused. `form` and
// `errors` belong to one of them, and transferFailed says which; `failed` is a message that fits
// no single field and stands above the rows.
Reply registerWith(Book &book, const Params &q, SessionView &s, const Params &form, const Errors &errors,
                   const std::string &failed, bool transferFailed) {
    // One span for the account's balance and its rows: a change beside the
    // server between them would show a balance that is not the last row's.
    ReadSpan span;
    std::vector<ACCOUNT> accounts = loadAccounts(book);
    std::optional<ACCOUNT> found;
    // Anything but a whole number from 1 to 65535 becomes 0 and normally ends in the 404 below.
    // The id is matched against accounts already loaded, so an unknown one costs no further
    // reading.
    long wantedId = number(get(q, "id"), 1, 65535, 0);
    for (const ACCOUNT &a : accounts)
        if (a.Record_Number == wantedId) found = a;
    if (!found) return errorPage(404, "No such account", "The book has no account " + get(q, "id") + ".");
    const ACCOUNT account = *found;
    CategoryNames names(book);
    const std::string id = std::to_string(account.Record_Number);
    static const std::vector<std::string> kFilterKeys = {"payee", "memo", "category", "min", "max", "from", "to"};
    // Blank filter boxes, which a browser sends along too, do not count as a search. The page
    // number is not in this list either, so leafing through an unfiltered register stays on the
    // cheap path that reads one window.
    bool filtering = std::any_of(kFilterKeys.begin(), kFilterKeys.end(), [&](const std::string &k) { return given(q, k).has_value(); });

    std::string body = "<h1>" + esc(accountLabel(account)) + "</h1><p class=\"balance\">Balance <span class=\"n" +
                       std::string(account.Account_Balance < 0 ? " neg" : "") + "\" id=\"balance\">" +
                       money(amountToCents(account.Account_Balance)) + "</span></p>";
    body += categoryList(book);
    body += filterForm("/account", q, hidden("id", id), false);
    if (!failed.empty()) body += notice(failed, "error");
    // A search reads the whole book, so its page is kept against the
    // book's counter; the plain register reads only its page's window.
    auto rows = filtering ? keptOr(keyOf("register", q, {"id", "payee", "memo", "category", "min", "max", "from", "to", "page"}),
                                   [&] { return registerRows(book, q, account, names, true); })
                          : std::make_shared<const Kept>(registerRows(book, q, account, names, false));
    // The note comes from the rows themselves, whether just made or kept, and holds the reason why
    // a search could not be read.
    if (!rows->note.empty()) body += notice(rows->note, "error");
    body += rows->body;
    body += "<div class=\"forms\">";
    // Both forms use the same field names, so the refused values and errors go to the one that was
    // sent and the other starts empty. Passing them to both would show a mistake in a transfer
    // beside the new entry's fields as well.
    body += entryForm("/entry/add", "New entry in " + accountLabel(account), transferFailed ? Params{} : form,
                      transferFailed ? Errors{} : errors, s, hidden("account", id), true, "n");
    // A transfer needs a second account; with one alone its list of targets would be empty.
    if (accounts.size() > 1)
        body += transferForm(account, accounts, transferFailed ? form : Params{}, transferFailed ? errors : Errors{}, s);
    body += "</div>";
    // Status 422 marks a page that shows a refusal, be it of a field, of the whole change or of
    // the search. The body is a full register all the same, so the user can correct the form in
    // place.
    return html(accountLabel(account), body, s, "", errors.empty() && failed.empty() && rows->note.empty() ? 200 : 422);
}

}  // namespace

Reply registerPage(Book &book, const Params &q, SessionView &s) { return registerWith(book, q, s, {}, {}, "", false); }

// ---- entry changes ----------------------------------------------------------------

Reply addEntryAction(Book &book, const Params &f, SessionView &s) {
    // The register is addressed by id, while the form names the account in its own field, so a
    // refused entry is shown again on the register it was meant for.
    Params q{{"id", get(f, "account")}};
    Errors errors;
    {
        // The span covers the checks and ends with this block, before addEntry or registerWith
        // begins its own work on the book. The parsed values are thrown away, as addEntry receives
        // the texts and reads them itself.
        ReadSpan span;
        checkField(errors, "date", [&] { parseDate(get(f, "date")); });
        checkField(errors, "amount", [&] { parseCents(get(f, "amount")); });
        checkTexts(errors, book, f);
    }
    if (!errors.empty()) return registerWith(book, q, s, f, errors, "", false);
    AddOptions o;
    o.account = get(f, "account");
    o.date = get(f, "date");
    o.amount = get(f, "amount");
    o.texts = textsOf(f, false);
    o.splits = splitLines(get(f, "splits"));
    try {
        Captured out;
        addEntry(book, o);
        s.flash = out.text();
    } catch (const Failure &e) {
        // The core's message does not say which field it concerns. When split lines were given it
        // is shown beside their box, otherwise above the register; one of the two is always empty,
        // so it never appears twice.
        Errors splitError;
        if (!o.splits.empty()) splitError["splits"] = e.what();
        return registerWith(book, q, s, f, splitError, splitError.empty() ? e.what() : "", false);
    }
    return redirect("/account?id=" + get(f, "account"));
}

// The same steps as for a new entry: check the fields, store, then redirect. The final true in the
// calls to registerWith puts the values and errors back into the transfer form and not into the
// one for new entries.
Reply addTransferAction(Book &book, const Params &f, SessionView &s) {
    Params q{{"id", get(f, "from")}};
    Errors errors;
    {
        ReadSpan span;
        checkField(errors, "date", [&] { parseDate(get(f, "date")); });
        checkField(errors, "amount", [&] {
            // Thrown inside checkField, so it ends up beside the amount like an unreadable number
            // does. The sign is not used to give the direction, since the form already names both
            // sides: "-5" and "0" are refused and "5" leaves the `from` account.
            if (parseCents(get(f, "amount")) <= 0) throw Failure(kExitData, "a transfer's amount is above zero");
        });
        checkField(errors, "to", [&] { resolveAccount(book, get(f, "to")); });
        checkTexts(errors, book, f);
    }
    if (!errors.empty()) return registerWith(book, q, s, f, errors, "", true);
    TransferOptions o;
    o.from = get(f, "from");
    o.to = get(f, "to");
    o.date = get(f, "date");
    o.amount = get(f, "amount");
    o.texts = textsOf(f, false);
    try {
        Captured out;
        addTransfer(book, o);
        s.flash = out.text();
    } catch (const Failure &e) {
        // No field is marked here; the message stands above the rows. The errors are empty, but
        // the non-empty `failed` still gives the page status 422.
        return registerWith(book, q, s, f, {}, e.what(), true);
    }
    return redirect("/account?id=" + get(f, "from"));
}

namespace {

// The entry's page, both when first opened and after a refused change. `form` is null for a first
// look and otherwise points at the values sent. The span holds the entry, its split lines and the
// account list to one state of the book.
Reply entryWith(Book &book, const std::string &numberText, SessionView &s, const Params *form, const Errors &errors,
                const std::string &failed) {
    ReadSpan span;
    std::optional<ACC_INFO> e;
    try {
        // A Failure while reading the number or finding the entry leaves `e` empty, so a malformed
        // number and a missing entry get the same 404.
        e = findEntry(book, parseEntryNumber(numberText));
    } catch (const Failure &) {
    }
    if (!e) return errorPage(404, "No such entry", "The book has no entry " + numberText + ".");
    ACCOUNT account = resolveAccount(book, std::to_string(e->Account_Ref));
    CategoryNames names(book);
    // After a refusal the user's own values are shown, so nothing has to be typed again; otherwise
    // the stored ones are put under the names the form uses. The stored set has no "to", which
    // selects the first option of the list below.
    Params values = form ? *form
                         : Params{{"date", isoDate(e->Acc_Date)},
                                  {"amount", formatAmount(e->Amount)},
                                  {"payee", textOf(e->Payee)},
                                  {"memo", textOf(e->Memo)},
                                  {"check", textOf(e->Chk_Num)},
                                  {"category", names(e->Category)}};
    const std::string n = std::to_string(e->Record_Number);
    std::string body = "<h1>Entry " + n + " in <a href=\"/account?id=" + std::to_string(account.Record_Number) + "\">" +
                       esc(accountLabel(account)) + "</a></h1>";
    if (e->CrossNum != 0)
        body += "<p>A transfer with entry <a href=\"/entry?n=" + std::to_string(e->CrossNum) + "\">" +
                std::to_string(e->CrossNum) + "</a> in " + esc(textOf(e->CrossHolder) + ":" + textOf(e->CrossName)) +
                "; its other side follows every change.</p>";
    ULONG lines = 0;
    // The first call asks for the number of lines and the second fills a buffer of that size.
    // `lines` is used again further down: an entry with split lines is offered neither a transfer
    // nor the split box.
    if (tulva_select_splits(e->Record_Number, nullptr, 0, &lines) == TULVA_OK && lines > 0) {
        std::vector<SPLIT_INFO> split(lines);
        ULONG got = 0;
        if (tulva_select_splits(e->Record_Number, split.data(), lines, &got) == TULVA_OK) {
            body += "<table class=\"splits\"><caption>Split lines</caption><tbody>";
            for (ULONG i = 0; i < got; ++i)
                body += "<tr><td>" + esc(names(split[i].Category)) + "</td><td>" + esc(textOf(split[i].Memo)) + "</td>" +
                        amountCell(amountToCents(split[i].Amount)) + "</tr>";
            body += "</tbody></table>";
        }
    }
    body += notice(failed, "error") + categoryList(book);
    // What the entry's other side is: kept, another account, or none.
    std::vector<std::pair<std::string, std::string>> sides{{"", e->CrossNum ? "(keep the transfer)" : "(no transfer)"}};
    if (e->CrossNum) sides.emplace_back("-", "(none: two plain entries)");
    for (const ACCOUNT &a : loadAccounts(book))
        if (a.Record_Number != account.Record_Number && lines == 0)
            sides.emplace_back(std::to_string(a.Record_Number), "transfer with " + accountLabel(a));
    std::string side = selectField("to", "Other side", sides, get(values, "to"), errors.count("to") ? errors.at("to") : "");
    // The split box is offered just for an entry that is neither a transfer nor already split. The
    // number travels in a hidden field, since the address of the action does not carry it.
    body += entryForm("/entry/edit", "Change entry " + n, values, errors, s, hidden("n", n) + side,
                      e->CrossNum == 0 && lines == 0, "e");
    // The box is required in the browser, and deleteEntryAction tests its value again on arrival.
    // The text mentions the other side for a transfer, because deleting one half removes both.
    body += "<form method=\"post\" action=\"/entry/delete\" class=\"delete\"><fieldset><legend>Delete entry " + n +
            "</legend>" + csrfField(s) + hidden("n", n) +
            "<div class=\"field\"><label><input type=\"checkbox\" name=\"confirm\" value=\"yes\" required> Yes, delete it" +
            std::string(e->CrossNum != 0 ? " and the other side of the transfer" : "") +
            "</label></div><button type=\"submit\" class=\"danger\">Delete</button></fieldset></form>";
    return html("Entry " + n, body, s, "", errors.empty() && failed.empty() ? 200 : 422);
}

}  // namespace

Reply entryPage(Book &book, const Params &q, SessionView &s) { return entryWith(book, get(q, "n"), s, nullptr, {}, ""); }

// The stored entry is looked up before the change, both to answer 404 for an unknown number and to
// learn the account to return to. A missing entry is reported ahead of bad fields, as there would
// be no page to show them on.
Reply editEntryAction(Book &book, const Params &f, SessionView &s) {
    Errors errors;
    std::optional<ACC_INFO> stored;
    {
        ReadSpan span;
        checkField(errors, "date", [&] { parseDate(get(f, "date")); });
        checkField(errors, "amount", [&] { parseCents(get(f, "amount")); });
        checkTexts(errors, book, f);
        try {
            stored = findEntry(book, parseEntryNumber(get(f, "n")));
        } catch (const Failure &) {
        }
    }
    if (!stored) return errorPage(404, "No such entry", "The book has no entry " + get(f, "n") + ".");
    if (!errors.empty()) return entryWith(book, get(f, "n"), s, &f, errors, "");
    EditOptions o;
    o.number = get(f, "n");
    o.date = get(f, "date");
    o.amount = get(f, "amount");
    // With true here, a box the user emptied is passed on as an empty text instead of being taken
    // as not given, as it would be for a new entry.
    o.texts = textsOf(f, true);
    o.splits = splitLines(get(f, "splits"));
    // The three cases of the "Other side" list: "-" makes two plain entries of a transfer, a
    // number sets the other account, and an empty value sets neither option.
    if (get(f, "to") == "-")
        o.noTransfer = true;
    else if (!get(f, "to").empty())
        o.to = get(f, "to");
    try {
        Captured out;
        editEntry(book, o);
        s.flash = out.text();
    } catch (const Failure &e) {
        return entryWith(book, get(f, "n"), s, &f, {}, e.what());
    }
    return redirect("/account?id=" + std::to_string(stored->Account_Ref));
}

// The account has to be read before the deletion: afterwards the entry is gone and could no longer
// say which register to return to.
Reply deleteEntryAction(Book &book, const Params &f, SessionView &s) {
    std::optional<ACC_INFO> stored;
    {
        ReadSpan span;
        try {
            stored = findEntry(book, parseEntryNumber(get(f, "n")));
        } catch (const Failure &) {
        }
    }
    if (!stored) return errorPage(404, "No such entry", "The book has no entry " + get(f, "n") + ".");
    // Tested here as well because the `required` mark on the box acts in the browser alone. The
    // entry's page comes back with the message and nothing has been deleted.
    if (get(f, "confirm") != "yes") return entryWith(book, get(f, "n"), s, nullptr, {}, "Tick the box to say it is to be deleted.");
    try {
        Captured out;
        deleteEntry(book, {get(f, "n")});
        s.flash = out.text();
    } catch (const Failure &e) {
        return entryWith(book, get(f, "n"), s, nullptr, {}, e.what());
    }
    return redirect("/account?id=" + std::to_string(stored->Account_Ref));
}

// ---- import -----------------------------------------------------------------------

namespace {

// The format, account and date order chosen earlier are selected again when a file was refused.
// The file itself has to be picked anew, since browsers do not let a page fill in a file input.
std::string importForm(Book &book, const Upload &u, const SessionView &s) {
    std::vector<ACCOUNT> accounts;
    {
        ReadSpan span;
        accounts = loadAccounts(book);
    }
    std::vector<std::pair<std::string, std::string>> to;
    to.emplace_back("", "(as the file names them)");
    // The label is both the value and the text here, unlike the other account lists, which send
    // the number: the import takes the account by this label. The empty first option leaves the
    // choice to the file.
    for (const ACCOUNT &a : accounts) to.emplace_back(accountLabel(a), accountLabel(a));
    return "<form method=\"post\" action=\"/import/preview\" enctype=\"multipart/form-data\" class=\"entry\"><fieldset>"
           "<legend>A QIF or CSV file</legend>" +
           csrfField(s) +
           "<div class=\"field\"><label for=\"f-file\">File</label><input type=\"file\" id=\"f-file\" name=\"file\" "
           "accesskey=\"u\" required accept=\".qif,.csv,.txt\"><small>at most 4 MiB</small></div>" +
           selectField("format", "Format", {{"qif", "QIF"}, {"csv", "CSV"}}, u.format.empty() ? "qif" : u.format) +
           selectField("account", "Into account", to, u.account) +
           selectField("order", "Numeric dates", {{"", "as the format reads them"}, {"mdy", "month/day/year"}, {"dmy", "day/month/year"}, {"ymd", "year/month/day"}},
                       u.order) +
           "<button type=\"submit\">Preview</button></fieldset></form>";
}

// The upload as a file of its own (outside the book), read as the import reads files.
class UploadFile {
public:
    explicit UploadFile(const std::string &content) {
        // An array and not a pointer to a literal, because mkstemp writes the final name over the
        // six X's. It also creates and opens the file, so no other process can take the name in
        // between.
        char name[] = "/tmp/tulva-upload-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) throw Failure(kExitData, "cannot keep the upload for reading");
        path_ = name;
        std::size_t done = 0;
        // write may take fewer bytes than it was given, so the loop goes on from `done` until all
        // are stored. An empty upload skips the loop and leaves an empty file for the parser to
        // judge.
        while (done < content.size()) {
            ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) {
                ::close(fd);
                throw Failure(kExitData, "cannot keep the upload for reading");
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    // Copying is off because each object removes its file when it ends: a copy would delete the
    // file while the other still needs it.
    UploadFile(const UploadFile &) = delete;
    UploadFile &operator=(const UploadFile &) = delete;
    ~UploadFile() { ::unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs the import as the command does; what it says comes back.
std::string runImport(Book &book, const Upload &u, bool dryRun) {
    // The object lives to the end of the function, so the file is there while it is parsed and is
    // removed on return and also when the parser or the import throws. The name the user knows is
    // passed on separately, so messages need not show the temporary path.
    UploadFile file(u.content);
    ImportArgs args;
    args.format = u.format;
    args.file = u.name;
    args.account = u.account;
    args.dryRun = dryRun;
    // Without a choice orderGiven keeps its default, which lets the reader go by its format. Any
    // value other than "dmy" and "ymd" is taken as month first.
    if (!u.order.empty()) {
        args.orderGiven = true;
        args.order = u.order == "dmy" ? DateOrder::DMY : u.order == "ymd" ? DateOrder::YMD : DateOrder::MDY;
    }
    ImportFile parsed;
    if (u.format == "csv") {
        CsvOptions o;
        // CSV falls back to year first when no order was chosen, while QIF uses whatever
        // ImportArgs starts with. orderGiven goes along too, so the reader can tell a chosen order
        // from the fallback.
        o.order = args.orderGiven ? args.order : DateOrder::YMD;
        o.orderGiven = args.orderGiven;
        // Choosing an account on the form tells the CSV reader that the rows all belong to one
        // account.
        o.oneAccount = !args.account.empty();
        parsed = parseCsv(file.path(), u.name, o);
    } else {
        QifOptions o;
        o.order = args.order;
        parsed = parseQif(file.path(), u.name, o);
    }
    // Started after the parsing, so it gathers what importFile says. The text must be taken while
    // the object still exists, hence the return from inside its scope.
    Captured out;
    importFile(book, parsed, args, ImportRules{});
    return out.text();
}

}  // namespace

Reply importPage(Book &book, const Params &, SessionView &s) {
    return html("Import", "<h1>Import</h1><p>The file is read first and nothing stored: the preview says what would be added, "
                          "skipped and linked. Storing it then adds it all as one change, which <code>tulva import --undo</code> "
                          "takes back.</p>" + importForm(book, {}, s),
                s, "/import");
}

// Runs the import dry, so the text shown is what the storing run would say of the same file. The
// page hands on just the upload's id, not its content; importStore then gets the upload and parses
// it afresh.
Reply importPreview(Book &book, const Upload &u, const std::string &id, SessionView &s) {
    std::string said;
    try {
        said = runImport(book, u, true);
    } catch (const Failure &f) {
        return html("Import", "<h1>Import</h1>" + notice(f.what(), "error") + importForm(book, u, s), s, "/import", 422);
    }
    std::string body = "<h1>Import: preview of " + esc(u.name) + "</h1>" + notice(said, "preview") +
                       "<form method=\"post\" action=\"/import/store\">" + csrfField(s) + hidden("upload", id) +
                       "<button type=\"submit\" accesskey=\"s\">Store it</button> <a href=\"/import\">Another file</a></form>";
    return html("Import preview", body, s, "/import");
}

// The same run as the preview with dryRun off. It reads the book as it is now, so its account of
// what was added or skipped can differ from the preview if the book changed in between. A refusal
// brings the upload form back with the earlier choices.
Reply importStore(Book &book, const Upload &u, SessionView &s) {
    std::string said;
    try {
        said = runImport(book, u, false);
    } catch (const Failure &f) {
        return html("Import", "<h1>Import of " + esc(u.name) + "</h1>" + notice(f.what(), "error") + importForm(book, u, s), s,
                    "/import", 422);
    }
    return html("Imported", "<h1>Imported " + esc(u.name) + "</h1>" + notice(said, "done") + "<p><a href=\"/\">The accounts</a></p>",
                s, "/import");
}

// ---- reports ----------------------------------------------------------------------

namespace {

// What the page needs beyond the report itself: the charts and the page parts are computed from
// the same ledger, filter and interval, so these are handed back together instead of being read a
// second time.
struct Built {
    Report report;
    std::optional<Ledger> ledger;
    Filter filter;
    Interval interval = Interval::None;
};

Built buildReport(Book &book, const Params &q) {
    Built b;
    std::string kind = get(q, "kind");
    if (kind.empty()) kind = "spending";
    std::string per = get(q, "interval");
    // An empty or unknown interval means one column for the whole span.
    b.interval = per == "month" ? Interval::Month : per == "quarter" ? Interval::Quarter : per == "year" ? Interval::Year : Interval::None;
    // The ledger must be loaded before the filter is resolved, since resolveFilter takes it. A
    // filter that cannot be read throws from there, before any report is computed.
    b.ledger = loadLedger(book);
    b.filter = resolveFilter(book, *b.ledger, filterOptionsOf(q));
    if (kind == "spending" || kind == "income") {
        CategoryOptions c;
        c.side = kind == "income" ? Side::Income : Side::Spending;
        c.interval = b.interval;
        b.report = categoryReport(*b.ledger, b.filter, c);
    } else if (kind == "networth") {
        BalanceOptions o;
        o.interval = b.interval;
        b.report = networthReport(*b.ledger, b.filter, o);
    } else if (kind == "cashflow") {
        b.report = cashflowReport(*b.ledger, b.filter, b.interval);
    } else {
        // Reached for a kind typed into the address; reportsPage shows the message on the page,
        // and for a download it goes up to the caller.
        throw Failure(kExitUsage, "there is no report '" + kind + "' (spending, income, networth, cashflow)");
    }
    return b;
}

// The same report read in one pass over the book, for a download, which
// needs no charts.
Report streamedReport(Book &book, const Params &q) {
    std::string kind = get(q, "kind");
    if (kind.empty()) kind = "spending";
    std::string per = get(q, "interval");
    Interval interval = per == "month" ? Interval::Month : per == "quarter" ? Interval::Quarter : per == "year" ? Interval::Year : Interval::None;
    FilterOptions filter = filterOptionsOf(q);
    if (kind == "spending" || kind == "income") {
        CategoryOptions c;
        c.side = kind == "income" ? Side::Income : Side::Spending;
        c.interval = interval;
        // The one-pass reader may answer that it cannot make this report. Control then falls
        // through to the end, where buildReport makes it from the full ledger, slower but from the
        // same options.
        if (std::optional<Report> r = streamCategoryReport(book, filter, c)) return *r;
    } else if (kind == "networth") {
        BalanceOptions o;
        o.interval = interval;
        return streamNetworthReport(book, filter, o);
    } else if (kind == "cashflow") {
        return streamCashflowReport(book, filter, interval);
    }
    // Two cases end here: a category report the one-pass reader declined, and an unknown kind, for
    // which buildReport throws the message that lists the known ones.
    return buildReport(book, q).report;
}

// Used for the tabs' links, the download links and the keys of kept results. A new value read by
// buildReport or filterOptionsOf has to be added, or links would lose it and a kept report made
// with another value would be shown.
const std::vector<std::string> kReportKeys = {"kind", "interval", "from", "to", "account", "holder", "category", "payee", "min", "max"};

}  // namespace

Reply reportsPage(Book &book, const Params &q, SessionView &s) {
    ReadSpan span;
    std::string kind = get(q, "kind").empty() ? "spending" : get(q, "kind");
    std::string tabs = "<nav class=\"tabs\" aria-label=\"reports\">";
    // The links keep the interval and the filters, so switching between reports shows the same
    // selection. The old kind is erased first because emplace does not replace a value that is
    // already there.
    for (const char *k : {"spending", "income", "networth", "cashflow"}) {
        Params other = q;
        other.erase("kind");
        other.emplace("kind", k);
        tabs += "<a" + attr("href", "/reports?" + query(other, kReportKeys, "")) + (kind == k ? " aria-current=\"page\"" : "") + ">" +
                (std::string(k) == "networth" ? "net worth" : std::string(k) == "cashflow" ? "cash flow" : k) + "</a>";
    }
    tabs += "</nav>";
    // The kind goes along as a hidden field, otherwise a search from any tab would fall back to
    // spending.
    std::string form = filterForm("/reports", q,
                                  hidden("kind", kind) + selectField("interval", "By", {{"", "the whole span"}, {"month", "month"}, {"quarter", "quarter"}, {"year", "year"}},
                                                                     get(q, "interval")),
                                  true);
    // The tabs and the form are kept inside the body too. That works because they depend on
    // nothing but values in the key, and the form is a GET form without a session's token.
    auto k = keptOr(keyOf("reports", q, kReportKeys), [&] {
        std::string body;
        try {
            Built b = buildReport(book, q);
            std::optional<std::pair<CivilDate, CivilDate>> spanOf;
            // With an interval, the charts are given the first day of the first period and the
            // last day of the last one, so they cover the same span as the table. Without an
            // interval, or with no periods, the charts find their own span.
            if (b.interval != Interval::None && !b.report.periods.empty())
                spanOf = std::make_pair(b.report.periods.front().first, b.report.periods.back().last);
            ReportPageParts parts = reportPageParts(b.report, *b.ledger, b.filter, b.interval, chartData(*b.ledger, b.filter, b.interval, spanOf));
            std::string downloads = "<p class=\"downloads\">Download: <a" + attr("href", "/reports/download?" + query(q, kReportKeys, "format=csv")) +
                                    " accesskey=\"d\">CSV</a> <a" + attr("href", "/reports/download?" + query(q, kReportKeys, "format=json")) + ">JSON</a></p>";
            body = "<style>" + parts.style + "</style>" + tabs + categoryList(book) + form + downloads + "<div class=\"report\">" + parts.body + "</div>";
        } catch (const Failure &f) {
            body = tabs + categoryList(book) + form + notice(f.what(), "error");
            // A refusal is kept like a result, with its status, since the same request against the
            // same book would be refused again. The tabs and the form stay on the page so the
            // filter can be corrected.
            return Kept{422, "", body, ""};
        }
        return Kept{200, "", body, ""};
    });
    return html("Reports", k->body, s, "/reports", k->status);
}

Reply reportDownload(Book &book, const Params &q) {
    ReadSpan span;
    std::vector<std::string> keys = kReportKeys;
    // The format is added to a copy of the list, as CSV and JSON of one report are different
    // results and need different keys.
    keys.push_back("format");
    // A report the filters refuse is thrown, not kept: the server tells it.
    auto k = keptOr(keyOf("download", q, keys), [&] {
        // The fields of Kept are used in their own way here: title holds the file name and note
        // the content type, and both are unpacked into the reply below. Any format other than
        // "json" gives CSV.
        Report report = streamedReport(book, q);
        std::string kind = report.kind.empty() ? "report" : report.kind;
        if (get(q, "format") == "json") return Kept{200, kind + ".json", reportJson(report), "application/json"};
        return Kept{200, kind + ".csv", reportCsv(report), "text/csv; charset=utf-8"};
    });
    Reply r;
    r.body = k->body;
    r.type = k->note;
    r.download = k->title;
    return r;
}

// ---- check and repair -------------------------------------------------------------

namespace {

// Filled by collectFinding through the context pointer. `shown` counts the calls and limits the
// rows, while the two other counters take in findings that are not listed.
struct Findings {
    std::string rows;
    unsigned long long mendable = 0, person = 0, shown = 0;
};

// Called by the check for each finding. A finding marked TULVA_UNLISTED stands for many: its
// record field holds how many, so one with 3000 there adds 3000 to its counter but gives a single
// row. Returning 0 lets the check go on.
long collectFinding(const TULVA_FINDING *f, void *context) {
    Findings &out = *static_cast<Findings *>(context);
    const unsigned long long n = f->lEntry == TULVA_UNLISTED ? f->ulRecord : 1;
    (f->lMend == TULVA_MEND_REPAIR ? out.mendable : out.person) += n;
    // The counters have been raised already, so the totals stay right after the limit. The value
    // before the increment is compared, so calls 0 to 499 give rows and the 501st is the first to
    // give none.
    if (out.shown++ >= 500) return 0;  // counted, not listed: a damaged index can give millions
    std::string where = f->szFile;
    // Each part is added just when the finding has it, as in "FILE entry 12 position 3 record 40".
    // For an unlisted finding the record field is a count and must not be printed as a record
    // number, nor are there expected and found values to show.
    if (f->lEntry >= 0) where += " entry " + std::to_string(f->lEntry);
    if (f->ulPosition != TULVA_NO_POSITION) where += " position " + std::to_string(f->ulPosition);
    if (f->ulRecord != 0 && f->lEntry != TULVA_UNLISTED) where += " record " + std::to_string(f->ulRecord);
    out.rows += "<tr><td>" + esc(tulva_finding_kind_name(f->lKind)) + "</td><td>" +
                (f->lMend == TULVA_MEND_REPAIR ? "the repair mends it" : "needs a person") + "</td><td>" + esc(where) + "</td><td>" +
                esc(f->szText) + (f->lEntry == TULVA_UNLISTED ? "" : " (expected " + esc(f->szExpected) + ", found " + esc(f->szFound) + ")") +
                "</td></tr>";
    return 0;
}

}  // namespace

Reply checkPage(Book &book, const Params &, SessionView &s) {
    // The check's result is kept against the book's counter: a book that
    // has not changed has the same findings.
    std::shared_ptr<const Kept> k;
    {
        ReadSpan span;
        // Goes through the whole book, so a kept result saves much on a second look. The key has
        // no request values because the page takes none.
        k = keptOr("check", [&] {
            Findings found;
            ULONG total = 0;
            check(tulva_check(collectFinding, &found, &total), "cannot check the book");
            std::string body = "<h1>Check</h1>";
            if (total == 0) return Kept{200, "", body + "<p id=\"healthy\">" + esc(book.where()) + " is healthy: nothing found.</p>", ""};
            body += "<p>" + std::to_string(total) + " finding" + (total == 1 ? "" : "s") + ": " + std::to_string(found.mendable) +
                    " the repair can mend, " + std::to_string(found.person) + " for a person.</p>";
            body += "<table class=\"findings\"><thead><tr><th scope=\"col\">Finding</th><th scope=\"col\">Who mends it</th><th scope=\"col\">Where</th><th scope=\"col\">What</th></tr></thead><tbody>" +
                    found.rows + "</tbody></table>";
            // The note serves as a flag: it is set when the repair could mend at least one
            // finding, and decides below whether the repair form is offered.
            return Kept{200, "", body, found.mendable ? "mendable" : ""};
        });
    }
    // A copy, because the kept body is shared and const. The form is added after the cache since
    // it holds this session's token; kept inside, it would reach other sessions with the wrong
    // one.
    std::string body = k->body;
    if (!k->note.empty())
        body += "<form method=\"post\" action=\"/repair\" class=\"entry\"><fieldset><legend>Repair</legend>" + csrfField(s) +
                "<p>The book is copied beside itself first (KORVEL-backup-DATE-TIME); then what can be recomputed is "
                "mended, and the book checked again.</p><div class=\"field\"><label><input type=\"checkbox\" name=\"confirm\" "
                "value=\"yes\" required> Yes, copy the book and repair it</label></div><button type=\"submit\" class=\"danger\">"
                "Repair</button></fieldset></form>";
    return html("Check", body, s, "/check");
}

namespace {

long collectChange(const TULVA_FINDING *f, void *context) {
    std::string &out = *static_cast<std::string *>(context);
    // The size is tested before a line is added, so the text can pass the limit by one line at
    // most. Lines beyond it are dropped, while the number of changes stays right because it comes
    // from tulva_repair.
    if (out.size() < 200000)
        out += std::string("mended ") + tulva_finding_kind_name(f->lKind) + ": " + f->szText + "\n";
    return 0;
}

}  // namespace

Reply repairAction(Book &book, const Params &f, SessionView &s) {
    // Without the tick nothing is touched and the findings are shown again.
    if (get(f, "confirm") != "yes") return checkPage(book, {}, s);
    std::string said;
    try {
        // The copy comes first and any Failure from it jumps past the repair, so the book is not
        // changed unless a copy was made.
        std::string copy = backUpBook();
        said = "copied the book to " + copy + "\n";
        std::string changes;
        ULONG count = 0;
        long rc = tulva_repair(collectChange, &changes, &count);
        if (rc != TULVA_OK) throw Failure(kExitData, "cannot store the repair: " + describeCode(rc) + "; the book is as it was");
        said += changes + std::to_string(count) + " change" + (count == 1 ? "" : "s") + " stored\n";
    } catch (const Failure &e) {
        // Added to what was said so far: when the copy worked and the repair did not, the user
        // still reads where the copy lies. The message goes through the flash in either case, and
        // the redirect leads to a fresh check.
        said += e.what();
    }
    s.flash = said;
    return redirect("/check");
}

// ---- schedules --------------------------------------------------------------------

namespace {

// Draws the list and two forms. `f` holds the values of whichever form was sent, so their fields
// must not share a name with different meanings: "until" belongs to posting and "until_last" to
// the new schedule.
Reply schedulesWith(Book &book, const Params &f, SessionView &s, const Errors &errors, const std::string &failed) {
    ReadSpan span;
    std::vector<StoredSchedule> all = loadSchedules(book);
    std::vector<ACCOUNT> accounts = loadAccounts(book);
    CategoryNames names(book);
    // An account's label by its number, taken from the list already loaded. A number that matches
    // no account is shown as it is, so the row is still listed.
    auto label = [&](ULONG number) {
        for (const ACCOUNT &a : accounts)
            if (a.Record_Number == number) return accountLabel(a);
        return std::to_string(number);
    };
    std::string body = "<h1>Schedules</h1>" + notice(failed, "error");
    if (all.empty()) {
        body += "<p>The book has no schedules yet.</p>";
    } else {
        // The columns of tulva schedule list.
        body += "<table class=\"schedules\"><thead><tr><th scope=\"col\" class=\"n\">#</th><th scope=\"col\">Account</th>"
                "<th scope=\"col\" class=\"n\">Amount</th><th scope=\"col\">Payee</th><th scope=\"col\">Category</th>"
                "<th scope=\"col\">Every</th><th scope=\"col\">Next</th><th scope=\"col\">Until</th><th scope=\"col\">Loan</th>"
                "</tr></thead><tbody>";
        for (const StoredSchedule &x : all) {
            // The category column shows the target account in brackets for a transfer and the
            // category otherwise. A loan replaces either just below with two categories, the
            // second of which is read from the entry's Address field.
            std::string what = x.schedule.Transfer_Ref ? "[" + label(x.schedule.Transfer_Ref) + "]" : names(x.entry.Category);
            std::string loan;
            bool done = false;
            if (x.isLoan()) {
                LoanTerms t = x.loanTerms();
                what = names(x.entry.Category) + " / " + names(x.entry.Address);
                loan = std::to_string(x.entry.AmortNumPaid) + " of " + std::to_string(t.payments()) + " paid, " +
                       money(amountToCents(x.entry.AmortBal)) + " owed";
                // A loan is finished when its payments made reach the number its terms give, and
                // then has no next date: 360 of 360 paid shows "-".
                done = x.entry.AmortNumPaid >= t.payments();
            }
            // The next date is also replaced by "-" when it lies after the last date: until
            // 2025-06-30 with next 2025-07-01 means nothing is left to post.
            body += "<tr data-schedule=\"" + std::to_string(x.entry.Record_Number) + "\"><td class=\"n\">" +
                    std::to_string(x.entry.Record_Number) + "</td><td>" + esc(label(x.schedule.Account_Ref)) + "</td>" +
                    amountCell(amountToCents(x.entry.Amount)) + "<td>" + esc(textOf(x.entry.Payee)) + "</td><td>" + esc(what) +
                    "</td><td>" + esc(howOften(x.recurrence, x.schedule.Every)) + "</td><td class=\"date\">" +
                    (done || (x.until && *x.until < x.next) ? "-" : esc(isoDate(x.next))) + "</td><td class=\"date\">" +
                    (x.until ? esc(isoDate(*x.until)) : "") + "</td><td>" + esc(loan) + "</td></tr>";
        }
        body += "</tbody></table>";
    }
    auto err = [&](const char *name) { return errors.count(name) ? errors.at(name) : std::string(); };
    body += "<div class=\"forms\">";
    body += "<form method=\"post\" action=\"/schedule/post\" class=\"entry\"><fieldset><legend>Post what is due</legend>" +
            csrfField(s) +
            field(mk("until", "Up to", get(f, "until").empty() ? isoDay(today()) : get(f, "until"), err("until"), "text",
                     "every entry due on or before this day is entered, once")) +
            "<button type=\"submit\">Post</button></fieldset></form>";
    // The first list names the account the schedule belongs to, the second its other side. Only
    // the second has an empty choice, which makes a plain entry and comes first as the default.
    std::vector<std::pair<std::string, std::string>> from, to{{"", "(none: an entry)"}};
    for (const ACCOUNT &a : accounts) {
        from.emplace_back(std::to_string(a.Record_Number), accountLabel(a));
        to.emplace_back(std::to_string(a.Record_Number), "transfer with " + accountLabel(a));
    }
    std::string add = "<form method=\"post\" action=\"/schedule/add\" class=\"entry\"><fieldset><legend>New schedule</legend>" +
                      csrfField(s) + selectField("account", "Account", from, get(f, "account"), err("account")) +
                      field(mk("amount", "Amount", get(f, "amount"), err("amount"), "text", "-12.50: negative for money out", "", true)) +
                      field(mk("payee", "Payee", get(f, "payee"), err("payee"), "text", "", "", true)) +
                      field(mk("category", "Category", get(f, "category"), err("category"), "text", "", "", false, "categories")) +
                      field(mk("memo", "Memo", get(f, "memo"), err("memo"))) +
                      selectField("to", "Other side", to, get(f, "to"), err("to")) +
                      selectField("often", "How often", {{"monthly", "monthly"}, {"weekly", "weekly"}, {"yearly", "yearly"}},
                                  get(f, "often")) +
                      field(mk("every", "Every", get(f, "every").empty() ? "1" : get(f, "every"), err("every"), "text",
                               "every N weeks, months or years")) +
                      field(mk("from", "First date", get(f, "from"), err("from"), "text", "", "", true)) +
                      field(mk("until", "Last date", get(f, "until_last"), err("until_last"), "text", "none: no end")) +
                      "<p><small>A loan's payments are added by <code>tulva schedule add --loan</code>.</small></p>"
                      "<button type=\"submit\">Add</button></fieldset></form>";
    // The last date's field is sent under a name of its own (the post's is "until").
    std::string renamed = withIds(add, "a-");
    // The text searched for is 12 characters long, closing quote included. The new name has
    // "_last" before that quote and no longer matches, so looking again from the same place ends
    // the loop.
    for (std::size_t at = renamed.find("name=\"until\""); at != std::string::npos; at = renamed.find("name=\"until\"", at))
        renamed.replace(at, 12, "name=\"until_last\"");
    body += renamed + "</div>" + categoryList(book);
    return html("Schedules", body, s, "/schedules", errors.empty() && failed.empty() ? 200 : 422);
}

}  // namespace

Reply schedulesPage(Book &book, const Params &q, SessionView &s) { return schedulesWith(book, q, s, {}, ""); }

Reply addScheduleAction(Book &book, const Params &f, SessionView &s) {
    Errors errors;
    ScheduleAddOptions o;
    {
        ReadSpan span;
        // The account is resolved to its number here, and that number is what the core gets later,
        // so the schedule is made for the very account that was checked.
        checkField(errors, "account", [&] { o.account = std::to_string(resolveAccount(book, get(f, "account")).Record_Number); });
        checkField(errors, "amount", [&] {
            if (parseCents(get(f, "amount")) == 0) throw Failure(kExitData, "a schedule's amount must not be zero");
        });
        checkField(errors, "from", [&] { parseDate(get(f, "from")); });
        if (given(f, "until_last")) checkField(errors, "until_last", [&] { parseDate(get(f, "until_last")); });
        checkField(errors, "every", [&] {
            // Zero can serve as the sign of a refusal because the allowed range starts at 1: "0",
            // "100" and "two" all end here.
            if (number(trimmed(get(f, "every")), 1, 99, 0) == 0) throw Failure(kExitData, "every 1 to 99 periods");
        });
        checkTexts(errors, book, f);
        // Set after checkTexts, so for a blank payee this message is the one that stands. An entry
        // may go without a payee, a schedule may not.
        if (trimmed(get(f, "payee")).empty()) errors["payee"] = "a schedule names its payee";
    }
    if (!errors.empty()) return schedulesWith(book, f, s, errors, "");
    o.amount = get(f, "amount");
    o.payee = trimmed(get(f, "payee"));
    o.from = get(f, "from");
    o.memo = given(f, "memo");
    o.category = given(f, "category");
    o.to = given(f, "to");
    o.until = given(f, "until_last");
    o.weekly = get(f, "often") == "weekly";
    o.yearly = get(f, "often") == "yearly";
    // Monthly is whatever is neither weekly nor yearly, so exactly one of the three is set even if
    // the request names no period.
    o.monthly = !o.weekly && !o.yearly;
    o.every = static_cast<int>(number(trimmed(get(f, "every")), 1, 99, 1));
    try {
        Captured out;
        addScheduleAs(book, o);
        s.flash = out.text();
    } catch (const Failure &e) {
        return schedulesWith(book, f, s, {}, e.what());
    }
    return redirect("/schedules");
}

Reply postSchedulesAction(Book &book, const Params &f, SessionView &s) {
    Errors errors;
    // Needs no span, as reading a date does not touch the book.
    checkField(errors, "until", [&] { parseDate(get(f, "until")); });
    if (!errors.empty()) return schedulesWith(book, f, s, errors, "");
    try {
        Captured out;
        // The date is read a second time, now for its value. A Failure while posting brings the
        // page back with the day that was typed, and status 422.
        postDueSchedules(book, civil(parseDate(get(f, "until"))));
        s.flash = out.text();
    } catch (const Failure &e) {
        return schedulesWith(book, f, s, {}, e.what());
    }
    return redirect("/schedules");
}

}  // namespace tulvacli::web
