// The service as someone who means harm meets it: a page of another site in
// the same browser, a local program that forges what a browser would send,
// a flood of requests and connections. Driven over raw sockets, and in
// chromium where only a browser shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  browserSkip, Child, defer, programEnv, scratch, servicePath, startProgram, startService, startBrowser,
  system, POLL, WAIT_MS,
} from './lib.mjs';
import {
  exchange, idleConnections, livePage, request, upgrade, zipEntry,
} from './raw.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A dashboard's live connection with a site helper online (on the /ws
// endpoint, reached with the Host given) and one simulated TV added.
async function helperWithTv(service, host) {
  const dashboard = await livePage(service, { page: 'dashboard' });
  dashboard.send({ type: 'new-helper-code', name: 'Lobby Mac', site: 'Main Street' });
  await dashboard.until(() => dashboard.last('dashboard')?.helperCode, 'helper code');
  const code = dashboard.last('dashboard').helperCode;
  const { status, socket: helper } = await upgrade(service.base, `/ws?code=${code}&os=Mac&role=helper`,
    host ? { Host: host } : {});
  assert.equal(status, 101);
  await helper.until(() => helper.last('helper-token'), 'helper token');
  dashboard.send({ type: 'add-screen', ip: '192.168.1.40', pairPort: 37000, pairCode: '123456', connectPort: 5555, fail: '' });
  await helper.until(() => helper.last('install'), 'install message');
  return { dashboard, helper };
}

test('no page of another site can frame the pages, and the pages load only their own files', { skip: browserSkip }, async (t) => {
  const dir = scratch(t);
  const service = await startService(t);
  const prefix = service.keyed.slice(service.base.length);
  const pages = ['/', '/dashboard', '/go/A1B2C3', '/tv/A1B2C3'];

  // Another site (another port is another origin) lays the TV page under its own.
  const tvUrl = `${service.keyed}/tv/A1B2C3`;
  const site = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!doctype html><iframe id="f" src="${tvUrl}" width="900" height="700"></iframe>`);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  defer(t, () => new Promise((resolve) => site.close(resolve)));
  const browser = await startBrowser(t, dir);
  const attacker = await browser.newPage();
  await attacker.goto(`http://127.0.0.1:${site.address().port}/`, { waitUntil: 'load' });
  await sleep(1000);
  const framed = attacker.frames().filter((f) => f !== attacker.mainFrame());
  assert.equal(framed.length, 1);
  // Chromium shows its error page in place of the TV page.
  assert.notEqual(framed[0].url(), tvUrl);
  const surface = await framed[0].evaluate(() => !!document.querySelector('#surface')).catch(() => false);
  assert.equal(surface, false, 'the TV page runs inside the page of another site');

  for (const p of [...pages.map((x) => prefix + x), '/static/tv.js', '/tv/A1B2C3', '/nothing']) {
    const r = await request(service.base, p);
    assert.equal(r.headers['x-frame-options'], 'DENY', p);
    assert.equal(r.headers['content-security-policy'], "default-src 'self'; frame-ancestors 'none'", p);
  }

  // Each page, opened by itself, runs and opens its live connection with
  // nothing refused by the policy.
  const page = await browser.newPage();
  const refused = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) refused.push(m.text()); });
  for (const p of pages) {
    await page.goto(`${service.keyed}${p}`);
    if (p !== '/') await page.waitForFunction(() => document.body.dataset.live === 'open', { timeout: WAIT_MS, polling: POLL });
    const violations = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
      setTimeout(() => resolve(seen), 300);
    }));
    assert.deepEqual(violations, [], p);
  }
  assert.deepEqual(refused, []);
}, { timeout: WAIT_MS * 4 });

