// The page: pairs once for a token, polls /snapshot with it, draws what the panel shows.
import {
  drawComputer, drawSession, drawWindow, icon, node, offerExpansion, own,
} from "./draw.js";
import {
  barTone, barValue, deviceName, duration, paceLine, percentText, resetLine, seenAt,
  signInWarning,
} from "./phrases.js";
import { formats, language, loadTexts, pieces, servedText, t } from "./texts.js";
import {
  ask, isToken, readAccounts, readComputers, readDevice, readHeld, readHistory, readSnapshot,
  wasRemoved,
} from "./wire.js";

const TOKEN_KEY = "tolvane.deviceToken";
const OLD_KEY = "tolvane.pairCode"; // an earlier version kept the code itself
const POLL_MS = 2000;
// Others change no faster than this computer hears of them.
const COMPUTERS_MS = 6000;
const RETRY_MS = 5000;

// By id, in camel case: el.pairHint is #pair-hint.
const el = {};
for (const e of document.querySelectorAll("[id]")) {
  el[e.id.replace(/-(.)/g, (_, c) => c.toUpperCase())] = e;
}

// Storage may be off or full: the token then lives with the tab. The code is never kept.
const kept = (key) => {
  try { return localStorage.getItem(key); } catch { return null; }
};
function keep(value) {
  try {
    localStorage.removeItem(OLD_KEY);
    if (value) localStorage.setItem(TOKEN_KEY, value);
    else localStorage.removeItem(TOKEN_KEY);
  } catch { /* kept in memory */ }
}

const isCode = (text) => typeof text === "string" && /^[0-9]{6}$/.test(text);

const servedFromLoopback = () => {
  const host = location.hostname;
  return host === "localhost" || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
};

let ready = false; // the texts are in: the page may draw
let token = null; // null: as this computer's own user
let code = null; // to pair with, until the server answers it
let device = null; // the name this browser is paired under
let deviceAsked = null; // the token GET /device was last asked with
let editing = false;
let polling = false; // there is a way in to ask with
let generation = 0; // bumped with the way in: older answers are dropped
let inFlight = false;
let timer = 0;
let checking = false; // a code waits for its first answer
let last = null; // the last good snapshot and when it came
let unreachable = false;
let needed = null; // id → state, for announcements
let drawn = ""; // the model drawn: an unchanged one keeps selection and focus
const expanded = new Set();
let paces = { report: null, windows: [], accounts: new Map() };
let accounts = []; // default first; false: a Tolvane from before accounts
let accountsAsked = new Set(); // rows /accounts was asked about
let others = []; // the followed computers
let othersNeeded = new Map(); // address → (id → state), for announcements
// Prompts held here, and what came of this page's answers.
const NONE = { allowed: false, list: [] };
let held = NONE;
const said = new Map(); // prompt id → { state, at }

// A 429 (many unknown tokens from here) says nothing of ours: the token stays.
async function fetchSnapshot(sent) {
  const answer = await ask("/snapshot", sent);
  if (answer?.status === 401) return { kind: "refused", removed: wasRemoved(answer.body) };
  const snapshot = answer?.ok ? readSnapshot(answer.body) : null;
  if (!snapshot) return { kind: "unreachable" };
  // Asked only while a session waits, so most polls stay one request.
  if (!snapshot.sessions.some((s) => s.state === "needsInput")) return { kind: "ok", snapshot };
  const prompts = await ask("/permissions", sent);
  return { kind: "ok", snapshot, held: prompts?.ok ? readHeld(prompts.body) : null };
}

// An answer lost on the way cost no refusal: the code is tried again.
async function fetchToken(offered) {
  const nav = navigator;
  const answer = await ask("/pair", null, { code: offered, body: {
    name: deviceName(nav.userAgent, nav.userAgentData, nav.maxTouchPoints), kind: "browser" } });
  if (answer?.status === 401 || answer?.status === 403) return { kind: "refused" };
  const made = answer?.ok ? readDevice(answer.body) : null;
  return made?.token ? { kind: "paired", ...made } : { kind: "unreachable" };
}

// Once per token: the browser may have been renamed elsewhere.
async function fetchDevice(sent, mine) {
  deviceAsked = sent;
  const answer = await ask("/device", sent);
  const known = answer?.ok ? readDevice(answer.body) : null;
  if (mine !== generation) return;
  if (known) device = known.name;
  else deviceAsked = null;
  showFooter();
}

