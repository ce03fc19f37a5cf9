// Requests, and their answers with every member's type checked.

// A request the server never answers must not stop the polling.
const TIMEOUT_MS = 8000;

// With the token (none: as the own user) or the `code`; a `body` makes it a POST. Null when no
// answer came in time.
export async function ask(path, token, { code, body } = {}) {
  const controller = new AbortController();
  const timeout = setTimeout(() => controller.abort(), TIMEOUT_MS);
  const headers = token ? { Authorization: `Bearer ${token}` }
    : code ? { "X-Pair-Code": code } : {};
  if (body) headers["Content-Type"] = "application/json";
  try {
    const response = await fetch(path, { method: body ? "POST" : "GET", cache: "no-store",
      credentials: "omit", redirect: "error", headers, body: body && JSON.stringify(body),
      signal: controller.signal });
    return { status: response.status, ok: response.ok, body: await response.text() };
  } catch {
    return null;
  } finally {
    clearTimeout(timeout);
  }
}

const text = (value) => (typeof value === "string" ? value : null);
const dateOf = (value) => {
  if (typeof value !== "string") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
};
const parse = (body) => {
  try { return JSON.parse(body); } catch { return null; }
};
// The objects of a would-be list.
const objects = (list) => (Array.isArray(list) ? list : [])
  .filter((x) => x && typeof x === "object");

const usageOf = (u) => (u && typeof u === "object" ? {
  windows: objects(u.windows).map((w) => ({
    label: text(w.label) ?? "",
    percent: typeof w.percent === "number" ? w.percent : NaN,
    resetsAt: dateOf(w.resetsAt),
  })),
  fetchedAt: text(u.fetchedAt),
  error: text(u.error),
  signInProblem: text(u.signInProblem),
  loginExpiresAt: dateOf(u.loginExpiresAt),
} : null);

function snapshotOf(json) {
  if (!Array.isArray(json?.sessions)) return null;
  const states = ["needsInput", "running", "complete"];
  return {
    hostName: text(json.hostName) ?? "",
    hooksInstalled: json.hooksInstalled === true,
    usage: usageOf(json.usage),
    sessions: objects(json.sessions).map((s, index) => ({
      id: text(s.id) ?? `#${index}`,
      title: text(s.title) ?? "",
      project: text(s.project) ?? "",
      state: states.includes(s.state) ? s.state : "complete",
      detail: text(s.detail),
      stateSince: dateOf(s.stateSince),
    })),
  };
}

// Null when not a snapshot at all.
export const readSnapshot = (body) => snapshotOf(parse(body));

const REACH = ["connecting", "reachable", "unreachable", "needsPairing"];

export function readComputers(body) {
  const json = parse(body);
  if (!Array.isArray(json?.computers)) return null;
  return objects(json.computers).map((c) => ({
    name: text(c.name) ?? "",
    address: text(c.address) ?? "",
    reach: REACH.includes(c.reachability) ? c.reachability : "connecting",
    lastSeen: dateOf(c.lastSeen),
    snapshot: snapshotOf(c.snapshot),
  }));
}

const outlookOf = (windows) => objects(windows).map((w) => ({
  label: text(w.label) ?? "",
  pace: typeof w.pace === "number" && Number.isFinite(w.pace) ? w.pace : null,
  full: dateOf(w.projectedFullAt),
  beforeReset: w.fillsBeforeReset === true,
}));

// Each window's pace and projection, the other accounts' by label.
export function readHistory(body) {
  const json = parse(body);
  if (!Array.isArray(json?.windows)) return null;
  return { windows: outlookOf(json.windows),
    accounts: new Map(objects(json.accounts).map((a) => [a.label, outlookOf(a.windows)])) };
}

// The Claude accounts, the default first.
export function readAccounts(body) {
  const list = parse(body)?.accounts;
  return Array.isArray(list) ? objects(list).filter((a) => text(a.label) !== null)
    .map((a) => ({ label: a.label, usage: usageOf(a.usage),
      sessions: (Array.isArray(a.sessions) ? a.sessions : []).filter(text) })) : null;
}

// Held prompts, and whether devices may answer them.
export function readHeld(body) {
  const json = parse(body);
  return Array.isArray(json?.permissions) ? { allowed: json.answersAllowed === true,
    list: objects(json.permissions).filter((p) => text(p.id))
      .map((p) => ({ id: p.id, session: p.sessionId, detail: text(p.detail) ?? "" })) } : null;
}

// URL-safe base64: nothing a header could be split with.
export const isToken = (value) => typeof value === "string" && /^[\w-]{16,256}$/.test(value);

// The device, with its token when just made.
export function readDevice(body) {
  const json = parse(body);
  const token = json?.token ?? null;
  return typeof json?.name === "string" && (token === null || isToken(token))
    ? { name: json.name, token } : null;
}

export const wasRemoved = (body) => parse(body)?.device === "removed";
