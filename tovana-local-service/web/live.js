// The key of this run of the service: the first step of the page's address
// (/KEY/tv/A1B2C3). The live connection needs it.
const key = location.pathname.split('/')[1] || '';

// The segments of the page's address after the key: ['tv', 'A1B2C3'].
export const pagePath = location.pathname.split('/').slice(2).map(decodeURIComponent);

// The page's live connection to the service: every change arrives as a whole
// view of the page; the page's actions go back as small messages.
// While the live connection is down, what the page last showed is out of
// date (a computer connected, control on): it is hidden behind a notice
// until the service answers again.
function showStopped(stopped) {
  let notice = document.getElementById('stopped');
  if (stopped && !notice) {
    notice = document.createElement('p');
    notice.id = 'stopped';
    notice.setAttribute('role', 'alert');
    notice.textContent = 'The local service has stopped (or cannot be reached). This page comes back by itself once it runs again.';
    document.body.prepend(notice);
  }
  if (notice) notice.hidden = !stopped;
  for (const main of document.querySelectorAll('main')) main.hidden = stopped;
}

export function live(query, onView) {
  let socket = null;
  let queue = [];
  const connect = () => {
    socket = new WebSocket(`ws://${location.host}/${key}/live?${new URLSearchParams(query)}`);
    socket.onopen = () => {
      for (const m of queue) socket.send(m);
      queue = [];
      document.body.dataset.live = 'open';
      showStopped(false);
    };
    socket.onmessage = (e) => onView(JSON.parse(e.data));
    socket.onclose = () => {
      document.body.dataset.live = 'closed';
      showStopped(true);
      setTimeout(connect, 1000);
    };
  };
  connect();
  return (message) => {
    const text = JSON.stringify(message);
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else queue.push(text);
  };
}

export const $ = (id) => document.getElementById(id);

export function show(element, on) {
  element.hidden = !on;
}
