// The page's only way to the desktop host: commands, events and window
// operations through window.__WEFT__. Every failure goes to one sink, so
// the user sees it; callers then stop quietly.

const weft = window.__WEFT__;
const NO_HOST = 'no desktop host: this page runs inside the Vorla app';

export const hostAvailable = Boolean(weft);

let sink = () => {};

export function onFailure(show) {
  sink = show;
}

export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

// An error that has already been shown to the user.
class Shown extends Error {}

function shown(what, err) {
  const text = `${what}: ${errorText(err)}`;
  console.error(text);
  sink(text);
  return new Shown(text);
}

export async function call(command, args = {}) {
  if (!weft) throw shown(command, NO_HOST);
  try {
    return await weft.core.invoke(command, args);
  } catch (err) {
    throw shown(command, err);
  }
}

// Resolves with the function that ends the subscription.
export async function listen(event, handler) {
  if (!weft) throw shown(event, NO_HOST);
  try {
    return await weft.event.listen(event, handler);
  } catch (err) {
    throw shown(event, err);
  }
}

export async function windowOp(name, ...args) {
  const what = `window ${name}`;
  if (!weft) throw shown(what, NO_HOST);
  try {
    return await weft.window[name](...args);
  } catch (err) {
    throw shown(what, err);
  }
}

// Wraps a handler: failures from the calls above are already on screen,
// anything else (a bug) is shown too rather than lost.
export function action(fn) {
  return (...args) => {
    Promise.resolve()
      .then(() => fn(...args))
      .catch((err) => {
        if (!(err instanceof Shown)) shown('error', err);
      });
  };
}
