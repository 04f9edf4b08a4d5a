// Failure shapes that tests switch on for REST calls, one rule at a time.
import { sendJson, sendRaw } from "./http.mjs";

// shape -> default status and how the reply is written
const SHAPES = {
  "padded-error": { status: 400, write: (res, status, text, cors) => sendJson(res, status, { error: `  ${text ?? "请求失败"}  ` }, cors) },
  "message-only": { status: 400, write: (res, status, text, cors) => sendJson(res, status, { message: text ?? "请求失败" }, cors) },
  html: {
    status: 502,
    write: (res, status, text, cors) =>
      sendRaw(res, status, `\n<html><body><h1>${text ?? `${status} Bad Gateway`}</h1></body></html>\n`, { ...cors, "content-type": "text/html; charset=utf-8" }),
  },
  empty: { status: 500, write: (res, status, _text, cors) => sendRaw(res, status, "", cors) },
  // Longer than 200 characters and cut short, so clients show a truncated preview.
  "invalid-json": {
    status: 200,
    write: (res, status, text, cors) =>
      sendRaw(res, status, `{"error": "${text ?? "broken ".repeat(40)}`, { ...cors, "content-type": "application/json" }),
  },
  "empty-ok": { status: 200, write: (res, status, _text, cors) => sendRaw(res, status, "", { ...cors, "content-type": "application/json" }) },
};

export const FAULT_SHAPES = Object.keys(SHAPES);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A rule: { path?, method?, shape?, status?, text?, delay_ms?, times? }. Without a shape the
// call is answered normally after the delay. Returns the checked rule or { error }.
export function checkRule(rule) {
  const { path, method, shape, status, text, delay_ms: delayMs, times } = rule;
  if (path !== undefined && (typeof path !== "string" || !path.startsWith("/"))) return { error: "path starts with /" };
  if (method !== undefined && typeof method !== "string") return { error: "method is a text" };
  if (shape !== undefined && !FAULT_SHAPES.includes(shape)) return { error: `shape is one of ${FAULT_SHAPES.join(", ")}` };
  if (shape === undefined && delayMs === undefined) return { error: "give a shape or delay_ms" };
  if (status !== undefined && !(Number.isInteger(status) && status >= 200 && status <= 599)) return { error: "status is 200 to 599" };
  if (text !== undefined && typeof text !== "string") return { error: "text is a text" };
  if (delayMs !== undefined && !(Number.isInteger(delayMs) && delayMs >= 0)) return { error: "delay_ms is a whole number" };
  if (times !== undefined && !(Number.isInteger(times) && times > 0)) return { error: "times is a positive whole number" };
  return { rule: { path, method: method?.toUpperCase(), shape, status, text, delayMs, times } };
}

export function createFaults() {
  let rules = [];
  return {
    add(rule) {
      rules.push(rule);
      return rules.length;
    },
    reset() {
      rules = [];
    },
    // The first matching rule, used up once when it has a count.
    take(method, path) {
      const i = rules.findIndex((r) => (r.path === undefined || r.path === path) && (r.method === undefined || r.method === method));
      if (i < 0) return null;
      const rule = rules[i];
      if (rule.times !== undefined && --rule.times === 0) rules.splice(i, 1);
      return rule;
    },
  };
}

// Applies a rule's delay; returns true when the rule wrote the reply itself.
export async function applyFault(rule, res, cors) {
  if (rule.delayMs) await sleep(rule.delayMs);
  if (!rule.shape) return false;
  const shape = SHAPES[rule.shape];
  shape.write(res, rule.status ?? shape.status, rule.text, cors);
  return true;
}
