// Tolvane's page: trades the six-digit code once for a token, polls GET /snapshot with it and
// draws what the tray panel shows, in the language the server chose for this browser.
import {
  drawComputer, drawSession, drawWindow, icon, node, offerExpansion, own,
} from "./draw.js";
import {
  barTone, barValue, deviceName, duration, paceLine, percentText, resetLine, seenAt,
  signInWarning,
} from "./phrases.js";
import { formats, language, loadTexts, pieces, servedText, t } from "./texts.js";
import {
  TIMEOUT_MS, ask, isToken, readComputers, readDevice, readHistory, readSnapshot, wasRemoved,
} from "./wire.js";

const TOKEN_KEY = "tolvane.deviceToken";
const OLD_KEY = "tolvane.pairCode"; // an earlier version kept the code itself
const POLL_MS = 2000;
// The other computers change no faster than this computer hears from them.
const COMPUTERS_MS = 6000;
const RETRY_MS = 5000;

const $ = (id) => document.getElementById(id);
const el = {
  pair: $("pair"), pairHint: $("pair-hint"), pairHost: $("pair-host"), form: $("pair-form"),
  input: $("code"),
  button: $("pair-button"), error: $("pair-error"),
  view: $("view"), host: $("host"), connection: $("connection"),
  usage: $("usage"), loading: $("usage-loading"),
  signin: $("signin"), signinTitle: $("signin-title"), signinMessage: $("signin-message"),
  usageError: $("usage-error"), windows: $("windows"),
  noSessions: $("no-sessions"), sessions: $("sessions"),
  sessionsBlock: $("sessions-block"),
  hooks: $("hooks"), others: $("others"), updated: $("updated"), forget: $("forget"),
  device: $("device"), deviceText: $("device-text"), rename: $("rename"),
  renameForm: $("rename-form"), name: $("name"), save: $("save"),
  cancel: $("cancel"), renameError: $("rename-error"), announcer: $("announcer"),
};

// localStorage can be switched off or full: the token then lives as long as the tab. The code is
// never kept (whoever reads the storage must not learn it), an earlier version's removed.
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

// The server lets this computer's own user in without a code, and only over loopback.
const servedFromLoopback = () => {
  const host = location.hostname;
  return host === "localhost" || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
};

let ready = false; // the texts are in: the page may draw
let token = null; // null while asking as this computer's own user
let code = null; // to pair with, held only until the server answers it
let device = null; // the name this browser is paired under
let deviceAsked = null; // the token GET /device was last asked with
let editing = false; // the rename field is open
let polling = false; // whether there is a way in to ask with
let generation = 0; // bumped when the way in changes, so that older answers are dropped
let inFlight = false;
let timer = 0;
let checking = false; // a typed or linked code waits for its first answer
let last = null; // the last good snapshot and when it came
let unreachable = false;
let needed = null; // ids and states at the last snapshot, for the announcements
let drawn = ""; // what the view shows now, so that an unchanged answer keeps selection and focus
const expanded = new Set();
// Each window's pace and projection from /usage-history, asked once per usage report.
let paces = { report: null, windows: [] };
// The user's other computers, as this one follows them.
let others = [];
let othersAskedAt = null; // performance.now() of the last GET /computers
let othersInFlight = false;
let othersNeeded = new Map(); // address → (id → state) at the last answer, for announcements

// Network and answers

// A 429 (many unknown tokens from this address) says nothing of ours: kept, and asked again later.
async function fetchSnapshot(sent) {
  const answer = await ask("/snapshot", sent);
  if (answer?.status === 401) return { kind: "refused", removed: wasRemoved(answer.body) };
  const snapshot = answer && answer.ok ? readSnapshot(answer.body) : null;
  return snapshot ? { kind: "ok", snapshot } : { kind: "unreachable" };
}

