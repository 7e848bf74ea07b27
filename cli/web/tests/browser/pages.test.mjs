// tulva serve in a real browser: log in with the token, enter, change and
// delete an entry, a transfer and a split, import a QIF and a CSV file
// through their previews, open every report, check and repair a damaged
// book, and compare what each page shows with what the tulva program
// itself says of the book afterwards. Screenshots of the
// accounts, a register and a report at 1400 and 390 pixels go to
// TEST_OUTPUT_DIR.
import fs from 'node:fs';
import path from 'node:path';
import {
  OUT, accountBalances, column, equal, expect, launch, makeBook, plain, registerCsv, startServer, tulva, watch,
} from './support.mjs';

const dir = makeBook('tulva-serve-pages-');
const server = await startServer(dir);
const browser = await launch();
const problems = [];
const shot = async (page, name) => {
  await page.screenshot({ path: path.join(OUT, `${name}.png`), fullPage: true });
};

async function login(width) {
  const context = await browser.newContext({ viewport: { width, height: width > 800 ? 1000 : 844 } });
  const page = await context.newPage();
  watch(page, problems);
  const first = await page.goto(server.url);
  equal(first.status(), 200, 'the page the token opens');
  equal(new URL(page.url()).search, '', 'the address after the token is exchanged for the cookie');
  return page;
}

async function flash(page) {
  return (await page.locator('main > pre[role=status]').first().textContent()) ?? '';
}

// Each row of a register page: its balance is the one before plus its amount.
async function registerWhole(page, what) {
  const amounts = (await column(page, 'table.register', 5)).map(plain);
  const balances = (await column(page, 'table.register', 6)).map(plain);
  for (let i = 1; i < balances.length; ++i) {
    const want = (Number(balances[i - 1]) + Number(amounts[i])).toFixed(2);
    equal(balances[i], want, `${what}: running balance of row ${i + 1}`);
  }
}

