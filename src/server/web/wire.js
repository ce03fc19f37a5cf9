// Requests to this computer's server and the answers read from them, every member checked for
// its type before the page uses it.

// A request the server never answers must not stop the polling.
export const TIMEOUT_MS = 8000;

// Asks `path` with the token (none: as this computer's own user) or else the `code`; a `body`
// makes it a POST of that JSON. The status and body, or null when no answer came in time.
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

function snapshotOf(json) {
  if (!json || typeof json !== "object" || !Array.isArray(json.sessions)) return null;
  let usage = null;
  if (json.usage && typeof json.usage === "object") {
    const u = json.usage;
    usage = {
      windows: (Array.isArray(u.windows) ? u.windows : [])
        .filter((w) => w && typeof w === "object")
        .map((w) => ({
          label: text(w.label) ?? "",
          percent: typeof w.percent === "number" ? w.percent : NaN,
          resetsAt: dateOf(w.resetsAt),
        })),
      fetchedAt: text(u.fetchedAt),
      error: text(u.error),
      signInProblem: text(u.signInProblem),
      loginExpiresAt: dateOf(u.loginExpiresAt),
    };
  }
  const states = ["needsInput", "running", "complete"];
  return {
    hostName: text(json.hostName) ?? "",
    hooksInstalled: json.hooksInstalled === true,
    usage,
    sessions: json.sessions
      .filter((s) => s && typeof s === "object")
      .map((s, index) => ({
        id: text(s.id) ?? `#${index}`,
        title: text(s.title) ?? "",
        project: text(s.project) ?? "",
        state: states.includes(s.state) ? s.state : "complete",
        detail: text(s.detail),
        stateSince: dateOf(s.stateSince),
      })),
  };
}

// The snapshot; null when the body is not one at all.
export const readSnapshot = (body) => snapshotOf(parse(body));

const REACH = ["connecting", "reachable", "unreachable", "needsPairing"];

// The other computers, each with its snapshot read like this computer's; null when the body is
// not a list of them.
export function readComputers(body) {
  const json = parse(body);
  if (!json || typeof json !== "object" || !Array.isArray(json.computers)) return null;
  return json.computers
    .filter((c) => c && typeof c === "object")
    .map((c) => ({
      name: text(c.name) ?? "",
      address: text(c.address) ?? "",
      reach: REACH.includes(c.reachability) ? c.reachability : "connecting",
      lastSeen: dateOf(c.lastSeen),
      snapshot: snapshotOf(c.snapshot),
    }));
}

// Each window's pace and projection from /usage-history; null when the body holds none.
export function readHistory(body) {
  const json = parse(body);
  if (!json || !Array.isArray(json.windows)) return null;
  return json.windows
    .filter((w) => w && typeof w === "object")
    .map((w) => ({
      label: text(w.label) ?? "",
      pace: typeof w.pace === "number" && Number.isFinite(w.pace) ? w.pace : null,
      full: dateOf(w.projectedFullAt),
      beforeReset: w.fillsBeforeReset === true,
    }));
}

// A token as the server hands it out: URL-safe base64, nothing a header could be split with.
export const isToken = (value) => typeof value === "string" && /^[\w-]{16,256}$/.test(value);

// The device in an answer (its token too when just made); null when the body holds none.
export function readDevice(body) {
  const json = parse(body);
  const token = json?.token ?? null;
  return typeof json?.name === "string" && (token === null || isToken(token))
    ? { name: json.name, token } : null;
}

// Whether a 401 says the user removed this device, rather than that its token is unknown.
export const wasRemoved = (body) => parse(body)?.device === "removed";