// The code, once, for a token; an answer lost on the way cost no refusal, so it is tried again.
async function fetchToken(offered) {
  const nav = navigator;
  const answer = await ask("/pair", null, { code: offered, body: {
    name: deviceName(nav.userAgent, nav.userAgentData, nav.maxTouchPoints), kind: "browser" } });
  if (answer?.status === 401 || answer?.status === 403) return { kind: "refused" };
  const made = answer?.ok ? readDevice(answer.body) : null;
  return made?.token ? { kind: "paired", ...made } : { kind: "unreachable" };
}

// The name this browser is kept under, once per token: it may have been renamed elsewhere.
async function fetchDevice(sent, mine) {
  deviceAsked = sent;
  const answer = await ask("/device", sent);
  const known = answer?.ok ? readDevice(answer.body) : null;
  if (mine !== generation) return;
  if (known) device = known.name;
  else deviceAsked = null;
  showFooter();
}

// Asked right after the same way in opened /snapshot; a failure leaves the pace out until the
// next report.
async function fetchHistory(sent, report) {
  paces.report = report;
  const answer = await ask("/usage-history", sent);
  if (!answer || !answer.ok || paces.report !== report) return;
  const windows = readHistory(answer.body);
  if (!windows) return;
  paces.windows = windows;
  if (last) showView();
}

// Asked only right after the same way in opened /snapshot, like the history: a refusal here
// drops the other computers until a later snapshot succeeds, and never stops the polling.
async function fetchComputers(sent, mine) {
  othersAskedAt = performance.now();
  othersInFlight = true;
  const answer = await ask("/computers", sent);
  othersInFlight = false;
  // The last list stays until the next answer.
  if (!answer || mine !== generation || !last) return;
  if (answer.status === 401) {
    others = [];
  } else {
    const list = answer.ok ? readComputers(answer.body) : null;
    if (!list) return;
    announceOthers(list);
    others = list;
  }
  showView();
}

// Polling

const visible = () => document.visibilityState === "visible";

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
  const mine = generation;
  const sent = token;
  const offered = code;
  const outcome = offered !== null ? await fetchToken(offered) : await fetchSnapshot(sent);
  inFlight = false;
  if (mine !== generation) {
    // The way in changed while this was under way: ask again with the new one.
    poll();
    return;
  }
  if (outcome.kind === "paired") {
    code = null;
    token = outcome.token;
    device = outcome.name;
    deviceAsked = token;
    keep(token);
    poll();
  } else if (outcome.kind === "ok") {
    checking = false;
    announce(outcome.snapshot, unreachable);
    unreachable = false;
    last = { snapshot: outcome.snapshot, at: new Date() };
    showView();
    schedule(POLL_MS);
    const report = outcome.snapshot.usage?.fetchedAt ?? null;
    if (report !== null && report !== paces.report) fetchHistory(sent, report);
    if (!othersInFlight && visible()
      && (othersAskedAt === null || performance.now() - othersAskedAt >= COMPUTERS_MS)) {
      fetchComputers(sent, mine);
    }
    if (sent !== null && deviceAsked !== sent) fetchDevice(sent, mine);
  } else if (outcome.kind === "refused") {
    // A code is never sent again by itself: each refusal counts towards the lock-out.
    stop();
    if (offered !== null) {
      showPrompt(t("pair.refused"));
    } else if (sent !== null) {
      tokenRefused(outcome.removed);
    } else {
      showPrompt("");
    }
  } else {
    // The notice itself is a status region: screen readers hear it.
    checking = false;
    unreachable = true;
    showView();
    schedule(RETRY_MS);
  }
}

// Polls with `newToken` (none: as this computer's own user), or pairs with `offered` first.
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
  clearTimeout(timer);
  timer = 0;
}

function dropToken() {
  token = device = deviceAsked = null;
  editing = false;
  keep(null);
}

// The token is unknown now: the prompt, saying so when the user removed this browser.
function tokenRefused(removed) {
  stop();
  dropToken();
  showPrompt(removed ? t("pair.removed") : "");
}

// Screens

