// The dashboard: helper code, the site helper, Add screen and every report of
// every installation, in the order they arrived.
import { live, $, show } from '/static/live.js';

const el = (tag, props = {}, ...children) => {
  const e = Object.assign(document.createElement(tag), props);
  e.append(...children);
  return e;
};

function renderJobs(jobs) {
  if (!jobs.length) return [el('p', { className: 'muted', textContent: 'None yet.' })];
  return jobs.slice().reverse().map((job) => {
    const reports = el('ol', { className: 'reports' });
    for (const r of job.reports) {
      if (r.type === 'install-log') {
        reports.append(el('li', { textContent: r.msg }));
      } else if (r.ok) {
        reports.append(el('li', { className: 'ok', textContent: '✓ Installed and started' }));
      } else {
        reports.append(el('li', { className: 'failed', textContent: `✗ ${r.error}` }));
      }
    }
    const state = job.done ? '' : ' — running…';
    const fails = job.fail ? ` (simulated TV set to fail: ${job.fail})` : '';
    return el('div', { className: 'job', id: job.id },
      el('strong', { textContent: `${job.id} · TV at ${job.ip}` }),
      el('span', { className: 'muted', textContent: fails + state }),
      reports);
  });
}

function renderTvs(tvs) {
  if (!tvs.length) return [el('p', { className: 'muted', textContent: 'None yet: Add screen makes one at the IP address given.' })];
  return tvs.map((tv) => el('div', { className: 'job' },
    el('strong', { textContent: `TV at ${tv.ip}` }),
    el('span', { className: 'muted', textContent: tv.claim ? ` — app running, claim ${tv.claim}` : tv.installed ? ' — app installed' : '' }),
    el('pre', { className: 'log', textContent: tv.log.join('\n') })));
}

const send = live({ page: 'dashboard' }, (view) => {
  if (view.type === 'error') {
    $('error').textContent = view.text;
    return;
  }
  if (view.type !== 'dashboard') return;
  show($('code-box'), !!view.helperCode);
  $('helper-code').textContent = view.helperCode;
  $('code-inline').textContent = view.helperCode;
  // The service's address without the key: the program's endpoint needs none.
  $('server-inline').textContent = `http://${location.host}`;
  $('code-minutes').textContent = view.helperCodeMinutes ?? '';
  const h = view.helper;
  $('helper').textContent = h
    ? `“${h.name}” (${h.site}) — ${h.online ? `online${h.os ? ` (${h.os})` : ''}` : 'offline'}`
    : 'No site helper';
  $('helper').classList.toggle('on', !!(h && h.online));
  show($('remove'), !!h);
  $('jobs').replaceChildren(...renderJobs(view.jobs));
  $('tvs').replaceChildren(...renderTvs(view.tvs));
  document.body.dataset.helper = h ? (h.online ? 'online' : 'offline') : 'none';
});

$('new-code').addEventListener('click', () =>
  send({ type: 'new-helper-code', name: $('helper-name').value, site: $('helper-site').value }));
$('remove').addEventListener('click', () => send({ type: 'remove-helper' }));

const port = (id) => {
  const v = $(id).value.trim();
  return v === '' ? null : Number(v);
};
$('add').addEventListener('submit', (e) => {
  e.preventDefault();
  $('error').textContent = '';
  send({
    type: 'add-screen',
    ip: $('ip').value.trim(),
    pairPort: port('pair-port'),
    pairCode: $('pair-code').value.trim(),
    connectPort: port('connect-port'),
    fail: $('fail').value,
  });
});
