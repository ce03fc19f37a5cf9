// The view's pieces, built from what the model worked out. Every text from a snapshot goes into
// the page through textContent only; user texts keep their own direction (dir="auto").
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

export function icon(name, className) {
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

const STATES = {
  needsInput: { label: "state.needsInput", icon: "needs" },
  running: { label: "state.running", icon: "running" },
  complete: { label: "state.complete", icon: "done" },
};

export function drawWindow(w) {
  const item = node("li", "window");
  const line = node("div", "window-line");
  line.append(own("span", "window-label", w.label), node("span", "window-percent", w.percent));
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

export function drawSession(s) {
  const look = STATES[s.state];
  const item = node("li", `session state-${s.state}`);
  item.dataset.id = s.id;
  item.dataset.key = s.key;
  const body = node("div", "session-body");
  body.append(own("p", "session-title", s.title));
  const meta = node("p", "session-meta");
  const items = node("span", "meta-items");
  items.append(node("span", "session-state", t(look.label)));
  if (s.project) {
    // The project's own direction stays inside it, away from the separators.
    const project = node("span", "session-project");
    project.append(own("span", "", s.project));
    items.append(project);
  }
  if (s.since) items.append(node("span", "session-since", s.since));
  meta.append(items);
  body.append(meta);
  if (s.detail !== null) {
    body.append(own("p", `session-detail${s.expanded ? " expanded" : ""}`, s.detail));
  }
  item.append(icon(look.icon, "state-icon"), body);
  return item;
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
    c.usage.forEach((part, i) => {
      if (i) usage.append(" · ");
      usage.append(own("span", "", part));
    });
    section.append(usage);
  }
  if (c.sessions && !c.sessions.length) section.append(node("p", "muted", t("sessions.none")));
  if (c.sessions && c.sessions.length) {
    const list = node("ul", "sessions");
    list.append(...c.sessions.map(drawSession));
    section.append(list);
  }
  return section;
}

// A question cut to a few lines gets a button that shows it whole; `toggle` flips the
// session's key in or out of `expanded` and draws again.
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
