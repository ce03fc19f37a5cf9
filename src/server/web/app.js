"use strict";

// Tolvane's page: pairs with the six-digit code, polls GET /snapshot and draws what the tray
// panel shows. Every text from the snapshot goes into the page through textContent only.
(() => {
  const CODE_KEY = "tolvane.pairCode";
  const POLL_MS = 2000;
  // The other computers change no faster than this computer hears from them.
  const COMPUTERS_MS = 6000;
  const RETRY_MS = 5000;
  // A request the server never answers must not stop the polling.
  const TIMEOUT_MS = 8000;
  // Three days leave time to sign in again before usage stops updating.
  const SIGN_IN_NOTICE_MS = 259200 * 1000;
  const REFUSED = "Wrong code, or too many tries — wait a minute and try again.";
  const NOT_SIX_DIGITS = "The pairing code is six digits, like 482913.";
  const SVG = "http://www.w3.org/2000/svg";

  const $ = (id) => document.getElementById(id);
  const el = {
    pair: $("pair"), pairHost: $("pair-host"), form: $("pair-form"), input: $("code"),
    button: $("pair-button"), error: $("pair-error"),
    view: $("view"), host: $("host"), connection: $("connection"),
    usage: $("usage"), loading: $("usage-loading"), signin: $("signin"),
    signinTitle: $("signin-title"), signinMessage: $("signin-message"),
    usageError: $("usage-error"), windows: $("windows"),
    noSessions: $("no-sessions"), sessions: $("sessions"),
    sessionsBlock: $("sessions-block"),
    hooks: $("hooks"), others: $("others"), updated: $("updated"), forget: $("forget"),
    announcer: $("announcer"),
  };

  // localStorage can be switched off or full; the code then lives as long as the tab.
  let memoryCode = null;
  const stored = {
    get() {
      try { return localStorage.getItem(CODE_KEY); } catch { return memoryCode; }
    },
    set(value) {
      memoryCode = value;
      try { localStorage.setItem(CODE_KEY, value); } catch { /* kept in memory */ }
    },
    clear() {
      memoryCode = null;
      try { localStorage.removeItem(CODE_KEY); } catch { /* nothing kept */ }
    },
  };

  const isCode = (text) => typeof text === "string" && /^[0-9]{6}$/.test(text);

  // The server lets this computer's own user in without a code, and only over loopback.
  const servedFromLoopback = () => {
    const host = location.hostname;
    return host === "localhost" || host === "[::1]" || /^127(\.\d{1,3}){3}$/.test(host);
  };

  let code = null; // sent as X-Pair-Code; null while asking as this computer's own user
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

  async function fetchSnapshot(sent) {
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await fetch("/snapshot", {
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        headers: sent ? { "X-Pair-Code": sent } : {},
        signal: controller.signal,
      });
      if (response.status === 401) return { kind: "refused" };
      if (!response.ok) return { kind: "unreachable" };
      const snapshot = readSnapshot(await response.text());
      return snapshot ? { kind: "ok", snapshot } : { kind: "unreachable" };
    } catch {
      return { kind: "unreachable" };
    } finally {
      clearTimeout(timeout);
    }
  }

  // Asked only right after the same way in opened /snapshot, so it adds no refusal of its own
  // unless the code changes in between; a failure leaves the pace out until the next report.
  async function fetchHistory(sent, report) {
    paces.report = report;
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await fetch("/usage-history", {
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        headers: sent ? { "X-Pair-Code": sent } : {},
        signal: controller.signal,
      });
      if (!response.ok || paces.report !== report) return;
      const json = JSON.parse(await response.text());
      if (!json || !Array.isArray(json.windows)) return;
      paces.windows = json.windows
        .filter((w) => w && typeof w === "object")
        .map((w) => ({
          label: text(w.label) ?? "",
          pace: typeof w.pace === "number" && Number.isFinite(w.pace) ? w.pace : null,
          full: dateOf(w.projectedFullAt),
          beforeReset: w.fillsBeforeReset === true,
        }));
      if (last) showView();
    } catch {
      // No pace this time.
    } finally {
      clearTimeout(timeout);
    }
  }

  // Asked only right after the same way in opened /snapshot, like the history: a refusal here
  // drops the other computers until a later snapshot succeeds, and never stops the polling.
  async function fetchComputers(sent, mine) {
    othersAskedAt = performance.now();
    othersInFlight = true;
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), TIMEOUT_MS);
    try {
      const response = await fetch("/computers", {
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        headers: sent ? { "X-Pair-Code": sent } : {},
        signal: controller.signal,
      });
      if (mine !== generation || !last) return;
      if (response.status === 401) {
        others = [];
      } else {
        if (!response.ok) return;
        const list = readComputers(await response.text());
        if (!list || mine !== generation || !last) return;
        announceOthers(list);
        others = list;
      }
      showView();
    } catch {
      // The last list stays until the next answer.
    } finally {
      othersInFlight = false;
      clearTimeout(timeout);
    }
  }

  const text = (value) => (typeof value === "string" ? value : null);
  const dateOf = (value) => {
    if (typeof value !== "string") return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  };

  // The snapshot, with every member checked for its type; null when it is not one at all.
  function readSnapshot(body) {
    try { return snapshotOf(JSON.parse(body)); } catch { return null; }
  }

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

  const REACH = ["connecting", "reachable", "unreachable", "needsPairing"];

  // The other computers, each member checked like the snapshot's; null when it is not a list.
  function readComputers(body) {
    let json;
    try { json = JSON.parse(body); } catch { return null; }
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
    const sent = code;
    const outcome = await fetchSnapshot(sent);
    inFlight = false;
    if (mine !== generation) {
      // The way in changed while this was under way: ask again with the new one.
      poll();
      return;
    }
    if (outcome.kind === "ok") {
      checking = false;
      announce(outcome.snapshot, unreachable);
      unreachable = false;
      last = { snapshot: outcome.snapshot, at: new Date() };
      showView();
      schedule(POLL_MS);
      const report = outcome.snapshot.usage ? outcome.snapshot.usage.fetchedAt : null;
      if (report !== null && report !== paces.report) fetchHistory(sent, report);
      if (!othersInFlight && visible()
        && (othersAskedAt === null || performance.now() - othersAskedAt >= COMPUTERS_MS)) {
        fetchComputers(sent, mine);
      }
    } else if (outcome.kind === "refused") {
      // Never asked again by itself: each refusal counts towards the lock-out.
      stop();
      if (sent !== null) {
        if (stored.get() === sent) stored.clear();
        showPrompt(REFUSED);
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

  function start(newCode) {
    code = newCode;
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

  // Screens

  function forgetOthers() {
    others = [];
    othersAskedAt = null;
    othersNeeded = new Map();
  }

  function showPrompt(message) {
    checking = false;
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
    el.button.textContent = "Pair";
    el.input.value = "";
    el.input.focus();
  }

  function showChecking() {
    checking = true;
    el.error.textContent = "";
    el.button.disabled = true;
    el.button.textContent = "Checking…";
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
      el.error.textContent = NOT_SIX_DIGITS;
      el.input.setAttribute("aria-invalid", "true");
      el.input.focus();
      return;
    }
    el.input.setAttribute("aria-invalid", "false");
    stored.set(typed);
    showChecking();
    start(typed);
  });

  el.forget.addEventListener("click", () => {
    stop();
    stored.clear();
    showPrompt("");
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
      if (!el.view.hidden) render();
    }, 200);
  });
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) poll();
  });
  window.addEventListener("online", () => {
    if (unreachable) poll();
  });

  // Dates and numbers, in the browser's language and time zone

  const relativeFormat = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  const weekdayTime = new Intl.DateTimeFormat(undefined,
    { weekday: "short", hour: "numeric", minute: "2-digit" });
  const clock = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  const dayClock = new Intl.DateTimeFormat(undefined,
    { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
  // "14:02" today; an older time needs its day.
  const seenAt = (date, now) =>
    (date.toDateString() === now.toDateString() ? clock : dayClock).format(date);
  const unitFormats = new Map();
  const unitFormat = (unit) => {
    if (!unitFormats.has(unit)) {
      unitFormats.set(unit,
        new Intl.NumberFormat(undefined, { style: "unit", unit, unitDisplay: "short" }));
    }
    return unitFormats.get(unit);
  };

  // Calendar months, with the day kept inside the target month (31 January + 1 = 28 February).
  function addMonths(date, months) {
    const result = new Date(date.getTime());
    const day = result.getDate();
    result.setDate(1);
    result.setMonth(result.getMonth() + months);
    const lastDay = new Date(result.getFullYear(), result.getMonth() + 1, 0).getDate();
    result.setDate(Math.min(day, lastDay));
    return result;
  }
  function addDays(date, days) {
    const result = new Date(date.getTime());
    result.setDate(result.getDate() + days);
    return result;
  }

  // How many whole units lie from `from` towards `to` without passing it.
  function wholeUnits(from, to, add, guess) {
    const forward = to >= from;
    const step = forward ? 1 : -1;
    const passes = (n) => (forward ? add(from, n) > to : add(from, n) < to);
    let n = guess;
    while (n !== 0 && passes(n)) n -= step;
    while (!passes(n + step)) n += step;
    return n;
  }

  // "tomorrow", "in 3 hours", "2 days ago": the largest calendar unit that fits, as the panel
  // words it.
  function relative(date, now) {
    const ms = date - now;
    const months = (date.getFullYear() - now.getFullYear()) * 12
      + date.getMonth() - now.getMonth();
    const calendar = [
      ["year", (d, n) => addMonths(d, 12 * n), Math.trunc(months / 12)],
      ["month", addMonths, months],
      ["week", (d, n) => addDays(d, 7 * n), Math.trunc(ms / 604800000)],
      ["day", addDays, Math.trunc(ms / 86400000)],
    ];
    for (const [unit, add, guess] of calendar) {
      const n = wholeUnits(now, date, add, guess);
      if (n !== 0) return relativeFormat.format(n, unit);
    }
    for (const [unit, size] of [["hour", 3600000], ["minute", 60000], ["second", 1000]]) {
      const n = Math.trunc(ms / size);
      if (n !== 0 || unit === "second") return relativeFormat.format(n, unit);
    }
    return "";
  }

  // "for 5 min": how long a session has been in its state.
  function duration(since, now) {
    const seconds = Math.floor((now - since) / 1000);
    if (seconds < 60) return "just now";
    for (const [unit, size] of [["day", 86400], ["hour", 3600], ["minute", 60]]) {
      if (seconds >= size) return `for ${unitFormat(unit).format(Math.floor(seconds / size))}`;
    }
    return "";
  }

  // "6 % ahead of pace · At this pace: 100 % by Thu 14:20", as the panel says it; the history
  // lists the report's windows in the same order.
  function paceLine(h, label) {
    if (!h || h.label !== label) return null;
    const parts = [];
    if (h.pace !== null) {
      const points = Math.round(Math.min(Math.abs(h.pace), 1e6));
      parts.push(Math.abs(h.pace) <= 5 ? "On pace"
        : `${points} % ${h.pace > 0 ? "ahead of" : "behind"} pace`);
    }
    if (h.full) {
      parts.push(h.beforeReset ? `At this pace: 100 % by ${weekdayTime.format(h.full)}`
        : "At this pace: 100 % after the reset");
    }
    return parts.length ? { text: parts.join(" · "), warn: h.beforeReset } : null;
  }

  function percentText(percent) {
    // Past this no real utilisation lies.
    if (!Number.isFinite(percent) || Math.abs(percent) >= 1e9) return "–";
    return `${Math.sign(percent) * Math.round(Math.abs(percent))}%`;
  }
  const barValue = (percent) =>
    (Number.isFinite(percent) ? Math.min(Math.max(percent, 0), 100) : 0);
  function barTone(percent) {
    if (!Number.isFinite(percent)) return "accent";
    if (percent >= 90) return "red";
    if (percent >= 70) return "orange";
    return "accent";
  }

  function signInWarning(usage, now) {
    if (usage.signInProblem !== null) {
      return {
        title: "Usage isn't updating",
        message: `${usage.signInProblem} Tolvane keeps trying to renew it.`,
        urgent: true,
      };
    }
    if (usage.loginExpiresAt && usage.loginExpiresAt - now < SIGN_IN_NOTICE_MS) {
      return {
        title: `Claude sign-in ends ${relative(usage.loginExpiresAt, now)}`,
        message: "Run claude in a terminal on this computer and use /login to stay signed in.",
        urgent: false,
      };
    }
    return null;
  }

  const STATES = {
    needsInput: { label: "Needs you", icon: "needs" },
    running: { label: "Running", icon: "running" },
    complete: { label: "Complete", icon: "done" },
  };

  // Screen readers hear a session that has just turned to needing you or to complete.
  function announce(snapshot, reconnected) {
    const now = new Map(snapshot.sessions.map((s) => [s.id, s.state]));
    const messages = [];
    if (needed) {
      for (const s of snapshot.sessions) {
        const before = needed.get(s.id);
        if (before === s.state) continue;
        if (s.state === "needsInput") {
          messages.push(`A session needs you: ${s.title}`);
        } else if (s.state === "complete" && before) {
          messages.push(`A session is complete: ${s.title}`);
        }
      }
    }
    needed = now;
    if (reconnected) messages.unshift(`Connected to ${snapshot.hostName || location.host} again.`);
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
          messages.push(`A session needs you on ${c.name || c.address}: ${s.title}`);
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

  function node(tag, className, content) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (content !== undefined) made.textContent = content;
    return made;
  }

  // Small drawings of our own on a 16-unit grid; "cut" strokes take the surface's colour.
  const ICONS = {
    needs: [
      ["circle", { cx: 8, cy: 8, r: 7, class: "fill" }],
      ["path", { d: "M8 4.2v4.6", class: "cut" }],
      ["circle", { cx: 8, cy: 11.6, r: 1.1, class: "dot" }],
    ],
    running: [
      ["path", { d: "M13.2 9.4A5.4 5.4 0 1 1 11.6 4", class: "ring" }],
      ["path", { d: "M9.2 1.6l4.3.9-1.2 4.2z", class: "fill" }],
    ],
    done: [
      ["circle", { cx: 8, cy: 8, r: 7, class: "fill" }],
      ["path", { d: "M4.8 8.3l2.2 2.2 4.2-4.4", class: "cut" }],
    ],
    warn: [
      ["path", { d: "M8 1.3l7 12.6H1z", class: "fill" }],
      ["path", { d: "M8 5.6v4", class: "cut" }],
      ["circle", { cx: 8, cy: 11.8, r: 1, class: "dot" }],
    ],
  };

  function icon(name, className) {
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 16 16");
    svg.setAttribute("class", `icon ${className}`);
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    for (const [tag, attributes] of ICONS[name]) {
      const part = document.createElementNS(SVG, tag);
      for (const [key, value] of Object.entries(attributes)) part.setAttribute(key, String(value));
      svg.appendChild(part);
    }
    return svg;
  }

  // Every string the view shows, worked out once per answer; drawn only when it differs.
  function model(now) {
    const { snapshot } = last;
    const usage = snapshot.usage;
    const warning = usage ? signInWarning(usage, now) : null;
    return {
      host: snapshot.hostName,
      loading: !usage,
      warning,
      error: usage && !warning ? usage.error : null,
      windows: usage ? usage.windows.map((w, i) => ({
        label: w.label,
        pace: paceLine(paces.windows[i], w.label),
        percent: percentText(w.percent),
        value: barValue(w.percent),
        tone: barTone(w.percent),
        reset: w.resetsAt
          ? `Resets ${relative(w.resetsAt, now)} · ${weekdayTime.format(w.resetsAt)}` : null,
      })) : [],
      sessions: snapshot.sessions.map((s) => sessionModel(s, s.id, now)),
      others: others.map((c) => computerModel(c, now)),
      hooks: snapshot.hooksInstalled,
      updated: clock.format(last.at),
      unreachable,
      paired: code !== null,
    };
  }

  function sessionModel(s, key, now) {
    return {
      id: s.id,
      key,
      state: s.state,
      title: s.title,
      project: s.project,
      detail: s.detail,
      since: s.stateSince ? duration(s.stateSince, now) : "",
      expanded: expanded.has(key),
    };
  }

  function computerModel(c, now) {
    const name = c.name || c.address;
    const status = {
      connecting: { text: "Connecting…" },
      reachable: null,
      unreachable: c.lastSeen ? { text: `Last seen ${seenAt(c.lastSeen, now)}` }
        : { text: "Can't reach ", name },
      needsPairing: { text: "Needs pairing again on this computer's panel" },
    }[c.reach];
    if (status && c.reach !== "connecting") status.warn = true;
    const snapshot = c.snapshot;
    const windows = snapshot && snapshot.usage ? snapshot.usage.windows : [];
    return {
      name,
      // Two computers may advertise the same name: the address tells them apart.
      address: others.filter((o) => (o.name || o.address) === name).length > 1 ? c.address : null,
      status,
      usage: windows.map((w) => `${w.label} ${percentText(w.percent)}`),
      sessions: snapshot
        ? snapshot.sessions.map((s) => sessionModel(s, `${c.address}\n${s.id}`, now)) : null,
    };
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
      el.forget.hidden = code === null;
      showConnection(unreachable ? `Can't reach Tolvane at ${location.host} — trying again` : "");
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
    showConnection(m.unreachable ? `Can't reach ${host} — last update ${m.updated}` : "");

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
      const error = node("span", "", m.error);
      error.dir = "auto";
      el.usageError.replaceChildren(icon("warn", "error-icon"), error);
    }
    el.windows.replaceChildren(...m.windows.map(drawWindow));

    el.sessionsBlock.hidden = false;
    el.noSessions.hidden = m.sessions.length > 0;
    el.sessions.replaceChildren(...m.sessions.map(drawSession));
    for (const detail of el.sessions.querySelectorAll(".session-detail")) offerExpansion(detail);

    el.hooks.hidden = false;
    el.hooks.className = `hooks ${m.hooks ? "hooks-on" : "hooks-off"}`;
    el.hooks.replaceChildren(icon(m.hooks ? "done" : "warn", "hooks-icon"),
      node("span", "", m.hooks ? "Status hooks installed" : "Status hooks not installed"));

    el.others.replaceChildren(...m.others.map(drawComputer));
    for (const detail of el.others.querySelectorAll(".session-detail")) offerExpansion(detail);

    el.updated.textContent = `Updated ${m.updated}`;
    el.forget.hidden = !m.paired;
  }

  function showConnection(message) {
    el.connection.hidden = !message;
    el.connection.textContent = message;
  }

  function drawWindow(w) {
    const item = node("li", "window");
    const line = node("div", "window-line");
    const label = node("span", "window-label", w.label);
    label.dir = "auto";
    line.append(label, node("span", "window-percent", w.percent));
    const bar = node("div", `bar bar-${w.tone}`);
    bar.setAttribute("role", "progressbar");
    bar.setAttribute("aria-label", w.label);
    bar.setAttribute("aria-valuemin", "0");
    bar.setAttribute("aria-valuemax", "100");
    bar.setAttribute("aria-valuenow", String(w.value));
    bar.setAttribute("aria-valuetext", w.percent);
    const fill = node("div", "bar-fill");
    // The one style set from here: through the CSSOM, which the page's policy allows.
    fill.style.width = `${w.value}%`;
    bar.append(fill);
    item.append(line, bar);
    if (w.reset !== null) item.append(node("p", "window-reset", w.reset));
    if (w.pace !== null) {
      item.append(node("p", `window-pace${w.pace.warn ? " window-pace-warn" : ""}`, w.pace.text));
    }
    return item;
  }

  function drawSession(s) {
    const look = STATES[s.state];
    const item = node("li", `session state-${s.state}`);
    item.dataset.id = s.id;
    item.dataset.key = s.key;
    const body = node("div", "session-body");
    const title = node("p", "session-title", s.title);
    title.dir = "auto";
    body.append(title);
    const meta = node("p", "session-meta");
    const items = node("span", "meta-items");
    items.append(node("span", "session-state", look.label));
    if (s.project) {
      // The project's own direction stays inside it, away from the separators.
      const project = node("span", "session-project");
      const name = node("span", "", s.project);
      name.dir = "auto";
      project.append(name);
      items.append(project);
    }
    if (s.since) items.append(node("span", "session-since", s.since));
    meta.append(items);
    body.append(meta);
    if (s.detail !== null) {
      const detail = node("p", `session-detail${s.expanded ? " expanded" : ""}`, s.detail);
      detail.dir = "auto";
      body.append(detail);
    }
    item.append(icon(look.icon, "state-icon"), body);
    return item;
  }

  function drawComputer(c, index) {
    const section = node("section", "card computer");
    const heading = node("h2", "computer-name", c.name);
    heading.dir = "auto";
    heading.id = `computer-${index}`;
    section.setAttribute("aria-labelledby", heading.id);
    section.append(heading);
    if (c.address !== null) {
      const address = node("p", "computer-address", c.address);
      address.dir = "auto";
      section.append(address);
    }
    if (c.status) {
      const status = node("p", `computer-status${c.status.warn ? " warn" : ""}`, c.status.text);
      if (c.status.name !== undefined) {
        const name = node("span", "", c.status.name);
        name.dir = "auto";
        status.append(name);
      }
      section.append(status);
    }
    if (c.usage.length) {
      const usage = node("p", "computer-usage");
      c.usage.forEach((part, i) => {
        const span = node("span", "", part);
        span.dir = "auto";
        if (i) usage.append(" · ");
        usage.append(span);
      });
      section.append(usage);
    }
    if (c.sessions && !c.sessions.length) section.append(node("p", "muted", "No recent sessions"));
    if (c.sessions && c.sessions.length) {
      const list = node("ul", "sessions");
      list.append(...c.sessions.map(drawSession));
      section.append(list);
    }
    return section;
  }

  // A question cut to a few lines gets a button that shows it whole.
  function offerExpansion(detail) {
    const id = detail.closest(".session").dataset.key;
    const open = expanded.has(id);
    if (!open && detail.scrollHeight <= detail.clientHeight + 1) return;
    const button = node("button", "quiet more", open ? "Show less" : "Show all");
    button.type = "button";
    button.setAttribute("aria-expanded", String(open));
    button.addEventListener("click", () => {
      if (expanded.has(id)) expanded.delete(id);
      else expanded.add(id);
      render();
    });
    detail.after(button);
  }

  // A code in the address (the panel's QR code holds one), stored like a typed one. False
  // when the address held one that is not six digits: the prompt says so instead.
  function takeLinkedCode() {
    const fragment = new URLSearchParams(location.hash.slice(1));
    if (!fragment.has("code")) return true;
    const linked = fragment.get("code").trim();
    // The code leaves the address bar, history and bookmarks at once.
    history.replaceState(history.state, "", location.pathname + location.search);
    if (!isCode(linked)) {
      stop();
      showPrompt(`The code in the link isn't six digits. ${NOT_SIX_DIGITS}`);
      return false;
    }
    stored.set(linked);
    return true;
  }

  // Start: a code from the address, else the stored one, else the computer's own user on
  // loopback, else the prompt.
  function begin() {
    if (!takeLinkedCode()) return;
    const saved = stored.get();
    if (saved !== null && !isCode(saved)) stored.clear();
    if (isCode(saved)) {
      start(saved);
      showView();
    } else if (servedFromLoopback()) {
      start(null);
    } else {
      showPrompt("");
    }
  }

  // A link opened in a tab that already shows the page only changes the fragment.
  window.addEventListener("hashchange", () => {
    if (!new URLSearchParams(location.hash.slice(1)).has("code")) return;
    if (!takeLinkedCode()) return;
    const linked = stored.get();
    if (isCode(linked)) {
      last = null;
      needed = null;
      forgetOthers();
      start(linked);
      showView();
    }
  });

  begin();
})();
