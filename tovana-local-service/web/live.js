// The key of this run of the service: the first step of the page's address
// (/KEY/tv/A1B2C3). The live connection needs it.
const key = location.pathname.split('/')[1] || '';

// The segments of the page's address after the key: ['tv', 'A1B2C3'].
export const pagePath = location.pathname.split('/').slice(2).map(decodeURIComponent);

// The page's live connection to the service: every change arrives as a whole
// view of the page; the page's actions go back as small messages.
export function live(query, onView) {
  let socket = null;
  let queue = [];
  const connect = () => {
    socket = new WebSocket(`ws://${location.host}/${key}/live?${new URLSearchParams(query)}`);
    socket.onopen = () => {
      for (const m of queue) socket.send(m);
      queue = [];
      document.body.dataset.live = 'open';
    };
    socket.onmessage = (e) => onView(JSON.parse(e.data));
    socket.onclose = () => {
      document.body.dataset.live = 'closed';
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
