import { clock } from './clock.js';
import { action, call, errorText, hostAvailable, listen, onFailure, windowOp } from './bridge.js';
import { keepSubtitlesAbove } from './subtitles.js';

const ICONS = {
  minimize: '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5.5h8"/></svg>',
  maximize: '<svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7"/></svg>',
  restore: '<svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="3" width="5.5" height="5.5"/><path d="M3 3V1.5h5.5V7H7"/></svg>',
  close: '<svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7"/></svg>',
};

const app = document.getElementById('app');
app.innerHTML = `
  <header class="titlebar" data-weft-drag-region>
    <img class="brand-mark" src="/favicon.png" alt="">
    <span class="brand">Vorla</span>
  </header>
  <div class="window-controls">
    <button id="win-minimize" title="Minimize" aria-label="Minimize">${ICONS.minimize}</button>
    <button id="win-maximize" title="Maximize" aria-label="Maximize">${ICONS.maximize}</button>
    <button id="win-close" class="close" title="Close" aria-label="Close">${ICONS.close}</button>
  </div>

  <div class="idle-hint">
    <h1>Vorla</h1>
    <p>Paste a media URL or a magnet link below and press Play.</p>
  </div>

  <section class="dock panel">
    <form id="open-form" class="row">
      <input id="media-url" type="text" placeholder="Media URL or magnet link"
             spellcheck="false" autocomplete="off" aria-label="Media URL or magnet link">
      <button id="open" type="submit" class="primary">Play</button>
    </form>
    <div class="row">
      <button id="play-pause">Play</button>
      <input id="seek" type="range" min="0" max="1" step="0.1" value="0" aria-label="Position">
      <span id="time" class="time">0:00 / 0:00</span>
      <label class="volume">Volume
        <input id="volume" type="range" min="0" max="100" step="1" value="100">
      </label>
      <button id="feedback-open">Feedback</button>
    </div>
    <div class="row status-row">
      <span id="status">idle</span>
      <span id="torrent"></span>
    </div>
    <div id="message" class="message" role="alert" hidden>
      <span id="message-text"></span>
      <button id="message-dismiss" title="Dismiss" aria-label="Dismiss">${ICONS.close}</button>
    </div>
  </section>

  <section id="feedback-panel" class="feedback panel" hidden>
    <div class="row">
      <h2>Feedback report</h2>
      <button id="feedback-close">Close</button>
    </div>
    <pre id="feedback-text"></pre>
  </section>
`;

const $ = (id) => document.getElementById(id);

// ---- messages ------------------------------------------------------------

function showMessage(text) {
  $('message-text').textContent = text;
  $('message').hidden = false;
}

function clearMessage() {
  $('message').hidden = true;
  $('message-text').textContent = '';
}

onFailure(showMessage);
$('message-dismiss').addEventListener('click', clearMessage);

// ---- player state --------------------------------------------------------

// Merged from every "player://state" report, which carries only what changed.
const state = { status: 'idle', time: 0, duration: 0, volume: 100, muted: false, error: null };
let seeking = false;
let adjustingVolume = false;

// Every write below changes the page only when what it shows changes: a
// state report comes five times a second while a video plays, and each
// change of the page costs a repaint of it over the video.
function setText(el, text) {
  if (el.textContent === text) return false;
  el.textContent = text;
  return true;
}

function setValue(el, key, value) {
  if (el[key] !== String(value)) el[key] = value;
}

// The position as the slider shows it: a new value only when the thumb
// moves by a pixel at least (or the slider's range changed). A thumb that
// moves only a few pixels a second (a film) moves with the clock, so the
// page changes once a second and not two or three times.
let shownSeek = null;

function renderSeek(clockChanged) {
  const seek = $('seek');
  setValue(seek, 'max', state.duration > 0 ? state.duration : 1);
  if (seeking) {
    shownSeek = null;
    return;
  }
  const time = Number(state.time) || 0;
  const max = Number(seek.max);
  const width = seek.clientWidth;
  const px = Math.round((Math.min(Math.max(time, 0), max) / max) * width);
  const key = `${max}:${width}:${px}`;
  if (key === shownSeek) return;
  const sameRange = shownSeek !== null && shownSeek.startsWith(`${max}:${width}:`);
  if (sameRange && !clockChanged && width / max < 4) return;
  shownSeek = key;
  seek.value = time;
}

function render() {
  const idle = !state.status || state.status === 'idle';
  document.body.classList.toggle('idle', idle);

  setText($('play-pause'), state.status === 'playing' ? 'Pause' : 'Play');
  const clockChanged = setText($('time'), `${clock(state.time)} / ${clock(state.duration)}`);
  renderSeek(clockChanged);

  if (!adjustingVolume && Number.isFinite(state.volume)) setValue($('volume'), 'value', state.volume);

  setText($('status'), state.error ? `error: ${state.error}` : state.status || 'idle');
  $('status').classList.toggle('bad', Boolean(state.error));
}

// The dock never hides: subtitles go above it. A failure to place them is
// no failure of the user's, so it is not shown.
const placeSubtitles = keepSubtitlesAbove(document.querySelector('.dock'),
  (command, args) => (hostAvailable ? window.__WEFT__.core.invoke(command, args) : Promise.reject('no desktop host')));

