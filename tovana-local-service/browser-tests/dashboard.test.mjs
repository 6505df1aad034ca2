// The dashboard: the program joins as the site helper with the code shown,
// "Add screen" runs the whole installation against a simulated TV (adb
// fetched from the service's Android repository), and every report shows in
// order; a step set to fail shows its failure report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserSkip, scratch, startService, startBrowser, startProgram, programEnv, waitText, text, screenshot, WAIT_MS,
} from './lib.mjs';

// The reports of one job as the dashboard lists them.
async function reports(page, job) {
  await page.waitForSelector(`#${job} li.ok, #${job} li.failed`, { timeout: WAIT_MS * 2 });
  return page.$$eval(`#${job} ol.reports li`, (items) => items.map((li) => li.textContent));
}

async function addScreen(page, { ip, fail = '' }) {
  await page.$eval('#ip', (e, v) => { e.value = v; }, ip);
  await page.select('#fail', fail);
  await page.click('#add-screen');
}

test('the site helper installs on simulated TVs and the dashboard shows every report', { skip: browserSkip }, async (t) => {
  const dir = scratch(t);
  const service = await startService(t);
  const browser = await startBrowser(t, dir);
  const dashboard = await browser.newPage();
  await dashboard.goto(`${service.keyed}/dashboard`);

  await dashboard.click('#new-code');
  await waitText(dashboard, '#helper-code', /^[A-Z0-9]{8}$/);
  const code = await text(dashboard, '#helper-code');

  // The command the dashboard shows, run as it reads: the address without
  // the key is enough for the program's endpoint.
  const command = await text(dashboard, '#code-box code');
  assert.equal(command, `tovana-control -server ${service.base} helper ${code}`);
  const helper = startProgram(t, command.split(' ').slice(1),
    programEnv(dir, { TOVANA_ANDROID_REPOSITORY: service.keyed }));
  await helper.waitFor('✓ Site helper “Lobby Mac” (Main Street) is online. Keep this window open; '
    + 'TVs added in the dashboard will be installed from here.');
  await waitText(dashboard, '#helper', /^“Lobby Mac” \(Main Street\) — online \(Mac\)$/);

  // The whole road: platform-tools from the service, then every step.
  await addScreen(dashboard, { ip: '192.168.1.40' });
  const steps = [
    'Pairing with the TV (wireless debugging)…',
    'Connecting to 192.168.1.40:5555…',
    'Connected to Tovana Simulated TV (Android 12). Downloading the app…',
    'Installing…',
    'Starting Tovana Screens on the TV…',
  ];
  assert.deepEqual(await reports(dashboard, 'job-1'), [
    'First time on this computer: downloading Android platform-tools from Google…',
    ...steps,
    '✓ Installed and started',
  ]);
  // The terminal shows the same, and the TV got the job's claim.
  const heading = await helper.waitFor('Installing Tovana Screens on the TV at 192.168.1.40');
  await helper.waitFor('  ✓ done', { from: heading });
  const printed = helper.lines.slice(heading + 1).filter((l) => l.startsWith('  [192.168.1.40] '));
  assert.deepEqual(printed.map((l) => l.slice('  [192.168.1.40] '.length)), [
    'First time on this computer: downloading Android platform-tools from Google…', ...steps]);
  await waitText(dashboard, '#tvs', /TV at 192\.168\.1\.40 — app running, claim [A-Z0-9]{12}/);

  await screenshot(dashboard, 'dashboard.webp', 'main');

  // A TV that fails installing: adb is there now, so no download report.
  await addScreen(dashboard, { ip: '192.168.1.41', fail: 'install' });
  const failed = await reports(dashboard, 'job-2');
  assert.deepEqual(failed.slice(0, -1), steps.slice(0, 4).map((s) => s.replace('.40', '.41')));
  assert.match(failed.at(-1), /^✗ install failed: Performing Streamed Install\nadb: failed to install \/.*\/tovana-screens-[A-Za-z0-9]{6}\.apk: Failure \[INSTALL_FAILED_INSUFFICIENT_STORAGE: Not enough space\]$/);

  // A download that fails, without pairing.
  await dashboard.$eval('#pair-port', (e) => { e.value = ''; });
  await addScreen(dashboard, { ip: '192.168.1.42', fail: 'download' });
  assert.deepEqual(await reports(dashboard, 'job-3'), [
    'Connecting to 192.168.1.42:5555…',
    'Connected to Tovana Simulated TV (Android 12). Downloading the app…',
    '✗ could not download the app: HTTP 404',
  ]);

  // "Remove helper" ends helper mode for good.
  await dashboard.click('#remove');
  await helper.waitFor('This computer was removed as a site helper in the dashboard.');
  assert.equal((await helper.exited).code, 0);
  await waitText(dashboard, '#helper', /^No site helper$/);
}, { timeout: WAIT_MS * 10 });