// Once per report of any account; a failure leaves the pace out until the next.
async function fetchHistory(sent) {
  const report = [last.snapshot.usage, ...otherAccounts().map((a) => a.usage)]
    .map((u) => u?.fetchedAt).join();
  if (!/[^,]/.test(report) || report === paces.report) return;
  paces.report = report;
  const answer = await ask("/usage-history", sent);
  if (!answer?.ok || paces.report !== report) return;
  const read = readHistory(answer.body);
  if (!read) return;
  paces = { report, ...read };
  if (last) showView();
}

const otherAccounts = () => (accounts || []).slice(1);

// Right after a snapshot the same way in opened, one at a time, at most every six seconds unless
// `soon`; `take` false keeps the last list.
function listed(path, take) {
  const list = { at: -Infinity };
  list.ask = async (sent, mine, soon, ids) => {
    if (list.busy || (!soon && performance.now() - list.at < COMPUTERS_MS)) return;
    list.at = performance.now();
    list.busy = true;
    const answer = await ask(path, sent);
    list.busy = false;
    if (answer && mine === generation && last && take(answer, ids, sent) !== false) showView();
  };
  return list;
}

// A refusal drops the other computers until a later snapshot; the polling goes on.
const computers = listed("/computers", (answer) => {
  const list = answer.ok && readComputers(answer.body);
  if (!list && answer.status !== 401) return false;
  if (list) announceOthers(list);
  others = list || [];
});

// At once for new rows (a claude started with another config folder).
const accountList = listed("/accounts", (answer, ids, sent) => {
  const list = answer.ok && readAccounts(answer.body);
  for (const id of ids) accountsAsked.add(id);
  if (answer.status === 404) accounts = false;
  else if (list) accounts = list;
  else return false;
  fetchHistory(sent);
});

const visible = () => document.visibilityState === "visible";

// No `ms`: only calls off the waiting poll.
function schedule(ms) {
  clearTimeout(timer);
  timer = 0;
  if (polling && visible()) timer = setTimeout(poll, ms);
}

async function poll() {
  clearTimeout(timer);
  timer = 0;
  if (!polling || inFlight || !visible()) return;
  inFlight = true;
  const askedAt = performance.now();
  const mine = generation;
  const sent = token;
  const offered = code;
  const outcome = offered !== null ? await fetchToken(offered) : await fetchSnapshot(sent);
  inFlight = false;
  if (mine !== generation) {
    // The way in changed meanwhile: ask with the new one.
    poll();
    return;
  }
  if (outcome.kind === "paired") {
    code = null;
    token = deviceAsked = outcome.token;
    device = outcome.name;
    keep(token);
    poll();
  } else if (outcome.kind === "ok") {
    checking = false;
    announce(outcome.snapshot, unreachable);
    unreachable = false;
    last = { snapshot: outcome.snapshot, at: new Date() };
    held = outcome.held === undefined ? NONE : outcome.held ?? held;
    for (const [id, answer] of said) {
      if (answer.at < askedAt && answer.state !== "failed") said.delete(id);
    }
    showView();
    schedule(POLL_MS);
    fetchHistory(sent);
    if (visible()) {
      computers.ask(sent, mine);
      const ids = outcome.snapshot.sessions.map((s) => s.id);
      if (accounts) accountList.ask(sent, mine, ids.some((id) => !accountsAsked.has(id)), ids);
    }
    if (sent !== null && deviceAsked !== sent) fetchDevice(sent, mine);
  } else if (outcome.kind === "refused") {
    // A code is never sent again by itself: each refusal counts towards the lock-out.
    stop();
    if (offered !== null) showPrompt(t("pair.refused"));
    else if (sent !== null) tokenRefused(outcome.removed);
    else showPrompt("");
  } else {
    // The notice itself is a status region: screen readers hear it.
    checking = false;
    unreachable = true;
    showView();
    schedule(RETRY_MS);
  }
}

// With `newToken` (none: as the own user), or pairing with `offered` first.
function start(newToken, offered = null) {
  token = newToken;
  code = offered;
  polling = true;
  generation += 1;
  poll();
}

function stop() {
  polling = false;
  generation += 1;
  schedule();
}

function dropToken() {
  token = device = deviceAsked = null;
  editing = false;
  keep(null);
}

function tokenRefused(removed) {
  stop();
  dropToken();
  showPrompt(removed ? t("pair.removed") : "");
}

function showStaticTexts() {
  document.documentElement.lang = language();
  document.querySelector('meta[name="description"]').content = t("page.description");
  el.pairHint.replaceChildren(...pieces("pair.hint", el.pairHost, t("pair.where"),
    el.pairHint.querySelector("code")));
  for (const e of document.querySelectorAll("[data-t]")) e.textContent = t(e.dataset.t);
}

