// The page side of the bridge, injected into the top frame before any page script runs.
(() => {
  'use strict';
  if (window.__native || !window.webkit || !window.webkit.messageHandlers.__brontal) return;
  const port = window.webkit.messageHandlers.__brontal;
  const listeners = new Map();  // event name -> Map(listener id -> handler)
  const closeHandlers = new Set();
  let nextId = 1;

  // Replies come back as JSON text {ok, value} or {ok:false, error}; the error value is
  // rejected as it is (a plain string for command errors).
  const invoke = (cmd, args) =>
    port.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args }).then((text) => {
      const r = JSON.parse(text);
      if (r.ok) return r.value;
      throw r.error;
    });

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

  const convertFileSrc = (path) => 'asset://localhost/' + encodeURIComponent(path);

  Object.defineProperty(window, '__native', {
    value: Object.freeze({ invoke, listen, unlisten, onCloseRequested, convertFileSrc, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();
