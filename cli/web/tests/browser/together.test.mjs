// Two browsers entering into one account while a loop of `tulva add` does
// the same beside the server, for SERVE_TOGETHER_SECONDS (10 by default;
// the goal's minute is SERVE_TOGETHER_SECONDS=60). Afterwards every change
// is in the book once, and every page either side loaded was whole: its
// running balances add up and its totals are the sums of its rows.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  TULVA, accountBalances, column, equal, expect, launch, makeBook, plain, registerCsv, startServer, tulva, watch,
} from './support.mjs';

const run = promisify(execFile);
const seconds = Number(process.env.SERVE_TOGETHER_SECONDS || 10);
const dir = makeBook('tulva-serve-together-');
const server = await startServer(dir);
const browser = await launch();
const problems = [];
const until = Date.now() + seconds * 1000;
const stored = { A: [], B: [], cli: [] };
let pagesChecked = 0;

async function browse(name) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  watch(page, problems);
  await page.goto(server.url);
  for (let k = 0; Date.now() < until; ++k) {
    await page.goto(`${server.base}/account?id=1`);
    await page.fill('#f-date', '2025-04-02');
    await page.fill('#f-amount', '-1.25');
    await page.fill('#f-payee', `${name}-${k}`);
    await page.press('#f-payee', 'Enter');
    await page.waitForLoadState();
    const said = await page.locator('main > pre[role=status]').first().textContent();
    expect(said.includes(`${name}-${k}`), `${name}: the change is said: ${said}`);
    stored[name].push(`${name}-${k}`);
    // The register's rows follow from each other.
    const amounts = (await column(page, 'table.register', 5)).map(plain);
    const balances = (await column(page, 'table.register', 6)).map(plain);
    for (let i = 1; i < balances.length; ++i)
      equal(balances[i], (Number(balances[i - 1]) + Number(amounts[i])).toFixed(2), `${name}: a running balance`);
    equal(plain(await page.textContent('#balance')), balances[balances.length - 1], `${name}: the balance is the last row's`);
    // The accounts' totals are the sums of their rows.
    await page.goto(`${server.base}/`);
    const ann = await page.$$eval('table.accounts tr[data-account]', (rows) =>
      rows.filter((r) => r.children[0].textContent === 'Ann').map((r) => r.children[3].textContent));
    const sum = ann.map(plain).reduce((a, b) => a + Number(b), 0).toFixed(2);
    equal(plain(await page.locator('tr.total[data-holder=Ann] td').textContent()), sum, `${name}: Ann's total on the accounts page`);
    pagesChecked += 2;
  }
  await context.close();
}

async function commands() {
  for (let k = 0; Date.now() < until; ++k) {
    await run(TULVA, ['-C', dir, 'add', 'Ann:Checking', '2025-04-03', '-0.75', '--payee', `cli-${k}`]);
    stored.cli.push(`cli-${k}`);
  }
}

try {
  await Promise.all([browse('A'), browse('B'), commands()]);
  equal(problems.join('\n'), '', 'what the browsers complained of');
} finally {
  await browser.close();
  const end = await server.stop();
  equal(end.code, 0, `tulva serve's exit (${server.errors()})`);
}

const payees = registerCsv(dir, 'Ann:Checking').map((r) => r.payee);
for (const [who, list] of Object.entries(stored)) {
  expect(list.length > 0, `${who} stored something`);
  for (const p of list) equal(payees.filter((x) => x === p).length, 1, `entries with payee ${p}`);
}
const made = stored.A.length + stored.B.length + stored.cli.length;
equal(payees.length, 3 + made, 'entries in the account (the opening, rent, salary and what was made)');
const want = (2500 - 1234.56 + 3000 - 1.25 * (stored.A.length + stored.B.length) - 0.75 * stored.cli.length).toFixed(2);
equal(accountBalances(dir)['Ann:Checking'], want, 'the balance tulva gives afterwards');
expect(tulva(dir, 'check').includes('healthy'), 'tulva check afterwards');
console.log(`ok: together for ${seconds} s: ${stored.A.length} + ${stored.B.length} entries from the browsers, ` +
            `${stored.cli.length} from tulva add, ${pagesChecked} pages checked whole`);