function forgetOthers() {
  others = [];
  accounts = [];
  computers.at = accountList.at = -Infinity;
  othersNeeded = new Map();
  accountsAsked = new Set();
}

function showPrompt(message) {
  checking = editing = false;
  code = last = needed = null;
  held = NONE;
  said.clear();
  forgetOthers();
  el.others.replaceChildren();
  drawn = "";
  document.title = "Tolvane";
  el.view.hidden = true;
  el.pair.hidden = false;
  el.pairHost.textContent = location.hostname;
  el.pairError.textContent = message;
  el.code.setAttribute("aria-invalid", !!message);
  el.pairButton.disabled = false;
  el.pairButton.textContent = t("pair.button");
  el.code.value = "";
  el.code.focus();
}

function showChecking() {
  checking = true;
  el.pairError.textContent = "";
  el.pairButton.disabled = true;
  el.pairButton.textContent = t("pair.checking");
}

function showView() {
  el.pair.hidden = true;
  el.view.hidden = false;
  render();
}

el.pairForm.addEventListener("submit", (event) => {
  // The policy forbids submitting forms.
  event.preventDefault();
  if (checking) return;
  const typed = el.code.value.replace(/\s+/g, "");
  const wrong = !isCode(typed);
  el.code.setAttribute("aria-invalid", wrong);
  if (wrong) {
    el.pairError.textContent = t("pair.notSix");
    el.code.focus();
    return;
  }
  showChecking();
  start(null, typed);
});

// The token goes at once, whether or not the server hears of it.
el.forget.addEventListener("click", () => {
  const leaving = token;
  stop();
  dropToken();
  showPrompt("");
  if (leaving) ask("/device/forget", leaving, { body: {} });
});

function showFooter() {
  el.forget.hidden = !token && !code;
  el.device.hidden = editing || !token || device === null;
  el.renameForm.hidden = !editing;
  el.deviceText.replaceChildren(...pieces("device.pairedAs", own("span", "device-name", device)));
}

function edit(open) {
  editing = open;
  el.name.value = device;
  invalid("");
  showFooter();
  (open ? el.name : el.rename).focus();
  if (open) el.name.select();
}

function invalid(message) {
  el.renameError.textContent = message;
  el.name.setAttribute("aria-invalid", !!message);
}

el.rename.addEventListener("click", () => edit(true));
el.cancel.addEventListener("click", () => edit(false));
el.name.addEventListener("keydown", (event) => event.key === "Escape" && edit(false));

el.renameForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  const name = el.name.value.trim();
  const sent = token;
  if (!name || name === device) {
    if (name) edit(false);
    else invalid(t("device.nameEmpty"));
    return;
  }
  el.save.disabled = true;
  const answer = await ask("/device/name", sent, { body: { name } });
  el.save.disabled = false;
  if (sent !== token || !editing) return;
  const renamed = answer?.ok ? readDevice(answer.body) : null;
  if (answer?.status === 401) tokenRefused(wasRemoved(answer.body));
  else if (!renamed) invalid(t("device.renameFailed"));
  else {
    device = renamed.name;
    edit(false);
  }
});

document.addEventListener("visibilitychange", () => (visible() ? poll() : schedule()));
// A turned phone can cut a question that fitted before, or no longer cut it.
let resizing = 0;
window.addEventListener("resize", () => {
  clearTimeout(resizing);
  resizing = setTimeout(() => {
    drawn = "";
    if (ready && !el.view.hidden) render();
  }, 200);
});
window.addEventListener("pageshow", (event) => {
  if (event.persisted) poll();
});
window.addEventListener("online", () => {
  if (unreachable) poll();
});

const states = (snapshot) => new Map(snapshot.sessions.map((s) => [s.id, s.state]));

function announce(snapshot, reconnected) {
  const now = states(snapshot);
  const messages = [];
  if (needed) {
    for (const s of snapshot.sessions) {
      const before = needed.get(s.id);
      if (before === s.state) continue;
      if (s.state === "needsInput") {
        messages.push(t("announce.needs", servedText(s.title)));
      } else if (s.state === "complete" && before) {
        messages.push(t("announce.complete", servedText(s.title)));
      }
    }
  }
  needed = now;
  if (reconnected) messages.unshift(t("connection.back", snapshot.hostName || location.host));
  if (messages.length) say(messages.join(". "));
}

// Sessions waiting when a computer is first seen are not news.
function announceOthers(list) {
  const messages = [];
  for (const c of list) {
    if (!c.snapshot) continue;
    const before = othersNeeded.get(c.address);
    for (const s of c.snapshot.sessions) {
      if (before && s.state === "needsInput" && before.get(s.id) !== "needsInput") {
        messages.push(t("announce.needsOn", c.name || c.address, servedText(s.title)));
      }
    }
    othersNeeded.set(c.address, states(c.snapshot));
  }
  if (messages.length) say(messages.join(". "));
}

