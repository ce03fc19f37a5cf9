// The page's words and formats, in the server's choice of language, never the browser's.
import { ask } from "./wire.js";

let lang = "en";
let texts = new Map();
let plurals = new Map();
let served = new Map();
let servedPatterns = []; // [RegExp, translation] of texts with a part

export const formats = {};

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const strings = (value) => new Map(Object.entries(isObject(value) ? value : {})
  .filter(([, text]) => typeof text === "string"));

function use(json) {
  try { [lang] = Intl.getCanonicalLocales(json.lang); } catch { lang = "en"; }
  texts = strings(json.texts);
  plurals = new Map(Object.entries(isObject(json.plurals) ? json.plurals : {})
    .map(([id, forms]) => [id, strings(forms)]));
  served = strings(json.served);
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  servedPatterns = [...served].filter(([english]) => english.includes("%1"))
    .map(([english, translated]) =>
      [new RegExp(`^${english.split("%1").map(escape).join("([\\s\\S]+)")}$`), translated]);

  formats.relative = new Intl.RelativeTimeFormat(lang, { numeric: "auto" });
  formats.weekdayTime = new Intl.DateTimeFormat(lang,
    { weekday: "short", hour: "numeric", minute: "2-digit" });
  formats.clock = new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit" });
  formats.dayClock = new Intl.DateTimeFormat(lang,
    { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
  formats.number = new Intl.NumberFormat(lang);
  // Rounded half away from zero, and never "-0 %".
  formats.percent = new Intl.NumberFormat(lang,
    { style: "unit", unit: "percent", maximumFractionDigits: 0, signDisplay: "negative" });
  formats.plural = new Intl.PluralRules(lang);
}

// False when no catalogue came.
export async function loadTexts() {
  const answer = await ask("/texts.json");
  try {
    const json = JSON.parse(answer.body);
    if (!answer.ok || !isObject(json) || typeof json.lang !== "string" || !isObject(json.texts)) {
      return false;
    }
    use(json);
    return true;
  } catch {
    return false;
  }
}

export const language = () => lang;

// One pass, so that a filled-in "%2" stays as it is.
const fill = (template, values) => template.replace(/%([1-9])/g,
  (whole, n) => (n <= values.length ? String(values[n - 1]) : whole));

export const t = (id, ...values) => fill(texts.get(id) ?? id, values);

// The text `id` with nodes between its pieces: a name keeps its own direction.
export function pieces(id, ...values) {
  return (texts.get(id) ?? id).split(/(%[1-9])/)
    .map((piece) => (/^%[1-9]$/.test(piece) ? values[piece[1] - 1] ?? piece : piece))
    .filter((piece) => piece !== "");
}

export function tn(id, count) {
  const forms = plurals.get(id);
  const form = forms ? forms.get(formats.plural.select(count)) ?? forms.get("other") : null;
  return (form ?? id).replace(/%n/g, formats.number.format(count));
}

// A snapshot's text, translated when Tolvane wrote it (a label, an error).
export function servedText(text) {
  if (typeof text !== "string") return text;
  const exact = served.get(text);
  if (exact !== undefined) return exact;
  for (const [pattern, translated] of servedPatterns) {
    const match = pattern.exec(text);
    if (match) return fill(translated, [match[1]]);
  }
  return text;
}
