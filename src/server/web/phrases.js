// Times, percents, pace and this browser's name, as the panel words them.
import { formats, servedText, t, tn } from "./texts.js";

// Time to sign in again before usage stops.
const SIGN_IN_NOTICE_MS = 259200 * 1000;

// 31 January + 1 month = 28 February.
function addMonths(date, months) {
  const result = new Date(date);
  const day = result.getDate();
  result.setDate(1);
  result.setMonth(result.getMonth() + months);
  const lastDay = new Date(result.getFullYear(), result.getMonth() + 1, 0).getDate();
  result.setDate(Math.min(day, lastDay));
  return result;
}
function addDays(date, days) {
  const result = new Date(date);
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

// "tomorrow", "in 3 hours", "2 days ago": the largest calendar unit that fits.
export function relative(date, now) {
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
    if (n !== 0) return formats.relative.format(n, unit);
  }
  for (const [unit, size] of [["hour", 3600000], ["minute", 60000], ["second", 1000]]) {
    const n = Math.trunc(ms / size);
    if (n !== 0 || unit === "second") return formats.relative.format(n, unit);
  }
  return "";
}

// "for 5 min" in its state.
export function duration(since, now) {
  const seconds = Math.floor((now - since) / 1000);
  if (seconds < 60) return t("since.now");
  for (const [id, size] of [["since.days", 86400], ["since.hours", 3600], ["since.minutes", 60]]) {
    if (seconds >= size) return tn(id, Math.floor(seconds / size));
  }
  return "";
}

// "14:02" today; an older time needs its day.
export const seenAt = (date, now) =>
  (date.toDateString() === now.toDateString() ? formats.clock : formats.dayClock).format(date);

export const resetLine = (date, now) =>
  t("usage.resets", relative(date, now), formats.weekdayTime.format(date));

// "6 % ahead of pace · At this pace: 100 % by Thu 14:20".
export function paceLine(h, label) {
  if (!h || h.label !== label) return null;
  const parts = [];
  if (h.pace !== null) {
    const points = formats.number.format(Math.round(Math.min(Math.abs(h.pace), 1e6)));
    parts.push(Math.abs(h.pace) <= 5 ? t("pace.on")
      : t(h.pace > 0 ? "pace.ahead" : "pace.behind", points));
  }
  if (h.full) {
    parts.push(h.beforeReset ? t("pace.fullBy", formats.weekdayTime.format(h.full))
      : t("pace.fullAfter"));
  }
  return parts.length ? { text: parts.join(" · "), warn: h.beforeReset } : null;
}

export function percentText(percent) {
  // Past this no real utilisation lies.
  if (!Number.isFinite(percent) || Math.abs(percent) >= 1e9) return "–";
  return formats.percent.format(percent);
}
export const barValue = (percent) =>
  (Number.isFinite(percent) ? Math.min(Math.max(percent, 0), 100) : 0);
export function barTone(percent) {
  if (!Number.isFinite(percent)) return "accent";
  if (percent >= 90) return "red";
  if (percent >= 70) return "orange";
  return "accent";
}

export function signInWarning(usage, now) {
  if (usage.signInProblem !== null) {
    return {
      title: t("signIn.stuck"),
      message: t("signIn.renewing", servedText(usage.signInProblem)),
      urgent: true,
    };
  }
  if (usage.loginExpiresAt && usage.loginExpiresAt - now < SIGN_IN_NOTICE_MS) {
    return {
      title: t("signIn.ends", relative(usage.loginExpiresAt, now)),
      message: t("signIn.howTo"),
      urgent: false,
    };
  }
  return null;
}

// In this order: Edge and Opera say Chrome too, Chrome says Safari, Android says Linux.
const BROWSERS = [[/Edg/, "Edge"], [/OPR|Opera/, "Opera"], [/Samsung/, "Samsung Internet"],
  [/Firefox|FxiOS/, "Firefox"], [/Chrom|CriOS/, "Chrome"], [/Safari/, "Safari"]];
const SYSTEMS = [[/iPhone/, "iPhone"], [/iPad/, "iPad"], [/Android/, "Android"],
  [/CrOS|Chrome ?OS/, "ChromeOS"], [/Windows/, "Windows"], [/mac/i, "macOS"], [/Linux/, "Linux"]];
const first = (list, text = "") => list.find(([pattern]) => pattern.test(text))?.[1];

// "Chrome on Android", from the client hints (on loopback only) or the user agent; an iPad that
// asks for a Mac's pages by its touch.
export function deviceName(agent, hints, touchPoints) {
  const browser = first(BROWSERS, hints?.brands?.map((b) => b.brand).join())
    || first(BROWSERS, agent);
  let system = first(SYSTEMS, hints?.platform) || first(SYSTEMS, agent);
  if (system === "macOS" && touchPoints > 1) system = "iPad";
  return !browser ? "" : system ? t("device.name", browser, system) : browser;
}
