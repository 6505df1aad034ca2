// The Share page: shares "the screen" to the rooms of its address and gives
// control codes.
import { live, $, show, pagePath } from '/static/live.js';

const rooms = pagePath[1] || '';
$('rooms').textContent = rooms.split(',').join(', ');
$('plural').textContent = rooms.includes(',') ? 's' : '';

const send = live({ page: 'share', rooms }, (view) => {
  if (view.type !== 'share') return;
  $('shared').textContent = view.shared ? 'Sharing' : 'Not shared';
  $('shared').classList.toggle('on', view.shared);
  show($('stop-sharing'), view.shared);
  $('share').textContent = view.shared ? 'Share again' : 'Share my screen';
  $('allow').disabled = !view.shared;
  $('allow').textContent = view.code ? 'New code' : 'Allow control';
  show($('code-box'), !!view.code);
  $('code').textContent = view.code;
  $('agent').textContent = view.agent ? `Computer connected (${view.agent.os || 'unknown system'})` : 'No computer connected';
  $('agent').classList.toggle('on', !!view.agent);
  document.body.dataset.code = view.code;
  document.body.dataset.agent = view.agent ? 'connected' : 'none';
});

$('share').addEventListener('click', () => send({ type: 'share', name: $('name').value }));
$('stop-sharing').addEventListener('click', () => send({ type: 'stop-sharing' }));
$('allow').addEventListener('click', () => send({ type: 'allow-control' }));
