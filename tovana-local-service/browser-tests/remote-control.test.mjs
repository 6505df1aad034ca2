// Quick share opens the Share page, "Allow control" gives a code, the program
// joins with it, and what is done on the TV page arrives as the program's
// dry-run lines, in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import {
  browserSkip, Child, defer, openedAddresses, scratch, startService, startBrowser, startProgram, programEnv, waitText, text, screenshot, WAIT_MS,
} from './lib.mjs';

const line = (ev, { x = 0, y = 0, dy = 0, text = '""', key = '' } = {}) =>
  `input ${ev} x=${x.toFixed(3)} y=${y.toFixed(3)} dy=${dy} text=${text} key=${key}`;

// Shares from the Share page at url, allows control, opens the TV page and
// starts the program with the code in env.
async function shareAndJoin(t, browser, url, base, env) {
  const sharePage = await browser.newPage();
  await sharePage.goto(url);
  assert.equal(await text(sharePage, '#rooms'), 'A1B2C3');
  // The words the program tells the person to click.
  assert.equal(await text(sharePage, '#share'), 'Share my screen');
  await sharePage.click('#share');
  await waitText(sharePage, '#shared', /^Sharing$/);
  await sharePage.click('#allow');
  await waitText(sharePage, '#code', /^[A-Z0-9]{6}$/);
  const code = await text(sharePage, '#code');

  const tv = await browser.newPage();
  await tv.goto(`${base}/tv/A1B2C3`);
  await waitText(tv, '#sharer', /^Local tester shares the screen$/);

  const agent = startProgram(t, ['-server', base, code], env);
  const hello = await agent.waitFor(
    '✓ Connected. The TV can now control this computer while Local tester shares the screen.');
  await waitText(tv, '#agent', /^Computer connected \(Mac\)$/);
  await waitText(sharePage, '#agent', /^Computer connected \(Mac\)$/);

  // Every point used lies on whole pixels of the surface, so the fractions are exact.
  const r = await tv.$eval('#surface', (e) => e.getBoundingClientRect().toJSON());
  assert.deepEqual([r.width, r.height], [800, 450]);
  const px = (x, y) => [r.left + x * r.width, r.top + y * r.height];
  return { sharePage, tv, agent, hello, px };
}