test('the pages, their live connection, the repository and /adb need this run\'s key', async (t) => {
  const dir = scratch(t);
  const service = await startService(t);
  const prefix = service.keyed.slice(service.base.length);
  const key = prefix.slice(1);
  const origin = { Origin: service.base };

  // A local program that forges the Origin of the service's own pages.
  for (const p of ['/live?page=tv&room=A1B2C3', `/${'a'.repeat(26)}/live?page=tv&room=A1B2C3`,
    `${prefix}x/live?page=dashboard`]) {
    assert.equal((await upgrade(service.base, p, origin)).status, 403, p);
  }
  // With the key, but from a page of another site.
  assert.match(key, /^[a-z2-7]{26}$/);
  assert.equal((await upgrade(service.base, `${prefix}/live?page=dashboard`, { Origin: 'http://127.0.0.1:1' })).status, 403);
  const tv = await upgrade(service.base, `${prefix}/live?page=tv&room=A1B2C3`, origin);
  assert.equal(tv.status, 101);
  tv.socket.close();
  // The program's endpoint keeps its codes and tokens: no key asked.
  for (const p of ['/ws?os=Mac&role=agent', `${prefix}/ws?os=Mac&role=agent`]) {
    const agent = await upgrade(service.base, p);
    assert.equal(agent.status, 101, p);
    await agent.socket.until(() => agent.socket.closeCode !== null, 'close');
    assert.equal(agent.socket.closeCode, 4003);
  }

  for (const p of ['/', '/dashboard', '/tv/A1B2C3', '/go/A1B2C3', '/android/repository/platform-tools-latest-linux.zip']) {
    assert.equal((await request(service.base, p)).status, 403, p);
    assert.equal((await request(service.base, prefix + p)).status, 200, prefix + p);
  }
  assert.equal((await request(service.base, prefix)).headers.location, `${key}/`);
  assert.equal((await request(service.base, '/static/live.js')).status, 200);

  // /adb: the simulated TVs' adb sends the key in a header.
  const adb = (headers) => request(service.base, '/adb', {
    method: 'POST',
    headers: { 'X-Tovana-Simulated-TV': '1', 'Content-Type': 'application/x-www-form-urlencoded', ...headers },
    body: 'a=version',
  });
  assert.equal((await adb({})).status, 403);
  assert.equal((await adb({ 'X-Tovana-Key': key.toUpperCase() })).status, 403);
  const answered = await adb({ 'X-Tovana-Key': key });
  assert.equal(answered.status, 200);
  assert.match(answered.body.toString(), /^Android Debug Bridge version 1\.0\.41/);

  // The archive's adb runs with the key.
  const archive = (await request(service.base, `${prefix}/android/repository/platform-tools-latest-linux.zip`)).body;
  const adbFile = path.join(dir, 'adb');
  writeFileSync(adbFile, zipEntry(archive, 'platform-tools/adb'));
  chmodSync(adbFile, 0o700);
  const ran = spawnSync(adbFile, ['version'], { encoding: 'utf8', timeout: WAIT_MS });
  assert.equal(ran.status, 0, ran.stdout + ran.stderr);
  assert.match(ran.stdout, /^Android Debug Bridge version 1\.0\.41/);
}, { timeout: WAIT_MS * 4 });

