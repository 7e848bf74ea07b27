// What the browser tests share: a book made by the tulva program, a server
// on it, the program's own answers to compare pages with, and Debian's
// chromium driven by playwright-core (which downloads no browser).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const TULVA = process.env.TULVA_PROGRAM;
export const CHROMIUM = process.env.CHROMIUM_PROGRAM || '/usr/bin/chromium';
export const OUT = process.env.TEST_OUTPUT_DIR || os.tmpdir();

export function fail(message) {
  throw new Error(message);
}

export function expect(cond, message) {
  if (!cond) fail(message);
}

export function equal(got, want, what) {
  if (got !== want) fail(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

// Runs the program on the book; its standard output.
export function tulva(dir, ...args) {
  return execFileSync(TULVA, ['-C', dir, ...args], { encoding: 'utf8' });
}

// The register of one account as the program gives it: rows by entry number.
export function registerCsv(dir, account) {
  const lines = tulva(dir, 'register', account, '--csv').trim().split('\n').slice(1);
  return lines.filter((l) => l).map((l) => {
    const f = l.split(',');
    return { date: f[0], number: f[1], payee: f[2], amount: f[f.length - 2], balance: f[f.length - 1] };
  });
}

// The balance column of `tulva accounts` by "Holder:Name".
export function accountBalances(dir) {
  const out = {};
  for (const line of tulva(dir, 'accounts').split('\n').slice(1)) {
    const m = line.match(/^\s*(\d+)\s+(\S+)\s+(\S+)\s+.*?(-?\d+\.\d\d)$/);
    if (m) out[`${m[2]}:${m[3]}`] = m[4];
  }
  return out;
}

// "12,345.67" as the program prints it: "12345.67".
export function plain(text) {
  return text.trim().replace(/,/g, '');
}

export function makeBook(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tulva(dir, 'init');
  tulva(dir, 'add-account', 'Ann', 'Checking', '--opening', '2500', '--on', '2025-01-01');
  tulva(dir, 'add-account', 'Ann', 'Savings', '--type', 'savings');
  tulva(dir, 'add-account', 'Ben', 'Card', '--type', 'credit card', '--opening', '-120.40', '--on', '2025-01-02');
  tulva(dir, 'add-category', 'Food');
  tulva(dir, 'add-category', 'Home');
  tulva(dir, 'add-category', 'Salary', '--income');
  tulva(dir, 'add', 'Ann:Checking', '2025-01-15', '-1234.56', '--payee', 'Rent', '--category', 'Home');
  tulva(dir, 'add', 'Ann:Checking', '2025-01-31', '3000', '--payee', 'Employer', '--category', 'Salary');
  tulva(dir, 'add', 'Ben:Card', '2025-02-03', '-45.20', '--payee', 'Market', '--category', 'Food');
  return dir;
}

// Starts tulva serve on a free port; resolves with the URL it printed.
export async function startServer(dir) {
  const child = spawn(TULVA, ['-C', dir, 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stderr.on('data', (d) => { err += d; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from tulva serve: ${out} ${err}`)), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/\S+token=\w+/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    child.on('exit', (code) => reject(new Error(`tulva serve ended (${code}): ${err}`)));
  });
  const base = url.replace(/\/\?token=.*/, '');
  return {
    url, base, child,
    output: () => out,
    errors: () => err,
    async stop() {
      const done = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
      child.kill('SIGTERM');
      return done;
    },
  };
}

export async function launch() {
  expect(fs.existsSync(CHROMIUM), `no chromium at ${CHROMIUM} (scripts/install-deps.sh test installs it)`);
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: CHROMIUM, args, headless: true });
}

// A page that fails the test on anything the browser complains of: a
// script error, a refused resource (the CSP), a console error; but for the
// status of a form the server refused (422), which the test asks for.
export function watch(page, problems) {
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().includes('status of 422')) problems.push(`console: ${m.text()}`);
  });
}

// The numbers of a table's column, as the page shows them.
export async function column(page, selector, index) {
  return page.$$eval(`${selector} tbody tr`, (rows, i) => rows.map((r) => r.children[i]?.textContent ?? ''), index);
}
