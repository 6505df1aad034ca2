// ./dev try's part after building: the service starts, its simulated
// platform-tools go into the try settings folder, and the command it prints
// runs the program with them, also with a real adb on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Child, defer, programEnv, programPath, scratch, servicePath, startBrowser, startProgram, system, waitText,
  POLL, WAIT_MS,
} from './lib.mjs';
import { livePage } from './raw.mjs';

const tryScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../try');
const checkPath = path.join(path.dirname(programPath), 'tovana-check');

test('the printed command runs the program with the simulated adb, not the one on PATH', {
  timeout: WAIT_MS * 6,
  skip: existsSync('/usr/bin/adb') ? false : 'needs an adb on PATH (Debian package adb)',
}, async (t) => {
  const dir = scratch(t);
  const home = path.join(dir, 'try');
  // Debian's adb is on this PATH.
  const env = { PATH: '/usr/bin:/bin', LANG: 'C.UTF-8', TMPDIR: dir };
  const tryRun = new Child('/bin/bash', [tryScript, programPath, servicePath, home, '-listen', '127.0.0.1:0'], { env });
  defer(t, () => tryRun.stop());
  const at = await tryRun.waitFor(/^  HOME='/);
  const command = `${tryRun.lines[at]}\n${tryRun.lines[at + 1]}`;
  const m = command.match(/^  HOME='([^']+)' XDG_CONFIG_HOME='([^']+)' TOVANA_SCREENS_URL='(http:\/\/127\.0\.0\.1:\d+\/[a-z2-7]{26})' \\\n    (\S+)$/);
  assert.ok(m, command);
  const [, givenHome, configHome, server, program] = m;
  assert.equal(givenHome, home);
  assert.equal(program, programPath);
  // Nothing done to PATH: the settings folder's adb comes first anyway.
  assert.doesNotMatch(command, /PATH=/);
  const base = server.replace(/\/[a-z2-7]{26}$/, '');
  const service = { base, keyed: server };

  // tovana-check as the person would run it, with what its other groups need.
  const runEnv = {
    ...programEnv(dir), HOME: givenHome, XDG_CONFIG_HOME: configHome, TOVANA_SCREENS_URL: server, TOVANA_SIM_DISPLAY: '1440x900+0+0',
  };
  runEnv.PATH = `${runEnv.PATH}:/usr/bin`;
  const check = new Child(checkPath, [], { env: runEnv });
  defer(t, () => check.stop());
  const { code } = await check.exited;
  const report = check.lines.join('\n');
  assert.equal(code, 0, report);
  // The settings folder as the program finds it with that environment.
  const settings = spawnSync(checkPath, ['settings-folder'], { env: runEnv, encoding: 'utf8' }).stdout.trim();
  assert.ok(settings.startsWith(`${givenHome}/`), settings);
  const adb = path.join(settings, 'platform-tools/adb');
  assert.ok(check.lines.includes(`✓ adb: ${adb} (Android Debug Bridge version 1.0.41 — the simulated TVs of the Tovana local service)`), report);

  // The site helper installs on a simulated TV: the real adb would reach no TV there.
  const dashboard = await livePage(service, { page: 'dashboard' });
  defer(t, () => dashboard.close());
  dashboard.send({ type: 'new-helper-code', name: 'Lobby Mac', site: 'Main Street' });
  await dashboard.until(() => dashboard.last('dashboard')?.helperCode, 'helper code');
  const helper = startProgram(t, ['helper', dashboard.last('dashboard').helperCode], runEnv);
  await helper.waitFor(/^✓ Site helper “Lobby Mac” \(Main Street\) is online\./);
  // Another user of this computer reads the program's command line, not its
  // environment: the key is not in what it reads.
  const key = server.slice(-26);
  const seen = system.seenByAnotherUser(helper.proc.pid);
  assert.notEqual(seen.commandLine, null, seen.why);
  assert.match(seen.commandLine, /helper/);
  assert.doesNotMatch(seen.commandLine, new RegExp(key));
  if (seen.environment !== null) assert.equal(seen.environment, false, 'another user reads the environment');
  dashboard.send({ type: 'add-screen', ip: '192.168.1.40', pairPort: 37000, pairCode: '123456', connectPort: 5555, fail: '' });
  const heading = await helper.waitFor('Installing Tovana Screens on the TV at 192.168.1.40');
  await helper.waitFor('  ✓ done', { from: heading, ms: WAIT_MS * 2 });
  assert.ok(!helper.lines.some((l) => l.includes('downloading Android platform-tools')), helper.lines.join('\n'));
  await dashboard.until(() => dashboard.last('dashboard').tvs.some((tv) => tv.claim), 'the claim on the TV');

  // SIGTERM to the script ends the service with it.
  await tryRun.stop();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const left = await fetch(`${base}/static/style.css`).then(() => 'answered', () => 'gone');
  assert.equal(left, 'gone');
});

test('the try set-up survives its own restart: its key, its site helper and the open pages', {
  timeout: WAIT_MS * 6,
}, async (t) => {
  const dir = scratch(t);
  const home = path.join(dir, 'try');
  const env = { PATH: '/usr/bin:/bin', LANG: 'C.UTF-8', TMPDIR: dir };
  const start = async (listen) => {
    const run = new Child('/bin/bash', [tryScript, programPath, servicePath, home, '-listen', listen], { env });
    defer(t, () => run.stop());
    const at = await run.waitFor(/^  HOME='/);
    const server = run.lines[at].match(/TOVANA_SCREENS_URL='([^']+)'/)[1];
    return { run, server, base: server.replace(/\/[a-z2-7]{26}$/, '') };
  };
  const first = await start('127.0.0.1:0');
  const port = new URL(first.base).port;
  assert.equal(statSync(path.join(home, 'service-state.json')).mode & 0o777, 0o600);

  // A second service on the same address says what to do instead.
  const second = new Child(servicePath, ['-listen', `127.0.0.1:${port}`], { env });
  defer(t, () => second.stop());
  assert.equal((await second.exited).code, 1);
  assert.match(second.stderr, /^tovana-local-service: cannot listen on 127\.0\.0\.1:\d+: Address already in use \(.*-listen 127\.0\.0\.1:0 /);

  // A site helper joins with a code from the dashboard; a TV page is open.
  const dashboard = await livePage({ base: first.base, keyed: first.server }, { page: 'dashboard' });
  defer(t, () => dashboard.close());
  dashboard.send({ type: 'new-helper-code', name: 'Lobby Mac', site: 'Main Street' });
  await dashboard.until(() => dashboard.last('dashboard')?.helperCode, 'helper code');
  const runEnv = {
    ...programEnv(dir), HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), TOVANA_SCREENS_URL: first.server,
  };
  const helper = startProgram(t, ['helper', dashboard.last('dashboard').helperCode], runEnv);
  const online = /^✓ Site helper “Lobby Mac” \(Main Street\) is online\./;
  await helper.waitFor(online);
  const browser = await startBrowser(t, dir);
  const tv = await browser.newPage();
  await tv.goto(`${first.server}/tv/A1B2C3`);
  await tv.waitForFunction(() => document.body.dataset.live === 'open', { timeout: WAIT_MS, polling: POLL });

  // The service stops: the page says so, and no longer shows what it showed.
  const from = helper.lines.length;
  await first.run.stop();
  await waitText(tv, '#stopped', /^The local service has stopped/);
  assert.equal(await tv.$eval('main', (e) => e.hidden), true);

  // Started again on the same address: the same key, so the same addresses,
  // and the helper's saved token still lets it in.
  const again = await start(`127.0.0.1:${port}`);
  assert.equal(again.server, first.server);
  await helper.waitFor(online, { from });
  assert.ok(!helper.lines.some((l) => /removed as a site helper|403/.test(l)), helper.lines.join('\n'));
  await tv.waitForFunction(() => document.body.dataset.live === 'open' && document.getElementById('stopped').hidden
    && !document.querySelector('main').hidden, { timeout: WAIT_MS, polling: POLL });
});