try {
  // ---- without the token there is no session ----
  {
    const context = await browser.newContext();
    const page = await context.newPage();
    const r = await page.goto(`${server.base}/`);
    equal(r.status(), 401, 'the accounts without the token');
    expect((await page.textContent('main')).includes('Not signed in'), 'the page without a session says why');
    await context.close();
  }

  const page = await login(1400);

  // ---- the accounts, as tulva accounts has them ----
  const balances = accountBalances(dir);
  expect(Object.keys(balances).length === 3, `tulva accounts lists the three accounts: ${JSON.stringify(balances)}`);
  async function checkAccounts() {
    const want = accountBalances(dir);
    for (const [label, balance] of Object.entries(want)) {
      const [holder, name] = label.split(':');
      const row = page.locator('table.accounts tr[data-account]').filter({ hasText: holder }).filter({ hasText: name });
      equal(plain(await row.locator('td').last().textContent()), balance, `the accounts page's balance of ${label}`);
    }
    const annTotal = (Number(want['Ann:Checking']) + Number(want['Ann:Savings'])).toFixed(2);
    equal(plain(await page.locator('tr.total[data-holder=Ann] td').last().textContent()), annTotal, "Ann's total");
  }
  await checkAccounts();
  expect(await page.locator('figure#networth svg.wide').count() === 1, 'the net worth chart is on the accounts page');
  await shot(page, 'accounts-1400');

  // ---- the register ----
  await page.locator('table.accounts tr[data-account]').filter({ hasText: 'Ann' }).getByRole('link', { name: 'Checking' }).click();
  const checkingUrl = page.url();
  async function checkRegister(what) {
    const csv = registerCsv(dir, 'Ann:Checking');
    const numbers = await column(page, 'table.register', 1);
    const shownBalances = (await column(page, 'table.register', 6)).map(plain);
    equal(numbers.join(' '), csv.map((r) => r.number).join(' '), `${what}: the entries the register shows`);
    equal(shownBalances.join(' '), csv.map((r) => r.balance).join(' '), `${what}: the running balances`);
    equal(plain(await page.textContent('#balance')), csv[csv.length - 1].balance, `${what}: the account's balance`);
    await registerWhole(page, what);
  }
  await checkRegister('the register as opened');

  // An entry with a day-first dotted date, sent with Enter from the payee field.
  await page.fill('#f-date', '05.03.2025');
  await page.fill('#f-amount', '-1042.10');
  await page.fill('#f-payee', 'Grocer');
  await page.fill('#f-category', 'Food');
  await page.press('#f-payee', 'Enter');
  await page.waitForLoadState();
  expect((await flash(page)).includes('added entry'), `the register says what was added: ${await flash(page)}`);
  let csv = registerCsv(dir, 'Ann:Checking');
  const grocer = csv.find((r) => r.payee === 'Grocer');
  expect(grocer && grocer.date === '2025-03-05' && grocer.amount === '-1042.10', `tulva register has the entry: ${JSON.stringify(csv)}`);
  expect((await page.textContent(`tr[data-entry="${grocer.number}"]`)).includes('-1,042.10'), 'the amount with its thousands separator');
  // A negative amount: its minus sign, and the colour beside it.
  equal(await page.locator(`tr[data-entry="${grocer.number}"] td.neg`).textContent(), '-1,042.10', 'the negative amount marked');
  await checkRegister('after the entry');

  // A refused date: the message beside the field, nothing stored.
  const before = registerCsv(dir, 'Ann:Checking').length;
  await page.fill('#f-date', '31.02.2025');
  await page.fill('#f-amount', '-1');
  const [refused] = await Promise.all([page.waitForResponse((r) => r.request().method() === 'POST'), page.press('#f-amount', 'Enter')]);
  equal(refused.status(), 422, 'a form with a date that is no day');
  await page.waitForLoadState();
  expect(await page.locator('#f-date-error').isVisible(), 'the date\'s message stands beside it');
  expect((await page.getAttribute('#f-date', 'aria-invalid')) === 'true', 'the date is marked invalid');
  equal(await page.evaluate(() => document.activeElement.id), 'f-date', 'the refused field has the focus');
  equal(registerCsv(dir, 'Ann:Checking').length, before, 'entries after a refused form');

  // A split entry.
  await page.goto(checkingUrl);
  await page.fill('#f-date', '2025-03-06');
  await page.fill('#f-amount', '-50');
  await page.fill('#f-payee', 'Shop');
  await page.fill('#f-splits', 'Food=-30\nHome=-20');
  await page.click('form.entry button[type=submit] >> nth=0');
  await page.waitForLoadState();
  const splitSaid = await flash(page);
  expect(splitSaid.includes('split Food -30.00') && splitSaid.includes('split Home -20.00'), `the split lines stored: ${splitSaid}`);
  const spending = JSON.parse(tulva(dir, 'report', 'spending', '--format', 'json', '--from', '2025-03-06', '--to', '2025-03-06'));
  const food = spending.rows.find((r) => r.category === 'Food');
  equal(food && food.amount, 30, 'tulva report counts the split line of Food');

  // A transfer from Checking to Savings.
  await page.selectOption('#t-to', { label: 'Ann:Savings' });
  await page.fill('#t-date', '2025-03-07');
  await page.fill('#t-amount', '100');
  await page.fill('#t-payee', 'To savings');
  await page.press('#t-amount', 'Enter');
  await page.waitForLoadState();
  expect((await flash(page)).split('added entry').length === 3, `both sides are said: ${await flash(page)}`);
  await checkRegister('after the transfer');
  await page.click('a[accesskey=a]');
  await checkAccounts();
  equal(accountBalances(dir)['Ann:Savings'], '100.00', 'the balance tulva gives the savings');

  // Editing the entry.
  await page.goto(`${server.base}/entry?n=${grocer.number}`);
  await page.fill('#f-amount', '-43');
  await page.fill('#f-memo', 'edited');
  await page.press('#f-memo', 'Enter');
  await page.waitForLoadState();
  csv = registerCsv(dir, 'Ann:Checking');
  equal(csv.find((r) => r.number === grocer.number).amount, '-43.00', 'the amount tulva has after the edit');
  await checkRegister('after the edit');

  // The edit makes it a transfer with Ben's card, then two plain entries again.
  await page.goto(`${server.base}/entry?n=${grocer.number}`);
  await page.selectOption('#f-to', { label: 'transfer with Ben:Card' });
  await page.click('form.entry button');
  await page.waitForLoadState();
  const card = registerCsv(dir, 'Ben:Card');
  const otherSide = card.find((r) => r.amount === '43.00');
  expect(otherSide, `tulva register of Ben:Card has the other side: ${JSON.stringify(card)}`);
  await page.goto(`${server.base}/entry?n=${grocer.number}`);
  expect((await page.textContent('main')).includes(`A transfer with entry ${otherSide.number}`), 'the entry page names the other side');
  await page.selectOption('#f-to', { label: '(none: two plain entries)' });
  await page.click('form.entry button');
  await page.waitForLoadState();
  expect((await flash(page)).includes('no longer a transfer'), `the edit says the transfer is undone: ${await flash(page)}`);
  equal(registerCsv(dir, 'Ben:Card').filter((r) => r.amount === '43.00').length, 1, 'the kept other side in Ben:Card');
  await checkRegister('after the transfer is undone');

  // Deleting the transfer deletes both sides.
  const sent = csv.find((r) => r.payee === 'To savings');
  await page.goto(`${server.base}/entry?n=${sent.number}`);
  await page.check('form.delete input[name=confirm]');
  await page.click('form.delete button');
  await page.waitForLoadState();
  expect((await flash(page)).split('deleted entry').length === 3, `both sides deleted: ${await flash(page)}`);
  expect(!registerCsv(dir, 'Ann:Checking').some((r) => r.payee === 'To savings'), 'the transfer is gone from Checking');
  equal(registerCsv(dir, 'Ann:Savings').length, 0, 'entries left in Savings');
  await checkRegister('after the deletion');
  await shot(page, 'register-1400');

  // The search: the payee filter of the reports.
  await page.fill('#s-payee', 'shop');
  await page.press('#s-payee', 'Enter');
  await page.waitForLoadState();
  const found = await column(page, 'table.register', 2);
  equal(found.join('|'), 'Shop', 'the entries the payee search keeps');

  // ---- import a QIF file: the preview, then the store ----
  const qif = path.join(OUT, 'upload.qif');
  fs.writeFileSync(qif, '!Type:Bank\nD03/10/2025\nT-19.99\nPStreaming\nLFood\n^\nD03/11/2025\nT-5.00\nPBakery\nLFood\n^\n');
  const count = registerCsv(dir, 'Ann:Checking').length;
  await page.click('a[accesskey=i]');
  await page.setInputFiles('#f-file', qif);
  await page.selectOption('#f-account', { label: 'Ann:Checking' });
  await page.click('form.entry button');
  await page.waitForLoadState();
  const preview = await page.textContent('pre.preview');
  expect(preview.includes('2 entries to add') && preview.includes('dry run'), `the preview: ${preview}`);
  equal(registerCsv(dir, 'Ann:Checking').length, count, 'entries after the preview');
  await page.click('text=Store it');
  await page.waitForLoadState();
  expect((await page.textContent('pre.done')).includes('2 entries added'), 'the import says what it stored');
  const imported = registerCsv(dir, 'Ann:Checking');
  equal(imported.length, count + 2, 'entries after the import');
  expect(imported.some((r) => r.payee === 'Bakery'), 'tulva register lists the imported entry');
  const imports = tulva(dir, 'imports');
  expect(imports.includes('upload.qif'), `tulva imports lists the import: ${imports}`);

  // A CSV file of a bank, into the savings.
  const csvFile = path.join(OUT, 'upload.csv');
  fs.writeFileSync(csvFile, 'Date,Payee,Amount\n2025-03-12,Interest,1.50\n2025-03-13,Fee,-0.25\n');
  await page.click('a[accesskey=i]');
  await page.setInputFiles('#f-file', csvFile);
  await page.selectOption('#f-format', 'csv');
  await page.selectOption('#f-account', { label: 'Ann:Savings' });
  await page.click('form.entry button');
  await page.waitForLoadState();
  expect((await page.textContent('pre.preview')).includes('2 entries to add'), 'the CSV preview');
  equal(registerCsv(dir, 'Ann:Savings').length, 0, 'savings entries after the CSV preview');
  await page.click('text=Store it');
  await page.waitForLoadState();
  equal(registerCsv(dir, 'Ann:Savings').map((r) => r.amount).join(' '), '1.50 -0.25', 'the CSV import in tulva register');

  // ---- every report, its total against tulva report's ----
  const totals = { spending: '(total)', income: '(total)', networth: '(net worth)', cashflow: '(total)' };
  for (const [kind, label] of Object.entries(totals)) {
    const r = await page.goto(`${server.base}/reports?kind=${kind}`);
    equal(r.status(), 200, `the ${kind} report`);
    const json = JSON.parse(tulva(dir, 'report', kind, '--format', 'json'));
    const row = json.rows.find((x) => x.category === label || x.account === label);
    const want = (row.amount ?? row.net).toFixed(2);
    const shown = plain(await page.locator('.report tr.total').last().locator('td').last().textContent());
    equal(shown, want, `the ${kind} report's total`);
    const download = await page.request.get(`${server.base}/reports/download?kind=${kind}&format=csv`);
    equal(await download.text(), tulva(dir, 'report', kind, '--format', 'csv'), `the ${kind} CSV download`);
    const asJson = await page.request.get(`${server.base}/reports/download?kind=${kind}&format=json`);
    equal(JSON.stringify(await asJson.json()), JSON.stringify(json), `the ${kind} JSON download`);
  }
  await page.goto(`${server.base}/reports?kind=spending&interval=month`);
  expect(await page.locator('figure#spending svg.wide rect').count() > 0, 'the spending chart has bars');
  await shot(page, 'report-1400');

  // ---- budgets: set one, and the report against tulva report budget ----
  await page.click('a[accesskey=b]');
  await page.fill('#f-category', 'Food');
  await page.fill('#f-amount', '-5');
  await page.press('#f-amount', 'Enter');
  await page.waitForLoadState();
  expect(await page.locator('#f-amount-error').isVisible(), 'a budget below zero is refused beside its field');
  await page.fill('#f-amount', '200');
  await page.fill('#f-from', '2025-01');
  await page.fill('#f-to', '2025-03');
  await page.press('#f-to', 'Enter');
  await page.waitForLoadState();
  expect((await flash(page)).includes('set budget Food 2025-03 200.00'), `the budget set: ${await flash(page)}`);
  const budget = JSON.parse(tulva(dir, 'report', 'budget', '--format', 'json'));
  const foodTotal = budget.rows.find((r) => r.category === 'Food' && r.period === 'total');
  const budgetRow = await page.$$eval('.report tbody tr', (rows) =>
    rows.map((r) => [...r.children].map((c) => c.textContent.trim())).find((c) => c[0] === 'Food' && c[1] === 'total'));
  equal(budgetRow.slice(2, 4).map(plain).join(' '), `${foodTotal.budget.toFixed(2)} ${foodTotal.actual.toFixed(2)}`,
        "the page's budget and actual of Food against tulva report budget");
  expect(await page.locator('figure#budget-actual svg.wide rect').count() > 0, 'the budget chart');

  // ---- reconcile January's statement of the checking account ----
  await page.click('a[accesskey=c]');
  await page.selectOption('#f-account', { label: 'Ann:Checking' });
  await page.fill('#f-date', '2025-01-31');
  await page.fill('#f-balance', '4265.44');
  await page.press('#f-balance', 'Enter');
  await page.waitForLoadState();
  const unclearedRows = await page.locator('form.reconcile tbody tr[data-entry]').count();
  equal(unclearedRows, 3, 'uncleared entries up to the statement');
  await page.check('form.reconcile tbody tr[data-entry] >> nth=0 >> input');
  const [short] = await Promise.all([page.waitForResponse((r) => r.request().method() === 'POST'),
    page.click('form.reconcile button')]);
  equal(short.status(), 422, 'a statement that the chosen entries do not meet');
  await page.waitForLoadState();
  expect((await page.textContent('pre.error')).includes('differ by'), 'the difference is said');
  expect(!/\*$/m.test(tulva(dir, 'register', 'Ann:Checking')), 'nothing marked after the refusal');
  for (const box of await page.locator('form.reconcile tbody input[name=entry]').all()) await box.check();
  await page.click('form.reconcile button');
  await page.waitForLoadState();
  expect((await flash(page)).includes('reconciled 3 entries'), `the reconciliation: ${await flash(page)}`);
  const marked = tulva(dir, 'register', 'Ann:Checking').split('\n').filter((l) => /\s\*$/.test(l));
  equal(marked.length, 3, 'entries tulva register shows cleared');
  equal((await column(page, 'table.register', 7)).filter((m) => m === '*').length, 3, 'entries the register page shows cleared');

  // ---- the check ----
  await page.click('a[accesskey=k]');
  expect(await page.locator('#healthy').isVisible(), 'the check page finds the book healthy');

  // ---- a schedule added, and what is due posted, as tulva schedule has them ----
  await page.click('a[accesskey=l]');
  await page.selectOption('#a-account', { label: 'Ben:Card' });
  await page.fill('#a-amount', '-25');
  await page.fill('#a-payee', 'Gym');
  await page.fill('#a-category', 'Home');
  await page.fill('#a-from', '2025-01-05');
  await page.press('#a-from', 'Enter');
  await page.waitForLoadState();
  expect((await flash(page)).includes('added schedule'), `the schedule added: ${await flash(page)}`);
  expect(/Gym\s+Home\s+monthly\s+2025-01-05/.test(tulva(dir, 'schedule', 'list')), 'tulva schedule list has it');
  await page.fill('#f-until', '2025-03-10');
  await page.press('#f-until', 'Enter');
  await page.waitForLoadState();
  expect((await flash(page)).includes('posted 3 entries due up to 2025-03-10'), `the post: ${await flash(page)}`);
  equal(registerCsv(dir, 'Ben:Card').filter((r) => r.payee === 'Gym').map((r) => r.date).join(' '),
        '2025-01-05 2025-02-05 2025-03-05', 'the posted entries in tulva register');
  equal((await column(page, 'table.schedules', 6)).join(' '), '2025-04-05', 'the next date on the page');

  // ---- 390 pixels wide ----
  const phone = await login(390);
  const fits = async (what) => {
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    expect(width <= 390, `${what} fits 390 pixels (${width})`);
  };
  await fits('the accounts');
  await shot(phone, 'accounts-390');
  await phone.goto(checkingUrl);
  await fits('the register');
  await shot(phone, 'register-390');
  await phone.goto(`${server.base}/reports?kind=spending&interval=month`);
  await fits('the report');
  await shot(phone, 'report-390');

  // ---- dark mode, as the system asks for it ----
  const dark = await (await browser.newContext({ colorScheme: 'dark', viewport: { width: 1400, height: 1000 } })).newPage();
  watch(dark, problems);
  await dark.goto(server.url);
  const background = await dark.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(background !== light && /rgb\((\d+), (\d+), (\d+)\)/.exec(background).slice(1).every((c) => Number(c) < 60),
         `the dark page's background ${background} (light: ${light})`);
  await shot(dark, 'accounts-dark-1400');

  equal(problems.join('\n'), '', 'what the browser complained of');
} finally {
  await browser.close();
  const end = await server.stop();
  equal(end.code, 0, `tulva serve's exit after SIGTERM (${server.errors()})`);
}
expect(server.output().includes('checkpointed and disconnected'), 'the server says it stopped cleanly');
const checked = tulva(dir, 'check');
expect(checked.includes('healthy'), `tulva check afterwards: ${checked}`);
fs.rmSync(dir, { recursive: true, force: true });