// Messages of the same moment are read together, not one over the other.
let saying = [];
let sayTimer = 0;
function say(message) {
  saying.push(message);
  el.announcer.textContent = "";
  clearTimeout(sayTimer);
  // A new text node after an empty turn is read even when it repeats the last one.
  sayTimer = setTimeout(() => {
    el.announcer.textContent = saying.join(". ");
    saying = [];
  }, 50);
}

// Every string the view shows; drawn only when it differs.
function model(now) {
  const { snapshot } = last;
  const several = otherAccounts().length ? accounts : [];
  const labels = new Map(several.flatMap((a) => a.sessions.map((id) => [id, a.label])));
  return {
    host: snapshot.hostName,
    usage: [usageModel(snapshot.usage, paces.windows, several[0]?.label, now),
      ...otherAccounts().map((a) => usageModel(a.usage, paces.accounts.get(a.label) ?? [],
        a.label, now))],
    sessions: snapshot.sessions.map((s) => ({ ...sessionModel(s, s.id, now,
      s.state === "needsInput" && held.list.find((p) => p.session === s.id)),
    account: labels.get(s.id) })),
    others: others.map((c) => computerModel(c, now)),
    hooks: snapshot.hooksInstalled,
    updated: formats.clock.format(last.at),
    unreachable,
  };
}

function usageModel(usage, history, label, now) {
  const warning = usage ? signInWarning(usage, now) : null;
  return {
    label,
    loading: !usage,
    warning,
    error: usage && !warning ? servedText(usage.error) : null,
    windows: usage ? usage.windows.map((w, i) => ({
      label: servedText(w.label),
      pace: paceLine(history[i], w.label),
      percent: percentText(w.percent),
      value: barValue(w.percent),
      tone: barTone(w.percent),
      reset: w.resetsAt ? resetLine(w.resetsAt, now) : null,
    })) : [],
  };
}

// `prompt`: held for this session; a device answers only while the panel lets devices.
function sessionModel(s, key, now, prompt) {
  return {
    id: s.id,
    key,
    state: s.state,
    title: servedText(s.title),
    project: servedText(s.project),
    detail: prompt ? prompt.detail : servedText(s.detail),
    since: s.stateSince ? duration(s.stateSince, now) : "",
    expanded: expanded.has(key),
    prompt: prompt ? { id: prompt.id, may: !token || held.allowed,
      said: said.get(prompt.id)?.state ?? null } : null,
  };
}

// Sent once, the buttons waiting; 409: answered elsewhere first. The outcome shows until a
// snapshot asked after it.
async function decide(id, decision) {
  if (said.get(id)?.state === "sending") return;
  const mine = generation;
  said.set(id, { state: "sending" });
  render();
  const reply = await ask("/permissions/answer", token, { body: { id, decision } });
  if (mine !== generation) return;
  const state = reply?.ok ? { allow: "allowed", deny: "denied" }[decision]
    : reply?.status === 409 ? "already" : "failed";
  said.set(id, { state, at: performance.now() });
  render();
  schedule(POLL_MS);
}

el.sessions.addEventListener("click", (event) => {
  const button = event.target.closest("[data-decision]");
  if (button) decide(button.closest(".session").dataset.prompt, button.dataset.decision);
});

function computerModel(c, now) {
  const name = c.name || c.address;
  const status = {
    connecting: { text: t("computer.connecting") },
    reachable: null,
    unreachable: c.lastSeen ? { text: t("computer.lastSeen", seenAt(c.lastSeen, now)) }
      : { name },
    needsPairing: { text: t("computer.needsPairing") },
  }[c.reach];
  if (status && c.reach !== "connecting") status.warn = true;
  const { snapshot } = c;
  const windows = snapshot?.usage?.windows ?? [];
  return {
    name,
    // Two computers may advertise the same name: the address tells them apart.
    address: others.filter((o) => (o.name || o.address) === name).length > 1 ? c.address : null,
    status,
    usage: windows.map((w) => `${servedText(w.label)} ${percentText(w.percent)}`),
    sessions: snapshot
      ? snapshot.sessions.map((s) => sessionModel(s, `${c.address}\n${s.id}`, now)) : null,
  };
}

function toggle(key) {
  if (!expanded.delete(key)) expanded.add(key);
  render();
}