function onState({ payload }) {
  if (!payload || typeof payload !== 'object') return;
  Object.assign(state, payload);
  if (['playing', 'ended', 'error'].includes(payload.status)) stopTorrentPolling();
  render();
  placeSubtitles(payload.status);
}

$('play-pause').addEventListener('click', action(() =>
  call(state.status === 'playing' ? 'player_pause' : 'player_play')));

$('seek').addEventListener('input', () => { seeking = true; });
$('seek').addEventListener('change', action(async () => {
  seeking = false;
  await call('player_seek', { seconds: Number($('seek').value), mode: 'absolute' });
}));

$('volume').addEventListener('input', action(async () => {
  adjustingVolume = true;
  await call('player_set_volume', { volume: Number($('volume').value) });
}));
$('volume').addEventListener('change', () => { adjustingVolume = false; });

// ---- opening media -------------------------------------------------------

let openCount = 0;    // tells a stale open apart from the latest one
let torrent = null;   // info hash of the torrent being streamed
let polled = null;    // info hash whose progress is being polled
let pollTimer = 0;

function formatBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = Number(n) || 0;
  let i = 0;
  while (value >= 1000 && i < units.length - 1) {
    value /= 1000;
    i += 1;
  }
  return `${value.toFixed(i === 0 ? 0 : 1)} ${units[i]}`;
}

function torrentText(s) {
  if (s.state === 'error') return `torrent error: ${s.error ?? 'unknown'}`;
  const peers = `${s.peersLive} peer${s.peersLive === 1 ? '' : 's'}`;
  if (!s.fileLen) return `torrent ${s.state}, ${peers}`;
  const pct = ((100 * s.fileDone) / s.fileLen).toFixed(1);
  return `torrent ${s.state}: ${formatBytes(s.fileDone)} of ${formatBytes(s.fileLen)} (${pct}%), ${peers}`;
}

function stopTorrentPolling() {
  polled = null;
  clearTimeout(pollTimer);
  pollTimer = 0;
  $('torrent').textContent = '';
}

async function pollTorrent(hash) {
  let status;
  try {
    status = await call('torrent_status', { infoHash: hash });
  } catch {
    return; // shown already; polling ends here
  }
  if (hash !== polled) return;
  if (!status) {
    stopTorrentPolling();
    return;
  }
  $('torrent').textContent = torrentText(status);
  pollTimer = setTimeout(() => pollTorrent(hash), 1000);
}

function startTorrentPolling(hash) {
  stopTorrentPolling();
  polled = hash;
  $('torrent').textContent = 'torrent: starting';
  pollTimer = setTimeout(() => pollTorrent(hash), 0);
}

function releaseTorrent() {
  stopTorrentPolling();
  if (!torrent) return;
  const hash = torrent;
  torrent = null;
  call('torrent_release', { infoHash: hash }).catch(() => {}); // shown already
}

async function openMedia() {
  const link = $('media-url').value.trim();
  if (!link) {
    showMessage('Paste a media URL or a magnet link first.');
    return;
  }
  const mine = ++openCount;
  clearMessage();
  releaseTorrent();

  let url = link;
  if (/^magnet:/i.test(link)) {
    $('torrent').textContent = 'torrent: fetching metadata';
    let info;
    try {
      info = await call('torrent_open', { magnet: link });
    } finally {
      if (mine === openCount) $('torrent').textContent = '';
    }
    if (mine !== openCount) {
      // Something else was opened meanwhile: this torrent is not wanted.
      call('torrent_release', { infoHash: info.infoHash }).catch(() => {});
      return;
    }
    torrent = info.infoHash;
    startTorrentPolling(torrent);
    url = info.url;
  }
  await call('player_load', { url });
}

$('open-form').addEventListener('submit', (event) => {
  event.preventDefault();
  action(openMedia)();
});

// ---- feedback ------------------------------------------------------------

$('feedback-open').addEventListener('click', action(async () => {
  const ctx = await call('feedback_context');
  const log = ctx.log ? ctx.log : '(the log is empty)';
  $('feedback-text').textContent = `Vorla ${ctx.version} on ${ctx.os}\n\n${log}`;
  $('feedback-panel').hidden = false;
  $('feedback-text').scrollTop = $('feedback-text').scrollHeight;
}));

$('feedback-close').addEventListener('click', () => {
  $('feedback-panel').hidden = true;
});

// ---- window controls -----------------------------------------------------

async function showMaximized() {
  const maximized = await windowOp('isMaximized');
  const button = $('win-maximize');
  const label = maximized ? 'Restore' : 'Maximize';
  button.title = label;
  button.setAttribute('aria-label', label);
  button.innerHTML = maximized ? ICONS.restore : ICONS.maximize;
}

$('win-minimize').addEventListener('click', action(() => windowOp('minimize')));
$('win-maximize').addEventListener('click', action(() => windowOp('toggleMaximize')));
$('win-close').addEventListener('click', action(() => windowOp('close')));

// ---- start ---------------------------------------------------------------

render();
if (!hostAvailable) {
  showMessage('No desktop host: this page runs inside the Vorla app.');
} else {
  action(() => listen('player://state', onState))();
  action(() => listen('weft://resize', action(showMaximized)))();
  action(showMaximized)();
}

// A failure that no handler caught still reaches the user.
window.addEventListener('unhandledrejection', (event) => {
  showMessage(errorText(event.reason));
});
