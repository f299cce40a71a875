// How numbers, sizes and dates read everywhere on the page.

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "1 mod", "3 mods", "2 mods" with a given plural ("2 mice").
export function count(n: number, noun: string, plural?: string): string {
  return `${n} ${n === 1 ? noun : (plural ?? noun + "s")}`;
}

// GB with two decimals from 1 GiB, MB with one decimal above 1 MiB, else
// whole KB and never "0 KB" (a tiny file still has a size).
export function size(bytes: number): string {
  if (bytes >= GiB) return (bytes / GiB).toFixed(2) + " GB";
  if (bytes > MiB) return (bytes / MiB).toFixed(1) + " MB";
  return Math.max(1, Math.round(bytes / KiB)) + " KB";
}

// Likes, views and downloads: "1.2M", "45k", "1.5k", "999"; missing is 0.
export function bigNumber(n?: number): string {
  const v = n ?? 0;
  if (v >= 1_000_000) return (v / 1_000_000).toFixed(1) + "M";
  if (v >= 10_000) return Math.round(v / 1000) + "k";
  if (v >= 1000) return (v / 1000).toFixed(1) + "k";
  return String(v);
}

// A Unix time as a local date, "5 Mar 2024"; nothing for 0. The month names
// are spelled out here so the text does not depend on the browser's locale.
export function date(unix: number): string {
  if (!unix) return "";
  const d = new Date(unix * 1000);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

const two = (n: number) => String(n).padStart(2, "0");

// Local hour and minute, "09:05".
export function timeOfDay(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}