// The texts the HTML holds in English until the catalogue is in.
function showStaticTexts() {
  document.documentElement.lang = language();
  document.querySelector('meta[name="description"]').content = t("page.description");
  el.pairHint.replaceChildren(...pieces("pair.hint", el.pairHost, t("pair.where"),
    el.pairHint.querySelector("code")));
  for (const e of document.querySelectorAll("[data-t]")) e.textContent = t(e.dataset.t);
}

function forgetOthers() {
  others = [];
  othersAskedAt = null;
  othersNeeded = new Map();
}

function showPrompt(message) {
  checking = false;
  editing = false;
  code = null;
  last = null;
  needed = null;
  forgetOthers();
  el.others.replaceChildren();
  drawn = "";
  document.title = "Tolvane";
  el.view.hidden = true;
  el.pair.hidden = false;
  el.pairHost.textContent = location.hostname;
  el.error.textContent = message;
  el.input.setAttribute("aria-invalid", message ? "true" : "false");
  el.button.disabled = false;
  el.button.textContent = t("pair.button");
  el.input.value = "";
  el.input.focus();
}

function showChecking() {
  checking = true;
  el.error.textContent = "";
  el.button.disabled = true;
  el.button.textContent = t("pair.checking");
}

function showView() {
  el.pair.hidden = true;
  el.view.hidden = false;
  render();
}

el.form.addEventListener("submit", (event) => {
  // The policy forbids form submissions; the code goes into a request header instead.
  event.preventDefault();
  if (checking) return;
  const typed = el.input.value.replace(/\s+/g, "");
  if (!isCode(typed)) {
    el.error.textContent = t("pair.notSix");
    el.input.setAttribute("aria-invalid", "true");
    el.input.focus();
    return;
  }
  el.input.setAttribute("aria-invalid", "false");
  showChecking();
  start(null, typed);
});

// The token goes at once; should the server not hear of it, the computer lists a device whose
// token nobody holds.
el.forget.addEventListener("click", () => {
  const leaving = token;
  stop();
  dropToken();
  showPrompt("");
  if (leaving) ask("/device/forget", leaving, { body: {} });
});

// The footer: which device this is, renamed in place.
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

document.addEventListener("visibilitychange", () => {
  if (visible()) {
    poll();
  } else {
    clearTimeout(timer);
    timer = 0;
  }
});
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

// Screen readers hear a session that has just turned to needing you or to complete.
function announce(snapshot, reconnected) {
  const now = new Map(snapshot.sessions.map((s) => [s.id, s.state]));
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

// A session of another computer that has just turned to needing you; the ones waiting when
// the computer is first seen are not news.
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
    othersNeeded.set(c.address, new Map(c.snapshot.sessions.map((s) => [s.id, s.state])));
  }
  if (messages.length) say(messages.join(". "));
}

// Messages said within the same moment are read together rather than replace each other.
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

// Drawing

// Every string the view shows, worked out once per answer; drawn only when it differs.
function model(now) {
  const { snapshot } = last;
  const usage = snapshot.usage;
  const warning = usage ? signInWarning(usage, now) : null;
  return {
    host: snapshot.hostName,
    loading: !usage,
    warning,
    error: usage && !warning ? servedText(usage.error) : null,
    windows: usage ? usage.windows.map((w, i) => ({
      label: servedText(w.label),
      pace: paceLine(paces.windows[i], w.label),
      percent: percentText(w.percent),
      value: barValue(w.percent),
      tone: barTone(w.percent),
      reset: w.resetsAt ? resetLine(w.resetsAt, now) : null,
    })) : [],
    sessions: snapshot.sessions.map((s) => sessionModel(s, s.id, now)),
    others: others.map((c) => computerModel(c, now)),
    hooks: snapshot.hooksInstalled,
    updated: formats.clock.format(last.at),
    unreachable,
  };
}

