// The start page: opens the TV page of another room. The links are relative
// to the page's address, which holds the service's key (/KEY/).
import { $ } from '/static/live.js';

$('another').addEventListener('submit', (e) => {
  e.preventDefault();
  const room = $('another').room.value.toUpperCase().replace(/[^A-Z0-9_,-]/g, '').split(',')[0];
  if (room) location.href = `tv/${room}`;
});
