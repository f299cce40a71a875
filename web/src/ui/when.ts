// Times from the status view (RFC 3339 text) as the page words them.
import { date, timeOfDay } from "../format";

// The zero time the loader writes for "never".
export function isZeroTime(t: string | undefined): boolean {
  return !t || t.startsWith("0001-01-01");
}

// "today 14:05", "yesterday 09:30", else "3 Mar 2026 14:05".
export function whenText(t: string, now = new Date()): string {
  if (isZeroTime(t)) return "";
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return "";
  const day = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((day(now) - day(d)) / 86400000);
  if (diff === 0) return "today " + timeOfDay(d);
  if (diff === 1) return "yesterday " + timeOfDay(d);
  return date(d.getTime() / 1000) + " " + timeOfDay(d);
}
