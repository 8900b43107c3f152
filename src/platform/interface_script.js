// The page side of the command bridge, injected into every page before
// its own scripts. Calls travel as POST requests to the ipc: scheme; the
// host decides who may call what from the page's address, never from
// anything sent here.
(() => {
  if (window.__WEFT__) return;
  const IPC = "ipc://localhost/";

  async function invoke(cmd, args = {}) {
    let body;
    let type;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      type = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      type = "application/json";
    }
    let res;
    try {
      res = await fetch(IPC + encodeURIComponent(cmd), {
        method: "POST",
        body,
        headers: { "Content-Type": type },
      });
    } catch (e) {
      throw String(e);
    }
    const contentType = res.headers.get("Content-Type") || "";
    if (res.status === 200) {
      if (contentType.startsWith("application/octet-stream")) return res.arrayBuffer();
      const text = await res.text();
      return text.length ? JSON.parse(text) : null;
    }
    const text = await res.text();
    let error;
    try {
      error = JSON.parse(text);
    } catch (_) {
      error = text;
    }
    throw error;
  }

  // Event listeners of this page; the host only sends events that some
  // listener here asked for.
  const listeners = new Map();
  let nextId = 1;

  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke("plugin:event|listen", { event, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  function dispatch(event, payload) {
    for (const [id, l] of listeners) {
      if (l.event !== event) continue;
      try {
        l.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const windowModule = Object.freeze({
    minimize: () => invoke("plugin:window|minimize"),
    maximize: () => invoke("plugin:window|maximize"),
    toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
    close: () => invoke("plugin:window|close"),
    setFullscreen: (value) => invoke("plugin:window|set_fullscreen", { value: !!value }),
    startDragging: () => invoke("plugin:window|start_dragging"),
    isMaximized: () => invoke("plugin:window|is_maximized"),
  });

  // Drag regions: a single left press moves the window, a double press
  // toggles maximize. Controls inside a region keep their own behaviour.
  const INTERACTIVE = "button, input, select, textarea, a, [contenteditable]";
  document.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.closest("[data-weft-drag-region]")) return;
      if (e.target.closest(INTERACTIVE)) return;
      e.preventDefault();
      const key = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
      invoke(key).catch((err) => console.error(err));
    },
    true,
  );

  Object.defineProperty(window, "__WEFT__", {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen, emit }),
      window: windowModule,
    }),
  });
  Object.defineProperty(window, "__WEFT_IPC__", { value: Object.freeze({ dispatch }) });
})();