// ---- the check's findings and the repair, on a book with a damaged index ----
{
  const damaged = makeBook('tulva-serve-repair-');
  fs.appendFileSync(path.join(damaged, 'KORVEL', 'AInfRefD.idx'), 'xyz');
  let findings = '';
  try { tulva(damaged, 'check'); } catch (e) { findings = e.stdout; }
  expect(findings.includes('repair can mend'), `tulva check finds the damage: ${findings}`);
  const repairServer = await startServer(damaged);
  const b = await launch();
  try {
    const p = await (await b.newContext()).newPage();
    watch(p, problems);
    await p.goto(repairServer.url);
    await p.click('a[accesskey=k]');
    expect((await p.textContent('table.findings')).includes('the repair mends it'), 'the check page lists the finding');
    await p.click('form.entry button');  // without the confirmation the browser does not send it
    equal(fs.readdirSync(damaged).filter((f) => f.startsWith('KORVEL-backup-')).length, 0, 'backups before the confirmation');
    await p.check('form.entry input[name=confirm]');
    await p.click('form.entry button');
    await p.waitForLoadState();
    const said = await p.textContent('main > pre[role=status]');
    expect(said.includes('copied the book to KORVEL-backup-') && said.includes('stored'), `the repair says what it did: ${said}`);
    expect(await p.locator('#healthy').isVisible(), 'the check after the repair');
    equal(fs.readdirSync(damaged).filter((f) => f.startsWith('KORVEL-backup-')).length, 1, 'backups made');
    equal(problems.join('\n'), '', 'what the browser complained of');
  } finally {
    await b.close();
    equal((await repairServer.stop()).code, 0, 'the repair server\'s exit');
  }
  expect(tulva(damaged, 'check').includes('healthy'), 'tulva check after the repair');
  fs.rmSync(damaged, { recursive: true, force: true });
}
console.log('ok: pages');