function render() {
  if (!last) {
    drawn = "";
    el.host.textContent = location.host;
    hideParts();
    el.others.replaceChildren();
    el.updated.textContent = "";
    showFooter();
    showConnection(unreachable ? t("connection.first", location.host) : "");
    return;
  }
  const m = model(new Date());
  const signature = JSON.stringify(m);
  if (signature === drawn) return;
  drawn = signature;

  const waiting = [m.sessions, ...m.others.map((c) => c.sessions || [])]
    .flat().filter((s) => s.state === "needsInput").length;
  const host = m.host || location.host;
  document.title = `${waiting ? `(${waiting}) ` : ""}Tolvane — ${host}`;
  el.host.textContent = host;
  showConnection(m.unreachable ? t("connection.lost", host, m.updated) : "");

  el.usage.hidden = !m.usage.some((u) => u.loading || u.warning || u.error || u.windows.length);
  const [first, ...rest] = m.usage;
  fillUsage(el.account, first);
  el.accounts.replaceChildren(...rest.map((u) => {
    const copy = el.account.cloneNode(true);
    copy.removeAttribute("id");
    return fillUsage(copy, u);
  }));

  el.sessionsBlock.hidden = false;
  el.noSessions.hidden = m.sessions.length > 0;
  el.sessions.replaceChildren(...m.sessions.map(drawSession));

  el.hooks.hidden = false;
  el.hooks.className = `hooks ${m.hooks ? "hooks-on" : "hooks-off"}`;
  el.hooks.replaceChildren(icon(m.hooks ? "done" : "warn", "hooks-icon"),
    node("span", "", t(m.hooks ? "hooks.on" : "hooks.off")));

  el.others.replaceChildren(...m.others.map(drawComputer));
  for (const detail of el.view.querySelectorAll(".session-detail")) {
    offerExpansion(detail, expanded, toggle);
  }

  el.updated.textContent = t("updated", m.updated);
  showFooter();
}

// The default account's in the HTML's block, the others' in copies.
function fillUsage(block, u) {
  const [label, loading, signin, error, windows] = block.children;
  label.hidden = !u.label;
  label.textContent = u.label;
  loading.hidden = !u.loading;
  signin.hidden = !u.warning;
  if (u.warning) {
    signin.className = `notice ${u.warning.urgent ? "notice-urgent" : "notice-soon"}`;
    signin.children[0].replaceChildren(icon("warn", "notice-icon"),
      node("span", "", u.warning.title));
    signin.children[1].textContent = u.warning.message;
  }
  error.hidden = u.error === null;
  if (u.error !== null) error.replaceChildren(icon("warn", "error-icon"), own("span", "", u.error));
  windows.replaceChildren(...u.windows.map(drawWindow));
  return block;
}

const hideParts = () => [el.usage, el.sessionsBlock, el.hooks].forEach((e) => (e.hidden = true));

function showConnection(message) {
  el.connection.hidden = !message;
  el.connection.textContent = message;
}

// A code in the address (as in the QR code); null when none, false when not six digits.
function takeLinkedCode() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  if (!fragment.has("code")) return null;
  const linked = fragment.get("code").trim();
  // The code leaves the address bar, history and bookmarks at once.
  history.replaceState(history.state, "", location.pathname + location.search);
  if (!isCode(linked)) {
    stop();
    showPrompt(t("pair.badLink", t("pair.notSix")));
    return false;
  }
  return linked;
}

// The kept token, else a code (linked or kept), else the own user on loopback, else the prompt.
function begin() {
  const old = kept(OLD_KEY);
  const saved = isToken(kept(TOKEN_KEY)) ? kept(TOKEN_KEY) : null;
  keep(saved);
  const linked = takeLinkedCode();
  if (linked === false) return;
  const offered = saved ? null : linked ?? (isCode(old) ? old : null);
  if (saved || offered) {
    start(saved, offered);
    showView();
  } else if (servedFromLoopback()) {
    start(null);
  } else {
    showPrompt("");
  }
}

// A link opened in a tab showing the page only changes the fragment.
window.addEventListener("hashchange", () => {
  const linked = ready && takeLinkedCode();
  // Already paired: the code is not needed.
  if (!linked || (polling && token)) return;
  last = needed = null;
  forgetOthers();
  start(null, linked);
  showView();
});

// The texts first: nothing is drawn in a language not asked for.
async function boot() {
  if (!visible()) {
    document.addEventListener("visibilitychange", boot, { once: true });
    return;
  }
  if (await loadTexts()) {
    ready = true;
    showStaticTexts();
    begin();
    return;
  }
  el.view.hidden = false;
  el.host.textContent = location.host;
  hideParts();
  showConnection(`Can't reach Tolvane at ${location.host} — trying again`);
  setTimeout(boot, RETRY_MS);
}

boot();
