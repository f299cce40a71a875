// GameBanana links typed or pasted by the user.
import type { Model } from "./tags";

// GameBanana's site name as it appears in its addresses.
export const gbSite = "gamebanana.com";

// The error shown when the text is neither a GameBanana link nor a number.
export const gbLinkError = `That isn't a GameBanana mod link. Paste its address, like https://${gbSite}/mods/123456`;

const escaped = gbSite.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const LINK = new RegExp(escaped + "/(mods|sounds)/(?:download/)?(\\d+)", "i");

// A mod or sound from a link such as "https://gamebanana.com/sounds/123",
// or a mod from a bare number; null when the text is neither.
export function parseGameBananaLink(text: string): { model: Model; id: number } | null {
  const s = text.trim();
  if (/^\d+$/.test(s)) {
    const id = Number(s);
    return id > 0 && Number.isSafeInteger(id) ? { model: "Mod", id } : null;
  }
  const m = LINK.exec(s);
  if (!m) return null;
  const id = Number(m[2]);
  if (!(id > 0) || !Number.isSafeInteger(id)) return null;
  return { model: m[1].toLowerCase() === "sounds" ? "Sound" : "Mod", id };
}

// The address fragment "#gb/Mod/123" (or "#gb/Sound/123") that opens an
// item's details at start-up; null for any other fragment.
export function parseGBFragment(hash: string): { model: Model; id: number } | null {
  const m = /^#gb\/(Mod|Sound)\/(\d+)$/.exec(hash);
  if (!m) return null;
  const id = Number(m[2]);
  return id > 0 && Number.isSafeInteger(id) ? { model: m[1] as Model, id } : null;
}