test('remote control from the TV page reaches the program in order', { skip: browserSkip }, async (t) => {
  const dir = scratch(t);
  const service = await startService(t);
  const browser = await startBrowser(t, dir);

  // Quick share hands the Share page's address to the opener.
  const share = startProgram(t, ['-server', service.keyed, 'share', 'a1b2c3'], programEnv(dir));
  assert.equal((await share.exited).code, 0);
  const shareUrl = `${service.keyed}/go/A1B2C3`;
  assert.ok(share.lines.includes(`Opening ${shareUrl}`), share.lines.join('\n'));
  const [opened, ...more] = await openedAddresses(dir);
  assert.equal(opened, shareUrl);
  assert.deepEqual(more, []);

  // The program joins with the code, printing input instead of injecting it;
  // the stand-in answers the Accessibility check that a dry run asks too.
  const { sharePage, tv, agent, hello, px } = await shareAndJoin(t, browser, opened, service.keyed,
    programEnv(dir, { TOVANA_CONTROL_DRYRUN: '1', TOVANA_SIM_TRUSTED: '1' }));
  const m = tv.mouse;

  await m.move(...px(0.25, 0.5));
  await m.click(...px(0.5, 0.2));
  // A drag: press, two steps, release.
  await m.move(...px(0.1, 0.1));
  await m.down();
  await m.move(...px(0.3, 0.3), { steps: 2 });
  await m.up();
  await m.click(...px(0.75, 0.8), { button: 'right' });
  await m.wheel({ deltaY: 120 });
  await m.wheel({ deltaX: -40 });
  await tv.keyboard.press('Enter');
  await tv.keyboard.press('ArrowUp');
  await tv.keyboard.press('a');
  await tv.click('[data-key="escape"]');
  await tv.type('#text', 'Hé "quoted"');
  await tv.keyboard.press('Enter');

  const expected = [
    line('move', { x: 0.25, y: 0.5 }),
    line('move', { x: 0.5, y: 0.2 }),
    line('click', { x: 0.5, y: 0.2 }),
    line('move', { x: 0.1, y: 0.1 }),
    line('down', { x: 0.1, y: 0.1 }),
    line('move', { x: 0.2, y: 0.2 }),
    line('move', { x: 0.3, y: 0.3 }),
    line('up', { x: 0.3, y: 0.3 }),
    line('move', { x: 0.75, y: 0.8 }),
    line('rclick', { x: 0.75, y: 0.8 }),
    line('scroll', { dy: -3 }),
    // dx is not printed: a sideways turn shows as dy=0.
    line('scroll', { dy: 0 }),
    line('key', { key: 'enter' }),
    line('key', { key: 'up' }),
    line('text', { text: '"a"' }),
    line('key', { key: 'escape' }),
    line('text', { text: '"Hé \\"quoted\\""' }),
  ];
  const got = await agent.waitForCount(/^input /, expected.length, { from: hello });
  assert.deepEqual(got, expected);

  await screenshot(tv, 'tv-page.webp', 'main');

  // "Stop control" ends control with its reason.
  await tv.click('#stop');
  await agent.waitFor('Control turned off: stopped on the TV', { from: hello });
  await waitText(sharePage, '#agent', /^No computer connected$/);
  // Nothing more came after the last input.
  assert.equal(agent.lines.filter((l) => l.startsWith('input ')).length, expected.length);
  agent.proc.stdin.end();
  assert.equal((await agent.exited).code, 0);
}, { timeout: WAIT_MS * 6 });

// Where the X pointer of the display is: [x, y].
function pointer(display) {
  const r = spawnSync(process.env.TOVANA_X_POINTER, [], { env: { DISPLAY: display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`x-pointer: ${r.stderr}`);
  return r.stdout.trim().split(' ').map(Number);
}

async function pointerAt(display, expected) {
  const deadline = Date.now() + WAIT_MS;
  let got;
  while (Date.now() < deadline) {
    got = pointer(display);
    if (got[0] === expected[0] && got[1] === expected[1]) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(got, expected);
}

test('under Xvfb the TV page moves the X pointer to the expected pixel', {
  timeout: WAIT_MS * 6,
  skip: browserSkip || (!process.env.TOVANA_X_POINTER || !existsSync('/usr/bin/Xvfb') ? 'needs Xvfb and x-pointer' : false),
}, async (t) => {
  const dir = scratch(t);
  // Xvfb names its display on the descriptor given once it is ready.
  const xvfb = new Child('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
  defer(t, () => xvfb.stop());
  const number = await xvfb.waitFor(/^\d+$/);
  const display = `:${xvfb.lines[number]}`;

  const service = await startService(t);
  const browser = await startBrowser(t, dir);
  const { tv, agent, hello, px } = await shareAndJoin(t, browser, `${service.keyed}/go/A1B2C3`,
    service.keyed, programEnv(dir, { DISPLAY: display }));

  // Fractions of the TV's screen are fractions of the 1280×800 display.
  await tv.mouse.move(...px(0.25, 0.5));
  await pointerAt(display, [320, 400]);
  await tv.mouse.click(...px(0.75, 0.2));
  await pointerAt(display, [960, 160]);
  await tv.mouse.move(...px(0.1, 0.1));
  await tv.mouse.down();
  await tv.mouse.move(...px(0.5, 0.9), { steps: 2 });
  await tv.mouse.up();
  await pointerAt(display, [640, 720]);

  // Injected, not printed.
  assert.deepEqual(agent.lines.slice(hello).filter((l) => l.startsWith('input ')), []);
  await tv.click('#stop');
  await agent.waitFor('Control turned off: stopped on the TV', { from: hello });
});
