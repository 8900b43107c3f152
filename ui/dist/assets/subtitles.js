// Keeps the player's subtitles above a panel that stays over the bottom of
// the window, where they would sit behind it. The player places subtitles by
// "sub-pos", the height of their lower edge in percent of the window's
// height; the page works it out from the panel's top edge and tells the
// player again whenever the window or the panel changes size, and whenever a
// player comes (a new one starts at the bottom).

// Pixels between the subtitles and the panel.
const GAP = 12;

// `invoke` calls a host command. Returns the function to call with each
// status the player reports.
export function keepSubtitlesAbove(panel, invoke) {
  let playerHere = false;
  let sent = null; // the position the player has

  function position() {
    const height = window.innerHeight;
    if (!(height > 0)) return 100;
    const top = panel.getBoundingClientRect().top - GAP;
    return Math.max(0, Math.min(100, Math.floor((100 * top) / height)));
  }

  function place() {
    if (!playerHere) return;
    const pos = position();
    if (pos === sent) return;
    sent = pos;
    // A failure (the player went meanwhile) only means the next player is
    // placed when it comes.
    invoke('player_set_sub_pos', { pos }).catch((err) => {
      sent = null;
      console.error(`player_set_sub_pos: ${err}`);
    });
  }

  new ResizeObserver(place).observe(panel);
  window.addEventListener('resize', place);

  return (status) => {
    if (status === undefined) return;
    // "idle" comes when playback stops and when the player goes.
    playerHere = status !== 'idle';
    if (!playerHere) sent = null;
    place();
  };
}
