// Where links and pictures may lead. The page never navigates its own
// window: web links go to the loader, which opens the default browser, and
// pictures from elsewhere come through the loader's image cache so the page
// itself only ever talks to its own origin (and GameBanana's media servers,
// which the content policy allows by name).
import { api } from "./api";

// GameBanana's media servers. Pictures and audio from these addresses are
// shown directly; both are fixed addresses of the service, kept here as the
// page's settings.
export const gbServers = {
  images: "https://images.gamebanana.com/",
  files: "https://files.gamebanana.com/",
};

function parse(href: string): URL | null {
  try {
    return new URL(href);
  } catch {
    return null;
  }
}

// An http or https address with a host.
export function isWebLink(href: string): boolean {
  const u = parse(href.trim());
  return !!u && (u.protocol === "http:" || u.protocol === "https:") && u.hostname !== "";
}

// A tovmod: link, which the loader itself acts on (it checks the rest).
export function isLoaderLink(href: string): boolean {
  return /^tovmod:/i.test(href.trim());
}

// "#" and anything that is neither a web link nor a tovmod: link do
// nothing; a web link opens in the default browser through the loader, a
// tovmod: link goes to the loader, whose answer comes back as toasts.
export function openLink(href: string): void {
  if (isLoaderLink(href)) {
    api("url", { url: href.trim() }).catch(() => {
      // The outcome, a refusal included, arrives as an event.
    });
    return;
  }
  if (!isWebLink(href)) return;
  api("open-external", { url: href.trim() }).catch(() => {
    // The loader refuses only what isn't a web link, and a stopped loader
    // shows its own banner: there is nothing to add here.
  });
}

const isLoopback = (u: URL) => u.hostname === "127.0.0.1" || u.hostname === "localhost";

// The address to load a picture from, or null when it may not be loaded
// (the caller then shows the placeholder tile).
export function pictureSrc(url: string, servers = gbServers): string | null {
  const s = (url ?? "").trim();
  if (s === "") return null;
  if (s.startsWith(servers.images)) return s;
  // The loader's own paths; "//host" would be another site.
  if (s.startsWith("/") && !s.startsWith("//")) return s;
  const u = parse(s);
  if (!u) return null;
  if (u.protocol === "https:" || (u.protocol === "http:" && isLoopback(u))) {
    return "/img?u=" + encodeURIComponent(s);
  }
  return null;
}

// A sound's preview plays only from GameBanana's file server.
export function audioSrc(url: string, servers = gbServers): string | null {
  const s = (url ?? "").trim();
  return s.startsWith(servers.files) ? s : null;
}

// The tint of a placeholder tile: a 32-bit string hash (h * 31 + code) so a
// name always gets the same colour.
export function placeholderHue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) | 0;
  return Math.abs(h) % 360;
}

// The letter on a placeholder tile.
export function placeholderLetter(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}
