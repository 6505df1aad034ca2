// ./dev try's part after building: the service starts, its simulated
// platform-tools go into the try settings folder, and the command it prints
// runs the program with them, also with a real adb on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Child, defer, programEnv, programPath, scratch, servicePath, startProgram, WAIT_MS,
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
  const m = command.match(/^  HOME='([^']+)' XDG_CONFIG_HOME='([^']+)' \\\n    (\S+) -server (http:\/\/127\.0\.0\.1:\d+\/[a-z2-7]{26})$/);
  assert.ok(m, command);
  const [, givenHome, configHome, program, server] = m;
  assert.equal(givenHome, home);
  assert.equal(program, programPath);
  // Nothing done to PATH: the settings folder's adb comes first anyway.
  assert.doesNotMatch(command, /PATH=/);
  const base = server.replace(/\/[a-z2-7]{26}$/, '');
  const service = { base, keyed: server };

  // tovana-check as the person would run it, with what its other groups need.
  const runEnv = { ...programEnv(dir), HOME: givenHome, XDG_CONFIG_HOME: configHome, TOVANA_SIM_DISPLAY: '1440x900+0+0' };
  runEnv.PATH = `${runEnv.PATH}:/usr/bin`;
  const check = new Child(checkPath, ['-server', server], { env: runEnv });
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
  const helper = startProgram(t, ['-server', server, 'helper', dashboard.last('dashboard').helperCode], runEnv);
  await helper.waitFor(/^✓ Site helper “Lobby Mac” \(Main Street\) is online\./);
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
