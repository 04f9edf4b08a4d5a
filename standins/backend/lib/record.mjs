// What the stand-in received, in arrival order, for tests to read back.
export function createRecord() {
  let entries = [];
  let seq = 0;
  return {
    add(kind, fields) {
      entries.push({ seq: ++seq, ts: Date.now(), kind, ...fields });
    },
    // `kinds` empty means every kind; `since` skips entries up to that sequence number.
    list({ kinds = [], since = 0 } = {}) {
      return entries.filter((e) => e.seq > since && (kinds.length === 0 || kinds.includes(e.kind)));
    },
    clear() {
      entries = [];
    },
  };
}
