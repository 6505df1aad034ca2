// The TV page: turns pointer, wheel and keys over the surface into the
// control session's input messages.
import { live, $, pagePath } from '/static/live.js';

const room = pagePath[1] || '';
$('room').textContent = room;
const surface = $('surface');

let controllable = false;
const send = live({ page: 'tv', room }, (view) => {
  if (view.type !== 'tv') return;
  const shared = view.sharer !== null;
  $('sharer').textContent = shared ? `${view.sharer} shares the screen` : 'Nothing is shared to this TV';
  $('sharer').classList.toggle('on', shared);
  $('agent').textContent = view.agent
    ? `Computer connected (${view.agent.os || 'unknown system'})`
    : view.controlAllowed ? 'Control allowed — waiting for the computer' : 'No computer connected';
  $('agent').classList.toggle('on', !!view.agent);
  controllable = !!view.agent;
  $('stop').disabled = !view.agent && !view.controlAllowed;
  surface.classList.toggle('idle', !shared);
  $('caption').innerHTML = '';
  const big = document.createElement('div');
  big.className = 'big';
  big.textContent = shared ? `${view.sharer}'s screen` : 'Waiting for a shared screen';
  $('caption').append(big);
  if (shared) {
    const small = document.createElement('div');
    small.textContent = view.agent ? 'Control is on' : 'Control is off';
    $('caption').append(small);
  }
  document.body.dataset.agent = view.agent ? 'connected' : 'none';
});

const sentLines = [];
function input(fields) {
  if (!controllable) return;
  send({ type: 'input', ...fields });
  sentLines.unshift(Object.entries(fields).map(([k, v]) => `${k}=${typeof v === 'number' ? +v.toFixed(3) : JSON.stringify(v)}`).join(' '));
  sentLines.length = Math.min(sentLines.length, 6);
  $('sent').textContent = sentLines.join('\n');
}

// The pointer's place as fractions of the surface.
function at(e) {
  const r = surface.getBoundingClientRect();
  return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height };
}

function showDot(p) {
  const dot = $('dot');
  dot.style.display = 'block';
  dot.style.left = `${p.x * 100}%`;
  dot.style.top = `${p.y * 100}%`;
}

// A press becomes a click when released where it was made, a drag ("down",
// moves, "up") once it moves further than this many pixels.
const DRAG_PIXELS = 4;
let press = null;

surface.addEventListener('pointerdown', (e) => {
  if (e.button === 2) {
    input({ ev: 'rclick', ...at(e) });
    return;
  }
  if (e.button !== 0) return;
  surface.focus();
  surface.setPointerCapture(e.pointerId);
  press = { at: at(e), cx: e.clientX, cy: e.clientY, dragging: false };
  e.preventDefault();
});

surface.addEventListener('pointermove', (e) => {
  const p = at(e);
  showDot(p);
  if (press && !press.dragging && Math.hypot(e.clientX - press.cx, e.clientY - press.cy) > DRAG_PIXELS) {
    press.dragging = true;
    input({ ev: 'down', ...press.at });
  }
  input({ ev: 'move', ...p });
});

surface.addEventListener('pointerup', (e) => {
  if (e.button !== 0 || !press) return;
  const p = at(e);
  input(press.dragging ? { ev: 'up', ...p } : { ev: 'click', ...p });
  press = null;
});

surface.addEventListener('pointercancel', (e) => {
  if (press && press.dragging) input({ ev: 'up', ...at(e) });
  press = null;
});

// The right button's press was sent as "rclick"; no menu of the browser's.
surface.addEventListener('contextmenu', (e) => e.preventDefault());

// The wheel in whole lines; what is left over waits for the next turn.
const LINE_PIXELS = 40;
let wheelX = 0;
let wheelY = 0;
surface.addEventListener('wheel', (e) => {
  e.preventDefault();
  const scale = e.deltaMode === 1 ? LINE_PIXELS : e.deltaMode === 2 ? LINE_PIXELS * 10 : 1;
  wheelX += e.deltaX * scale;
  wheelY += e.deltaY * scale;
  const lx = Math.trunc(wheelX / LINE_PIXELS);
  const ly = Math.trunc(wheelY / LINE_PIXELS);
  if (lx === 0 && ly === 0) return;
  wheelX -= lx * LINE_PIXELS;
  wheelY -= ly * LINE_PIXELS;
  // The browser counts down and right as positive, the computer's wheel up and left.
  input({ ev: 'scroll', dx: -lx || 0, dy: -ly || 0 });
}, { passive: false });

const KEYS = {
  Enter: 'enter', Backspace: 'backspace', Tab: 'tab', Escape: 'escape', Delete: 'delete',
  ArrowLeft: 'left', ArrowRight: 'right', ArrowDown: 'down', ArrowUp: 'up',
  Home: 'home', End: 'end', PageUp: 'pageup', PageDown: 'pagedown', ' ': 'space',
};

surface.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  if (KEYS[e.key]) {
    input({ ev: 'key', key: KEYS[e.key] });
  } else if ([...e.key].length === 1) {
    input({ ev: 'text', text: e.key });
  } else {
    return;
  }
  e.preventDefault();
});

for (const button of document.querySelectorAll('[data-key]')) {
  button.addEventListener('click', () => input({ ev: 'key', key: button.dataset.key }));
}

$('typing').addEventListener('submit', (e) => {
  e.preventDefault();
  const text = $('text').value;
  if (text) input({ ev: 'text', text });
  $('text').value = '';
});

$('stop').addEventListener('click', () => send({ type: 'stop-control' }));
