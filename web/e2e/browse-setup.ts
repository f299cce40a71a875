// The Browse tests' data for the fake servers: a catalog and GameBanana
// items from browse-data/, with the real VPK of the fixtures as their file.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { fixtures, repo } from "./harness";

const data = join(repo, "web/e2e/browse-data");
const vpk = join(fixtures, "vpk/deadlock_citadel_turkish_pak01_dir.vpk");

// Options for tov_fakeservers: a catalog file and a GameBanana items file
// of browse-data (the recorded GameBanana items stay unless `recorded` is
// false).
export function browseFakes(catalog: string, items: string, recorded = true): string[] {
  return [
    "--site-file", `/dl/hud.vpk=${vpk}`,
    "--catalog", join(data, catalog),
    "--gb-items", join(data, items),
    ...(recorded ? [] : ["--no-fixtures"]),
  ];
}

// The GameBanana list requests the page made (their query parameters).
export function browseRequests(page: Page): URLSearchParams[] {
  const seen: URLSearchParams[] = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/api/browse") seen.push(u.searchParams);
  });
  return seen;
}

// Types into the search field the way three quick keystrokes do: three
// input events in one go, long before the 400 ms pause could end.
export async function typeAtOnce(page: Page, texts: string[]): Promise<void> {
  await page.locator(".br-search").evaluate((el, texts) => {
    const input = el as HTMLInputElement;
    for (const t of texts) {
      input.value = t;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
  }, texts);
}

export const tile = (page: Page, name: string) => page.locator(".br-tile", { hasText: name });
