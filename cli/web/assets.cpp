// The style sheet and the script of tulva serve, served as files of the
// program: the pages carry no inline script, and nothing comes from elsewhere.
#include "pages.h"

namespace tulvacli::web {

// Two string constants hold the look of the pages and their small keyboard help. The style sheet
// names its colours once as properties on :root, and the dark scheme overrides those properties
// alone, so a new coloured rule should use them to follow both schemes. Rules and script find
// their elements by the classes, roles and aria attributes that pages.cpp writes, so a name
// changed there must change here too. On screens up to 640px the register hides its fourth and
// fifth columns, Category and Memo, by position: moving a column in registerRows means changing
// those numbers.
const char *const kAppCss = R"css(:root{color-scheme:light dark;--fg:#1f2328;--muted:#59636e;--bg:#fff;--panel:#f6f8fa;--line:#d0d7de;--neg:#b3261e;--link:#0b57d0;--ok:#1a7f37;--bad:#b3261e}
@media (prefers-color-scheme:dark){:root{--fg:#e6e8ea;--muted:#a4adb6;--bg:#15181c;--panel:#1c2026;--line:#3b424b;--neg:#ff8a80;--link:#8ab4f8;--ok:#4cc26f;--bad:#ff8a80}}
*{box-sizing:border-box}
html body{margin:0;font:15px/1.45 system-ui,sans-serif;color:var(--fg);background:var(--bg);max-width:none;padding:0}
td.date{white-space:nowrap}
.visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
a{color:var(--link)}
nav[aria-label=main]{display:flex;flex-wrap:wrap;gap:4px 16px;align-items:center;padding:10px 20px;background:var(--panel);border-bottom:1px solid var(--line)}
nav[aria-label=main] a{text-decoration:none;font-weight:600;padding:4px 2px}
nav[aria-label=main] a[aria-current=page]{border-bottom:3px solid var(--link)}
nav .brand{font-size:18px;margin-right:12px;color:var(--fg)}
main{padding:12px 20px 40px;max-width:1320px;margin:0 auto}
main h1{font-size:21px}
h1{font-size:21px;margin:10px 0 12px}
table{border-collapse:collapse;width:100%;font-size:14px;margin:8px 0}
th,td{padding:4px 8px;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
thead th{background:var(--panel)}
td{overflow-wrap:anywhere}
.n{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
.neg{color:var(--neg);font-weight:600}
tr.total th,tr.total td{font-weight:700;border-top:2px solid var(--fg)}
.balance{font-size:17px}.balance .n{font-weight:700}
pre{white-space:pre-wrap;overflow-wrap:anywhere;padding:8px 12px;border-left:4px solid var(--ok);background:var(--panel);font-size:13px}
pre.error{border-color:var(--bad)}pre.preview{border-color:var(--link)}
.error{color:var(--bad)}
form.entry,form.delete,form.filters{margin:12px 0}
fieldset{border:1px solid var(--line);padding:10px 14px;margin:0}
legend{font-weight:600}
.forms{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:16px}
.field{display:flex;flex-direction:column;margin:6px 0}
.field label{font-weight:600;font-size:13px}
.field small{color:var(--muted);font-size:12px}
.field.bad input,.field.bad textarea,.field.bad select{border-color:var(--bad);outline:1px solid var(--bad)}
.field strong.error{font-size:13px}
input,select,textarea,button{font:inherit;color:inherit;background:var(--bg);border:1px solid var(--line);border-radius:4px;padding:5px 7px}
button{background:var(--link);color:#fff;border:none;padding:7px 16px;font-weight:600;cursor:pointer;margin-top:6px}
button.danger{background:var(--bad)}
button:focus-visible,a:focus-visible,input:focus-visible{outline:3px solid var(--link);outline-offset:2px}
form.filters{display:flex;flex-wrap:wrap;gap:0 12px;align-items:flex-end}
form.filters .field{min-width:120px;flex:1 1 120px}
.pager{display:flex;flex-wrap:wrap;gap:6px 14px;margin:6px 0;font-size:14px}
.pager span{color:var(--muted)}
.tabs{display:flex;gap:14px;flex-wrap:wrap;margin:8px 0}
.tabs a[aria-current=page]{font-weight:700;text-decoration:none;border-bottom:3px solid var(--link)}
.report h1{font-size:18px}
.chart figure{margin:12px 0}
@media (max-width:640px){main{padding:8px 10px 30px}nav[aria-label=main]{padding:8px 10px}
 table{font-size:12px}th,td{padding:3px 4px}
 table.register th:nth-child(5),table.register td:nth-child(5){display:none}
 table.register th:nth-child(4),table.register td:nth-child(4){display:none}
 form.filters .field{flex:1 1 40%}}
)css";

// The focus step relies on field() writing aria-invalid on a refused field; querySelector gives
// the first match in page order, or null when nothing was refused, hence the test. The key handler
// leaves early while the focus is in an input, textarea or select, so the slashes of a date like
// 3/5/2025 are typed as usual. The search form is found by the role that filterForm gives it, and
// its hidden inputs are skipped because they come first in the form and cannot take the focus. A
// page without such a form keeps the browser's own use of the key.
const char *const kAppJs = R"js('use strict';
// Small helps for the keyboard; every page works without them.
document.addEventListener('DOMContentLoaded', () => {
  // After a refused form, the first field it names takes the focus.
  const bad = document.querySelector('[aria-invalid=true]');
  if (bad) bad.focus();
  // "/" goes to the search, as in many programs.
  document.addEventListener('keydown', (e) => {
    if (e.key !== '/' || /^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement.tagName)) return;
    const search = document.querySelector('form[role=search] input:not([type=hidden])');
    if (search) { e.preventDefault(); search.focus(); }
  });
});
)js";

}  // namespace tulvacli::web