function sessionModel(s, key, now) {
  return {
    id: s.id,
    key,
    state: s.state,
    title: servedText(s.title),
    project: servedText(s.project),
    detail: servedText(s.detail),
    since: s.stateSince ? duration(s.stateSince, now) : "",
    expanded: expanded.has(key),
  };
}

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
  const snapshot = c.snapshot;
  const windows = snapshot && snapshot.usage ? snapshot.usage.windows : [];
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
  if (expanded.has(key)) expanded.delete(key);
  else expanded.add(key);
  render();
}

function render() {
  if (!last) {
    // Asked and not answered yet: only the state of the connection to show.
    drawn = "";
    el.host.textContent = location.host;
    el.usage.hidden = true;
    el.sessionsBlock.hidden = true;
    el.hooks.hidden = true;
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
  document.title = waiting ? `(${waiting}) Tolvane — ${host}` : `Tolvane — ${host}`;
  el.host.textContent = host;
  showConnection(m.unreachable ? t("connection.lost", host, m.updated) : "");

  el.usage.hidden = !(m.loading || m.warning || m.error || m.windows.length);
  el.loading.hidden = !m.loading;
  el.signin.hidden = !m.warning;
  if (m.warning) {
    el.signin.className = `notice ${m.warning.urgent ? "notice-urgent" : "notice-soon"}`;
    el.signinTitle.replaceChildren(icon("warn", "notice-icon"),
      node("span", "", m.warning.title));
    el.signinMessage.textContent = m.warning.message;
  }
  el.usageError.hidden = m.error === null;
  if (m.error !== null) {
    el.usageError.replaceChildren(icon("warn", "error-icon"), own("span", "", m.error));
  }
  el.windows.replaceChildren(...m.windows.map(drawWindow));

  el.sessionsBlock.hidden = false;
  el.noSessions.hidden = m.sessions.length > 0;
  el.sessions.replaceChildren(...m.sessions.map(drawSession));
  for (const detail of el.sessions.querySelectorAll(".session-detail")) {
    offerExpansion(detail, expanded, toggle);
  }

  el.hooks.hidden = false;
  el.hooks.className = `hooks ${m.hooks ? "hooks-on" : "hooks-off"}`;
  el.hooks.replaceChildren(icon(m.hooks ? "done" : "warn", "hooks-icon"),
    node("span", "", t(m.hooks ? "hooks.on" : "hooks.off")));

  el.others.replaceChildren(...m.others.map(drawComputer));
  for (const detail of el.others.querySelectorAll(".session-detail")) {
    offerExpansion(detail, expanded, toggle);
  }

  el.updated.textContent = t("updated", m.updated);
  showFooter();
}

function showConnection(message) {
  el.connection.hidden = !message;
  el.connection.textContent = message;
}

// A code in the address (the panel's QR code holds one); null when none, false when it is not six
// digits (the prompt then says so).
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

// Start: the kept token, else a code from the address or an earlier version, else the computer's
// own user on loopback, else the prompt.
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

// A link opened in a tab that already shows the page only changes the fragment; before the
// texts are in, the start reads it.
window.addEventListener("hashchange", () => {
  const linked = ready && takeLinkedCode();
  // Already paired: the code is not needed.
  if (!linked || (polling && token)) return;
  last = null;
  needed = null;
  forgetOthers();
  start(null, linked);
  showView();
});

// The texts first: nothing is drawn in a language the browser did not ask for.
async function boot() {
  if (!visible()) {
    document.addEventListener("visibilitychange", boot, { once: true });
    return;
  }
  if (await loadTexts(TIMEOUT_MS)) {
    ready = true;
    showStaticTexts();
    begin();
    return;
  }
  // Without a catalogue there are no words in the browser's language: this one stays English.
  el.view.hidden = false;
  el.host.textContent = location.host;
  for (const part of [el.usage, el.sessionsBlock, el.hooks]) part.hidden = true;
  showConnection(`Can't reach Tolvane at ${location.host} — trying again`);
  setTimeout(boot, RETRY_MS);
}

boot();