test('HEAD has no body', async (t) => {
  const service = await startService(t);
  const host = service.base.slice('http://'.length);
  const get = (await request(service.base, '/static/style.css')).body;
  // HEAD, then GET on the same connection: the second answer follows the
  // first's header at once.
  const both = (await exchange(service.base,
    `HEAD /static/style.css HTTP/1.1\r\nHost: ${host}\r\n\r\n`
    + `GET /static/live.js HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`)).toString('latin1');
  const [head, rest] = [both.slice(0, both.indexOf('\r\n\r\n')), both.slice(both.indexOf('\r\n\r\n') + 4)];
  assert.match(head, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(head, new RegExp(`\r\nContent-Length: ${get.length}(\r\n|$)`, 'i'));
  assert.match(rest, /^HTTP\/1\.1 200 OK\r\n/);
});

test('addresses handed out keep the port and take no pattern', async (t) => {
  const service = await startService(t);
  const prefix = service.keyed.slice(service.base.length);
  // A Host with brackets around something else than an IPv6 address, and
  // one that is no plain host: the service's own address, port and all.
  for (const badHost of ['x[1-9]y:80', '127.0.0.1:[1-2]', 'a b']) {
    const archive = await request(service.base, `${prefix}/android/repository/platform-tools-latest-darwin.zip`,
      { headers: { Host: badHost } });
    const script = zipEntry(archive.body, 'platform-tools/adb').toString();
    assert.ok(script.includes(`'${service.base}/adb'`), script);
    assert.ok(script.includes('curl -g '), script);
  }
  const { helper, dashboard } = await helperWithTv(service, 'x[1-9]y:80');
  const install = helper.last('install');
  assert.equal(install.apkUrl, `${service.base}/app/job-1/tovana-screens.apk`);
  assert.equal(install.server, service.base);
  helper.close();
  dashboard.close();
});

test('a loopback -listen address is known in every written form', async (t) => {
  for (const listen of ['[::ffff:127.0.0.1]:0', '[0:0:0:0:0:0:0:1]:0', '127.0.0.2:0']) {
    const service = new Child(servicePath, ['-listen', listen]);
    defer(t, () => service.stop());
    await service.waitFor(/^Tovana local service on /);
    await service.waitFor(/^  Dashboard: /);
    assert.deepEqual(service.lines.filter((l) => l.startsWith('Warning')), [], listen);
    await service.stop();
  }
});

test('a flood of requests and pages that do not read keeps memory bounded, and SIGTERM ends it at once', async (t) => {
  // The address space is limited as well, so that a service without bounds
  // fails here instead of taking the machine's memory.
  const service = await startService(t, { limits: { addressSpace: 3000000000 } });
  const pid = service.proc.pid;
  const { dashboard, helper } = await helperWithTv(service);

  // Pages that never read what they are sent.
  const stuck = [];
  for (let i = 0; i < 20; i++) {
    const page = await livePage(service, { page: 'dashboard' });
    page.socket.pause();
    stuck.push(page);
  }
  let peak = 0;
  const sampler = setInterval(() => {
    try { peak = Math.max(peak, system.processStatus(pid).rssMb); } catch { /* ended */ }
  }, 50);
  defer(t, () => clearInterval(sampler));

  // 300 adb runs of 64 KB each for the TV, from 4 connections at once.
  const key = service.keyed.slice(service.base.length + 1);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
  defer(t, () => agent.destroy());
  const body = `a=-s&a=192.168.1.40:5555&a=shell&a=echo&a=${'x'.repeat(64 * 1024 - 100)}`;
  const runs = [];
  for (let i = 0; i < 300; i++) {
    runs.push(request(service.base, '/adb', {
      method: 'POST',
      agent,
      headers: { 'X-Tovana-Simulated-TV': '1', 'X-Tovana-Key': key, 'Content-Type': 'application/x-www-form-urlencoded' },
      body,
    }));
  }
  for (const r of await Promise.all(runs)) assert.equal(r.status, 422);
  // Then the dashboard's view changes again and again, faster than it is
  // read; the last change removes the helper.
  for (let i = 0; i < 600; i++) dashboard.send({ type: 'new-helper-code', name: `Mac ${i}`, site: 'Main Street' });
  dashboard.send({ type: 'remove-helper' });
  const isLast = (page) => page.last('dashboard')?.helper === null;
  const state = () => `the latest view (peak resident memory ${peak.toFixed(0)} MB, the service ${
    service.proc.exitCode === null && service.proc.signalCode === null ? 'running' : `ended: ${service.proc.exitCode ?? service.proc.signalCode}`})`;
  await dashboard.until(() => isLast(dashboard), state, WAIT_MS * 2);
  assert.equal(dashboard.closeCode, null);
  const tvLog = dashboard.last('dashboard').tvs[0].log;
  assert.ok(tvLog.length <= 100 && tvLog.every((l) => Buffer.byteLength(l) <= 300), 'the TV log is cut');

  // The pages that did not read get the latest view once they read again.
  for (const page of stuck) page.socket.resume();
  for (const page of stuck) await page.until(() => isLast(page), 'the latest view on a page that did not read');
  clearInterval(sampler);
  const bound = 100;
  t.diagnostic(`peak resident memory ${peak.toFixed(1)} MB (bound ${bound} MB)`);
  assert.ok(peak > 0 && peak < bound, `the peak resident memory was ${peak.toFixed(0)} MB, not under ${bound} MB`);
  const { peakMb } = system.processStatus(pid);
  if (peakMb !== null) assert.ok(peakMb < bound);
  // The rest still works.
  assert.equal((await request(service.base, '/static/style.css')).status, 200);

  const asked = Date.now();
  service.proc.kill('SIGTERM');
  const ended = await service.exited;
  assert.ok(Date.now() - asked < 1000, `ended ${Date.now() - asked} ms after SIGTERM`);
  assert.equal(ended.code, 0);
}, { timeout: WAIT_MS * 4 });

test('an agent that does not read is closed with 1008 once a few MB wait for it', async (t) => {
  const service = await startService(t);
  const share = await livePage(service, { page: 'share', rooms: 'A1B2C3' });
  share.send({ type: 'share', name: 'Dana' });
  share.send({ type: 'allow-control' });
  await share.until(() => share.last('share')?.code, 'a control code');
  const { status, socket: agent } = await upgrade(service.base, `/ws?code=${share.last('share').code}&os=Mac&role=agent`);
  assert.equal(status, 101);
  await agent.until(() => agent.last('control-hello'), 'the greeting');
  agent.socket.pause();
  const tv = await livePage(service, { page: 'tv', room: 'A1B2C3' });
  // 32 MB of typed text, 4000 bytes at a time.
  const text = 'x'.repeat(4000);
  for (let i = 0; i < 8000; i++) tv.send({ type: 'input', ev: 'text', text });
  await new Promise((resolve) => tv.socket.write('', resolve));
  await sleep(1000);
  // Reading again (within the time a closed peer is given), it finds the close.
  agent.socket.resume();
  await agent.until(() => agent.ended, 'the end of the agent');
  assert.equal(agent.closeCode, 1008);
  await share.until(() => share.last('share').agent === null, 'the agent gone');
  const got = agent.messages.filter((m) => m.type === 'input').length;
  assert.ok(got > 0 && got < 8000, `${got} inputs`);
  tv.close();
  share.close();
}, { timeout: WAIT_MS * 4 });

test('at the descriptor limit it waits instead of spinning, and serves again once descriptors are free', async (t) => {
  const service = await startService(t, { limits: { nofile: 48 } });
  const pid = service.proc.pid;
  // More connections than it has descriptors for; none sends a request.
  const held = await idleConnections(service.base, 80);
  defer(t, () => held.forEach((s) => s.destroy()));
  await sleep(500);
  const before = system.processStatus(pid).cpu;
  await sleep(2000);
  const used = system.processStatus(pid).cpu - before;
  t.diagnostic(`${used.toFixed(2)} s of CPU time in 2 s at the descriptor limit`);
  assert.ok(used < 0.3, `${used.toFixed(2)} s of CPU time in 2 s at the descriptor limit`);

  // The descriptors come free: the connections waiting are served in turn.
  held.splice(0, 60).forEach((s) => s.destroy());
  const started = Date.now();
  const r = await request(service.base, '/static/style.css', { headers: { Connection: 'close' } });
  assert.equal(r.status, 200);
  assert.ok(Date.now() - started < 5000);
});

test('connections at once are capped', async (t) => {
  const service = await startService(t);
  const pid = service.proc.pid;
  const held = await idleConnections(service.base, 300);
  defer(t, () => held.forEach((s) => s.destroy()));
  await sleep(1000);
  const open = system.openDescriptors(pid);
  // 256 connections, the listening socket, the standard streams and the event loop's own.
  assert.ok(open <= 256 + 12, `${open} descriptors open`);
  held.splice(0).forEach((s) => s.destroy());
  const r = await request(service.base, '/static/style.css', { headers: { Connection: 'close' } });
  assert.equal(r.status, 200);
});

// A share with control allowed and an agent joined on the /ws endpoint.
async function allowedControl(service, rooms) {
  const share = await livePage(service, { page: 'share', rooms });
  share.send({ type: 'share', name: 'Dana' });
  share.send({ type: 'allow-control' });
  await share.until(() => share.last('share')?.code, 'a control code');
  return share;
}

async function joinedAgent(service) {
  const share = await allowedControl(service, 'A1B2C3');
  const { status, socket: agent } = await upgrade(service.base, `/ws?code=${share.last('share').code}&os=Mac&role=agent`);
  assert.equal(status, 101);
  await agent.until(() => agent.last('control-hello'), 'the greeting');
  return { share, agent };
}

const descriptors = (pid) => system.openDescriptors(pid);

// How long the TV page's address takes to answer, in ms.
async function tvPageAnswers(service) {
  const prefix = service.keyed.slice(service.base.length);
  const asked = Date.now();
  const r = await request(service.base, `${prefix}/tv/A1B2C3`, { headers: { Connection: 'close' } });
  assert.equal(r.status, 200);
  return Date.now() - asked;
}

test('a stopping service tells a joined agent that control is off before its connection ends', async (t) => {
  const dir = scratch(t);
  const service = await startService(t);
  const { agent } = await joinedAgent(service);
  // And the program itself, on another share, printing its input.
  const other = await allowedControl(service, 'D4E5F6');
  const program = startProgram(t, [other.last('share').code],
    programEnv(dir, { TOVANA_SCREENS_URL: service.keyed, TOVANA_CONTROL_DRYRUN: '1' }));
  await program.waitFor(/^✓ Connected\./);

  const asked = Date.now();
  service.proc.kill('SIGTERM');
  await agent.until(() => agent.ended, 'the end of the agent');
  assert.deepEqual(agent.last('control-off'), { type: 'control-off', reason: 'the local service stopped' });
  assert.equal(agent.closeCode, 1001);
  assert.equal((await service.exited).code, 0);
  assert.ok(Date.now() - asked < 1000, `ended ${Date.now() - asked} ms after SIGTERM`);

  // The program stops instead of dialling the address again; at its prompt
  // for the next code, the end of its input ends it.
  await program.waitFor('Control turned off: the local service stopped');
  program.proc.stdin.end();
  assert.equal((await program.exited).code, 0);
  assert.ok(!program.lines.some((l) => l.startsWith('Connection lost')), program.lines.join('\n'));
});

test('refused joins free their sockets at once, and the TV page still answers within 1 s', async (t) => {
  const service = await startService(t, { limits: ['--nofile=1024'] });
  const pid = service.proc.pid;
  const before = descriptors(pid);
  // 3,000 joins with a code that was never given, 100 at a time: half the
  // clients answer the close and go, half go at once, answering nothing.
  const started = Date.now();
  let refused = 0;
  for (let wave = 0; wave < 30; wave++) {
    await Promise.all(Array.from({ length: 100 }, async (_, i) => {
      const { status, socket } = await upgrade(service.base, '/ws?code=WRONG0&os=Mac&role=agent');
      assert.equal(status, 101);
      if (i % 2 === 0) {
        await socket.until(() => socket.closeCode !== null, 'the close code');
        if (socket.closeCode === 4003) refused += 1;
      }
      socket.close();
    }));
  }
  const took = Date.now() - started;
  const held = descriptors(pid);
  const answered = await tvPageAnswers(service);
  // The last sockets go within the grace of a close.
  const deadline = Date.now() + 1500;
  while (descriptors(pid) > before + 4 && Date.now() < deadline) await sleep(50);
  const after = descriptors(pid);
  t.diagnostic(`3000 refused joins in ${took} ms; descriptors ${before} before, ${held} right after, ${after} at most 1.5 s later; the TV page answered in ${answered} ms`);
  assert.equal(refused, 1500);
  assert.ok(answered < 1000, `the TV page answered in ${answered} ms`);
  assert.ok(after <= before + 4, `${after} descriptors open, ${before} before`);

  // Each refusal was a line; the same line within a second is printed once, with a count.
  const unknown = 'An agent tried an unknown share code.';
  const counted = () => service.lines.reduce((n, l, i) => {
    if (l === unknown) return n + 1;
    const more = l.match(/^  \(the line above (\d+) more times? within a second\)$/);
    return more && service.lines[i - 1] === unknown ? n + Number(more[1]) : n;
  }, 0);
  const waited = Date.now() + 5000;
  while (counted() < 3000 && Date.now() < waited) await sleep(100);
  const printed = service.lines.filter((l) => l === unknown).length;
  t.diagnostic(`the refusals took ${printed} lines`);
  assert.equal(counted(), 3000);
  assert.ok(printed <= 2 * Math.ceil((Date.now() - started) / 1000), `${printed} lines for 3000 refusals`);
}, { timeout: WAIT_MS * 4 });

test('slow clients do not take every slot, and a request head must come within 5 s', async (t) => {
  const service = await startService(t);
  const url = new URL(service.base);
  // 300 clients that send the first line of a request and stop.
  const slow = [];
  const closedAt = new Map();
  const opened = Date.now();
  defer(t, () => slow.forEach((s) => s.destroy()));
  for (let i = 0; i < 300; i++) {
    const socket = net.connect(Number(url.port), url.hostname);
    socket.on('error', () => {});
    socket.on('close', () => closedAt.set(i, Date.now() - opened));
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write('GET / HTTP/1.1\r\n');
    slow.push(socket);
  }
  await sleep(200);
  const answered = await tvPageAnswers(service);
  t.diagnostic(`with 300 slow clients the TV page answered in ${answered} ms`);
  assert.ok(answered < 1000, `the TV page answered in ${answered} ms`);
  const open = descriptors(service.proc.pid);
  assert.ok(open <= 256 + 12, `${open} descriptors open`);

  // Every slow client is closed once its 5 s are out, not after 30 s.
  const deadline = Date.now() + 8000;
  while (closedAt.size < slow.length && Date.now() < deadline) await sleep(100);
  assert.equal(closedAt.size, slow.length);
  const last = Math.max(...closedAt.values());
  t.diagnostic(`the last slow client was closed ${last} ms after the first connected`);
  assert.ok(last < 7000, `the last slow client was closed after ${last} ms`);
}, { timeout: WAIT_MS * 2 });

test('a terminal that takes nothing holds up nothing, and the lines it missed are counted', async (t) => {
  const service = await startService(t);
  // The service's terminal: a pipe that nobody reads from now on.
  service.proc.stdout.pause();
  const share = await livePage(service, { page: 'share', rooms: 'A1B2C3' });
  const tv = await livePage(service, { page: 'tv', room: 'A1B2C3' });
  // 3,000 lines of about 100 bytes, each another: far past what a pipe holds.
  const name = (i) => `Dana ${i} ${'x'.repeat(60)}`;
  for (let i = 0; i < 3000; i++) share.send({ type: 'share', name: name(i) });
  await tv.until(() => tv.last('tv')?.sharer === name(2999), 'the last share on the TV page');
  const answered = await tvPageAnswers(service);
  t.diagnostic(`with its terminal full the TV page answered in ${answered} ms`);
  assert.ok(answered < 1000, `the TV page answered in ${answered} ms`);

  // Each share logged a line, and each one after the first ended the one
  // before with another: 5,999 lines, each either shown or counted.
  service.proc.stdout.resume();
  const tally = () => {
    let shown = 0;
    let dropped = 0;
    for (const l of service.lines) {
      if (/ shares to A1B2C3\.$/.test(l) || l === 'Control turned off: screen sharing started again.') shown += 1;
      const d = l.match(/^\((\d+) lines? dropped: the terminal took no more for a while\)$/);
      if (d) dropped += Number(d[1]);
    }
    return { shown, dropped };
  };
  const deadline = Date.now() + WAIT_MS;
  while (tally().shown + tally().dropped < 5999 && Date.now() < deadline) await sleep(100);
  const { shown, dropped } = tally();
  t.diagnostic(`${shown} lines shown, ${dropped} dropped`);
  assert.ok(dropped > 0 && shown > 0);
  assert.equal(shown + dropped, 5999);
  share.close();
  tv.close();
}, { timeout: WAIT_MS * 2 });
