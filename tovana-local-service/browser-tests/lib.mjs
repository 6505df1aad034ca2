// What the browser tests share: the built local service and program, a
// chromium of the system driven through the DevTools protocol, and waiting on
// lines of output.
import { spawn } from 'node:child_process';
import {
  mkdtempSync, rmSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, symlinkSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

// What differs between the systems: system_linux.mjs, system_darwin.mjs.
export const system = await import(`./system_${process.platform}.mjs`);

const build = process.env.TOVANA_BUILD_DIR || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build');
export const programPath = path.join(build, 'tovana-control');
export const servicePath = path.join(build, 'tovana-local-service', 'tovana-local-service');
export const chromiumPath = process.env.TOVANA_CHROMIUM || system.browserCandidates.find((p) => existsSync(p));
// Why the tests that drive a browser skip here, or false.
export const browserSkip = chromiumPath ? false
  : `no browser: none of ${system.browserCandidates.join(', ')} (or set TOVANA_CHROMIUM)`;
// Where screenshots for the README go, when asked for.
export const screenshotDir = process.env.TOVANA_SCREENSHOT_DIR || '';

// Everything that slow, shared machines may take.
export const WAIT_MS = 30000;

// A child process whose standard output is kept as lines.
export class Child {
  constructor(file, args, options = {}) {
    this.lines = [];
    this.waiters = [];
    this.proc = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    let rest = '';
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (chunk) => {
      rest += chunk;
      const parts = rest.split('\n');
      rest = parts.pop();
      for (const line of parts) this.lines.push(line);
      this.wake();
    });
    this.stderr = '';
    this.proc.stderr.setEncoding('utf8');
    this.proc.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.proc.on('exit', () => this.wake());
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves with the index of the first line from `from` on that matches.
  async waitFor(match, { from = 0, ms = WAIT_MS } = {}) {
    const test = typeof match === 'string' ? (l) => l === match : (l) => match.test(l);
    const deadline = Date.now() + ms;
    for (;;) {
      const i = this.lines.findIndex((l, n) => n >= from && test(l));
      if (i >= 0) return i;
      if (this.proc.exitCode !== null || Date.now() > deadline) {
        throw new Error(`no line ${match} in:\n${this.lines.join('\n')}\n(stderr: ${this.stderr})`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  }

  // Resolves once at least n lines from `from` on match.
  async waitForCount(match, n, { from = 0, ms = WAIT_MS } = {}) {
    const deadline = Date.now() + ms;
    for (;;) {
      const got = this.lines.slice(from).filter((l) => match.test(l));
      if (got.length >= n) return got;
      if (this.proc.exitCode !== null || Date.now() > deadline) {
        throw new Error(`${got.length} of ${n} lines ${match} in:\n${this.lines.join('\n')}`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  }

  stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

// What one test leaves to undo, undone last first once it ends: the
// browser and the children go before the folder they use.
const undo = new WeakMap();
export function defer(t, fn) {
  if (!undo.has(t)) {
    const stack = [];
    undo.set(t, stack);
    t.after(async () => {
      for (const f of stack.reverse()) {
        try {
          await f();
        } catch (e) {
          console.error('clean-up:', e);
        }
      }
    });
  }
  undo.get(t).push(fn);
}

// A folder of its own for one test, removed afterwards.
export function scratch(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tovana-browser-'));
  defer(t, () => rmSync(dir, { recursive: true, force: true, maxRetries: 3 }));
  return dir;
}

// The local service on a free loopback port. Resolves with it: base is its
// address (http://127.0.0.1:PORT) and keyed the address with this run's key,
// under which its pages are (and which the program is given). limits, when
// given, limit the service: { nofile, addressSpace } (see system.limited).
export async function startService(t, { args = [], limits = null } = {}) {
  const serviceArgs = ['-listen', '127.0.0.1:0', ...args];
  const service = limits
    ? new Child(...system.limited(limits, servicePath, serviceArgs))
    : new Child(servicePath, serviceArgs);
  defer(t, () => service.stop());
  const i = await service.waitFor(/^Tovana local service on http:\/\/127\.0\.0\.1:\d+$/);
  service.base = service.lines[i].split(' on ')[1];
  const k = await service.waitFor(/^  For the program \(TOVANA_SCREENS_URL, TOVANA_ANDROID_REPOSITORY\): http:\/\/\S+$/);
  service.keyed = service.lines[k].split(': ')[1];
  return service;
}

// The environment the program runs in: settings in the test's folder, an
// opener that writes the address it is given to a file instead of starting
// a browser, no adb but the one it provisions: the search path is a folder
// with the opener and curl (which the simulated adb runs) alone, as the
// system's may hold an adb.
export function programEnv(dir, extra = {}) {
  const bin = path.join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const opener = path.join(bin, system.opener);
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(dir, 'opened')}'\n`);
  chmodSync(opener, 0o755);
  if (!existsSync(path.join(bin, 'curl'))) symlinkSync('/usr/bin/curl', path.join(bin, 'curl'));
  const env = {
    HOME: dir,
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    TMPDIR: dir,
    PATH: bin,
    LANG: 'C.UTF-8',
    ...extra,
  };
  return env;
}

export function startProgram(t, args, env) {
  const program = new Child(programPath, args, { env });
  defer(t, () => program.stop());
  return program;
}

// The system's chromium, headless, with a profile of its own.
export async function startBrowser(t, dir) {
  const profile = path.join(dir, 'profile');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath,
    ignoreDefaultArgs: true,
    pipe: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`, 'about:blank',
    ],
    defaultViewport: { width: 1100, height: 900 },
    timeout: WAIT_MS,
  });
  defer(t, () => browser.close());
  return browser;
}

export async function text(page, selector) {
  return page.$eval(selector, (e) => e.textContent);
}

// Page waits check again at each change of the page, not at each frame: a
// page behind another one draws no frames, so a check by frame would not
// come again.
export const POLL = 'mutation';

// Waits until the element's text matches.
export async function waitText(page, selector, match) {
  await page.waitForFunction(
    (sel, source, flags) => {
      const e = document.querySelector(sel);
      return e && !e.hidden && new RegExp(source, flags).test(e.textContent);
    },
    { timeout: WAIT_MS, polling: POLL },
    selector, match.source, match.flags,
  );
}

// A WebP picture of the element, for the README: written only when TOVANA_SCREENSHOT_DIR
// names a folder.
export async function screenshot(page, name, selector) {
  if (!screenshotDir) return;
  const element = await page.$(selector);
  await element.screenshot({ path: path.join(screenshotDir, name), type: 'webp', quality: 80 });
}

// The addresses the test opener was given, once it has been given one: the
// program starts it and does not wait for it.
export async function openedAddresses(dir) {
  const file = path.join(dir, 'opened');
  const deadline = Date.now() + WAIT_MS;
  while (!existsSync(file) || !readFileSync(file, 'utf8').endsWith('\n')) {
    if (Date.now() > deadline) throw new Error('the opener was not started');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return readFileSync(file, 'utf8').trim().split('\n');
}
