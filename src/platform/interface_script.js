// The page side of the command bridge, injected into every page before
// its own scripts. Calls travel as POST requests to the ipc: scheme; the
// host decides who may call what from the page's address, never from
// anything sent here.
//
// The host reads a call's body only when the call carries the body key
// below. WebKit ends the host when it is asked for a body made of a Blob or
// a File, and nothing outside the body tells such a body apart, so the key
// vouches for the body: it lives in this closure alone and goes out only
// with text or byte bodies (this interface's own calls, and the page's own
// fetch calls with such a body). Everything this script relies on is taken
// before any page script runs, so a page cannot swap it for its own.
(() => {
  "use strict";
  if (window.__WEFT__) return;
  const IPC = "ipc://localhost/";
  const KEY_HEADER = "weft-body-key";
  const KEY = "@WEFT_BODY_KEY@";

  const apply = Reflect.apply;
  const create = Object.create;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const engineFetch = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const URLClass = URL;
  const PromiseClass = Promise;
  const promiseReject = Promise.reject;
  const HeadersClass = Headers;
  const isView = ArrayBuffer.isView;
  const bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  const urlProtocol = getter(URL.prototype, "protocol");
  const requestUrl = getter(Request.prototype, "url");
  const searchParamsText = URLSearchParams.prototype.toString;
  const headersForEach = Headers.prototype.forEach;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;

  // Whether `method` accepts `value` as its receiver: the engine checks
  // what an object really is, which no property of a page's can fake.
  function isA(method, value) {
    try {
      apply(method, value, []);
      return true;
    } catch (_) {
      return false;
    }
  }

  function isBytes(value) {
    if (isView(value)) return true;
    if (typeof value !== "object" || value === null) return false;
    // A plain record, the usual arguments of a call, is never bytes: saying
    // so at once spares the engine's check, which throws for it. An object
    // that only claims that prototype is sent as text, which is safe.
    try {
      if (getPrototypeOf(value) === ObjectPrototype) return false;
    } catch (_) {
      return false;
    }
    return isA(bufferLength, value);
  }

  // Bodies that reach the host as plain bytes: no body, a text, bytes, or
  // URL-encoded parameters.
  function isPlainBody(body) {
    if (body === undefined || body === null || typeof body === "string") return true;
    return typeof body === "object" && (isBytes(body) || isA(searchParamsText, body));
  }

  // The init members of fetch, each read once: the page's getters cannot
  // show one body here and hand another to the engine.
  const INIT_MEMBERS = freeze(["body", "cache", "credentials", "duplex", "headers", "integrity", "keepalive",
                               "method", "mode", "priority", "redirect", "referrer", "referrerPolicy", "signal",
                               "window"]);

  function ownInit(init) {
    const own = create(null);
    if (init === undefined || init === null) return own;
    for (let i = 0; i < INIT_MEMBERS.length; i++) {
      const value = init[INIT_MEMBERS[i]];
      if (value !== undefined) own[INIT_MEMBERS[i]] = value;
    }
    return own;
  }

  // The page's headers with the key set, as a plain record: the engine
  // reads a record without running any script of the page's.
  function keyedHeaders(headers) {
    const record = create(null);
    const collect = (value, name) => {
      record[name] = value;
    };
    apply(headersForEach, new HeadersClass(headers === undefined ? [] : headers), [collect]);
    record[KEY_HEADER] = KEY;
    return record;
  }

  // The headers of this interface's own calls, made once.
  function ownHeaders(type) {
    const record = create(null);
    record["Content-Type"] = type;
    record[KEY_HEADER] = KEY;
    return freeze(record);
  }
  const JSON_HEADERS = ownHeaders("application/json");
  const BYTES_HEADERS = ownHeaders("application/octet-stream");

  function isBridgeUrl(text) {
    try {
      return apply(urlProtocol, new URLClass(text), []) === "ipc:";
    } catch (_) {
      return false;  // relative: a page address, never the bridge
    }
  }

  // The page's own fetch: calls to the bridge with a plain body carry the
  // key; any other body goes without it, and the host refuses it unread.
  function keyedFetch(self, args) {
    const input = args[0];
    const init = args[1];
    if (args.length === 0 || isA(requestUrl, input)) return apply(engineFetch, self, args);
    const url = `${input}`;
    // An init that is no object is the engine's to refuse.
    if (!isBridgeUrl(url) || (init !== undefined && init !== null && typeof init !== "object" &&
                              typeof init !== "function"))
      return apply(engineFetch, self, [url, init]);
    const own = ownInit(init);
    if (isPlainBody(own.body)) own.headers = keyedHeaders(own.headers);
    return apply(engineFetch, self, [url, own]);
  }
  // Like the engine's, it reports every failure through its promise, and
  // it names one parameter (fetch.length is 1).
  const rejected = (e) => apply(promiseReject, PromiseClass, [e]);
  window.fetch = function fetch(input) {
    try {
      return keyedFetch(this, arguments);
    } catch (e) {
      return rejected(e);
    }
  };

  async function invoke(cmd, args = {}) {
    const init = create(null);
    init.method = "POST";
    if (isBytes(args)) {
      init.body = args;
      init.headers = BYTES_HEADERS;
    } else {
      init.body = stringify(args === undefined ? {} : args);
      init.headers = JSON_HEADERS;
    }
    let res;
    try {
      res = await apply(engineFetch, window, [IPC + encode(cmd), init]);
    } catch (e) {
      throw toText(e);
    }
    const contentType = res.headers.get("Content-Type") || "";
    if (res.status === 200) {
      if (contentType.startsWith("application/octet-stream")) return res.arrayBuffer();
      const text = await res.text();
      return text.length ? parse(text) : null;
    }
    const text = await res.text();
    let error;
    try {
      error = parse(text);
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

  const windowModule = freeze({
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

  defineProperty(window, "__WEFT__", {
    value: freeze({
      core: freeze({ invoke }),
      event: freeze({ listen, emit }),
      window: windowModule,
    }),
  });
  defineProperty(window, "__WEFT_IPC__", { value: freeze({ dispatch }) });
})();
