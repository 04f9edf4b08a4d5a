// The page side of the bridge, injected into the top frame before any page script runs.
(() => {
  'use strict';
  if (window.__native || !window.webkit || !window.webkit.messageHandlers.__brontal) return;
  const port = window.webkit.messageHandlers.__brontal;
  // Taken now, before any page script runs, so nothing can stand in for it later.
  const post = port.postMessage.bind(port);
  // Known to this script only; the shell refuses every message without it, so the message
  // handler that every frame sees serves this top-level page alone.
  const secret = '__BRONTAL_BRIDGE_SECRET__';
  const listeners = new Map();  // event name -> Map(listener id -> handler)
  const closeHandlers = new Set();
  let nextId = 1;

  // Only what JSON carries goes: plain objects and arrays, texts, numbers, booleans and null
  // (undefined members are left out, as JSON does). Anything else is the call's error.
  const plain = new Set(['[object Object]', '[object Array]', '[object String]', '[object Number]', '[object Boolean]']);
  const jsonValue = function (key, value) {
    const type = typeof value;
    if (type === 'function' || type === 'symbol' || type === 'bigint')
      throw new TypeError('a ' + type + ' cannot be sent as JSON');
    if (type === 'object' && value !== null && !plain.has(Object.prototype.toString.call(value)))
      throw new TypeError(Object.prototype.toString.call(value).slice(8, -1) + ' cannot be sent as JSON');
    return value;
  };

  // Replies come back as JSON text {ok, value} or {ok:false, error}; the error value is
  // rejected as it is (a plain string for command errors). The message is JSON text made here,
  // so deep nesting meets the shell's parser and its limit, not the engine's own copy.
  const invoke = (cmd, args) => {
    let name = '';
    let text;
    try {
      name = String(cmd);
      text = JSON.stringify({ secret, cmd: name, args: args === undefined ? {} : args }, jsonValue);
    } catch (e) {
      return Promise.reject('invalid args for command `' + name + '`: ' + (e instanceof Error ? e.message : 'not JSON'));
    }
    return post(text).then((reply) => {
      const r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  };

  const listen = (event, handler) => {
    const id = nextId++;
    let m = listeners.get(event);
    if (!m) listeners.set(event, (m = new Map()));
    m.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => id,
      (e) => { m.delete(id); throw e; });
  };

  const unlisten = (event, id) => {
    const m = listeners.get(event);
    if (!m || !m.delete(id)) return Promise.resolve();
    if (m.size === 0) listeners.delete(event);
    return invoke('plugin:event|unlisten', { event, eventId: id });
  };

  const deliver = (text) => {
    const batch = JSON.parse(text);
    for (let i = 0; i < batch.length; i++) {
      const event = batch[i][0], payload = batch[i][1];
      const m = listeners.get(event);
      if (!m) continue;
      for (const [id, handler] of Array.from(m)) {
        try { handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    }
  };

  // A close request that no handler cancels destroys the window.
  let closeListenerId = null;
  const runCloseHandlers = async (e) => {
    let prevented = false;
    const ev = { event: e.event, id: e.id, payload: e.payload, preventDefault() { prevented = true; } };
    for (const h of Array.from(closeHandlers)) {
      try { await h(ev); } catch (err) { console.error(err); }
    }
    if (!prevented) await invoke('plugin:window|destroy', {});
  };
  const onCloseRequested = async (handler) => {
    closeHandlers.add(handler);
    if (closeListenerId === null) {
      closeListenerId = -1;
      try {
        closeListenerId = await listen('window-close-requested', runCloseHandlers);
      } catch (err) {
        closeListenerId = null;
        closeHandlers.delete(handler);
        throw err;
      }
    }
    return () => {
      closeHandlers.delete(handler);
      if (closeHandlers.size === 0 && closeListenerId !== null && closeListenerId > 0) {
        const id = closeListenerId;
        closeListenerId = null;
        return unlisten('window-close-requested', id);
      }
      return Promise.resolve();
    };
  };

  // A page the back-forward cache gives back keeps its listeners, but the shell forgot them
  // when another document took the window.
  window.addEventListener('pageshow', (e) => {
    if (!e.persisted) return;
    for (const [event, m] of listeners)
      for (const id of m.keys()) invoke('plugin:event|listen', { event, handler: id }).catch(() => {});
  });

  const convertFileSrc = (path) => 'asset://localhost/' + encodeURIComponent(path);

  Object.defineProperty(window, '__native', {
    value: Object.freeze({ invoke, listen, unlisten, onCloseRequested, convertFileSrc, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();
