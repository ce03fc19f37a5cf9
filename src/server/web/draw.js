// The view's pieces: texts through textContent only, user texts in their own direction.
import { pieces, t } from "./texts.js";

const SVG = "http://www.w3.org/2000/svg";

export function node(tag, className, content) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (content !== undefined) made.textContent = content;
  return made;
}

// A user's text inside one of ours.
export function own(tag, className, content) {
  const made = node(tag, className, content);
  made.dir = "auto";
  return made;
}

function attributes(made, values) {
  for (const [key, value] of Object.entries(values)) made.setAttribute(key, String(value));
  return made;
}

// Our own drawings on a 16-unit grid; "cut" strokes take the surface's colour.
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

export function icon(name, className) {
  const svg = document.createElementNS(SVG, "svg");
  attributes(svg, { viewBox: "0 0 16 16", class: `icon ${className}`, "aria-hidden": true,
    focusable: false });
  for (const [tag, values] of ICONS[name]) {
    svg.appendChild(attributes(document.createElementNS(SVG, tag), values));
  }
  return svg;
}

const ICON_OF = { needsInput: "needs", running: "running", complete: "done" };

export function drawWindow(w) {
  const item = node("li", "window");
  const line = node("div", "window-line");
  line.append(own("span", "window-label", w.label), node("span", "window-percent", w.percent));
  const bar = node("div", `bar bar-${w.tone}`);
  attributes(bar, { role: "progressbar", "aria-label": w.label, "aria-valuemin": 0,
    "aria-valuemax": 100, "aria-valuenow": w.value, "aria-valuetext": w.percent });
  const fill = node("div", "bar-fill");
  // The one style set from here, through the CSSOM, which the policy allows.
  fill.style.width = `${w.value}%`;
  bar.append(fill);
  item.append(line, bar);
  if (w.reset !== null) item.append(node("p", "window-reset", w.reset));
  if (w.pace !== null) {
    item.append(node("p", `window-pace${w.pace.warn ? " window-pace-warn" : ""}`, w.pace.text));
  }
  return item;
}

export function drawSession(s) {
  const item = node("li", `session state-${s.state}`);
  item.dataset.id = s.id;
  item.dataset.key = s.key;
  const body = node("div", "session-body");
  body.append(own("p", "session-title", s.title));
  const meta = node("p", "session-meta");
  const items = node("span", "meta-items");
  items.append(node("span", "session-state", t(`state.${s.state}`)));
  // Their own direction stays inside, away from the separators.
  const theirs = (className, text) => {
    const made = node("span", className);
    made.append(own("span", "", text));
    return made;
  };
  if (s.project) items.append(theirs("session-project", s.project));
  if (s.since) items.append(node("span", "session-since", s.since));
  if (s.account) {
    items.append(attributes(theirs("session-account", s.account),
      { role: "note", "aria-label": t("account.named", s.account) }));
  }
  meta.append(items);
  body.append(meta);
  if (s.detail !== null) {
    body.append(own("p", `session-detail${s.expanded ? " expanded" : ""}`, s.detail));
  }
  if (s.prompt) {
    item.dataset.prompt = s.prompt.id;
    body.append(drawPrompt(s.prompt));
  }
  item.append(icon(ICON_OF[s.state], "state-icon"), body);
  return item;
}

// Allow and Deny, what became of the answer, or why this page may not answer.
function drawPrompt({ may, said }) {
  const status = (className, id) => attributes(node("p", className, t(id)), { role: "status" });
  if (!may) return status("said muted", "prompt.off");
  if (/^(allowed|denied|already)$/.test(said)) return status("said", `prompt.${said}`);
  const row = node("div", "prompt");
  for (const decision of ["allow", "deny"]) {
    const button = attributes(node("button", decision, t(`prompt.${decision}`)),
      { type: "button", "data-decision": decision });
    button.disabled = said === "sending";
    row.append(button);
  }
  if (said === "failed") row.append(status("error", "prompt.failed"));
  return row;
}

export function drawComputer(c, index) {
  const section = node("section", "card computer");
  const heading = own("h2", "computer-name", c.name);
  heading.id = `computer-${index}`;
  section.setAttribute("aria-labelledby", heading.id);
  section.append(heading);
  if (c.address !== null) section.append(own("p", "computer-address", c.address));
  if (c.status) {
    const status = node("p", `computer-status${c.status.warn ? " warn" : ""}`);
    if (c.status.name !== undefined) {
      status.append(...pieces("computer.unreachable", own("span", "", c.status.name)));
    } else {
      status.textContent = c.status.text;
    }
    section.append(status);
  }
  if (c.usage.length) {
    const usage = node("p", "computer-usage");
    c.usage.forEach((part, i) => usage.append(...(i ? [" · "] : []), own("span", "", part)));
    section.append(usage);
  }
  if (c.sessions) {
    const list = node("ul", "sessions");
    list.append(...c.sessions.map(drawSession));
    section.append(c.sessions.length ? list : node("p", "muted", t("sessions.none")));
  }
  return section;
}

// A cut question gets a button that shows it whole; `toggle` flips its key in `expanded`.
export function offerExpansion(detail, expanded, toggle) {
  const key = detail.closest(".session").dataset.key;
  const open = expanded.has(key);
  if (!open && detail.scrollHeight <= detail.clientHeight + 1) return;
  const button = node("button", "quiet more", t(open ? "question.less" : "question.more"));
  button.type = "button";
  button.setAttribute("aria-expanded", String(open));
  button.addEventListener("click", () => toggle(key));
  detail.after(button);
}
