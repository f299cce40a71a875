// The loader's own update as the page shows it: the banner, and the pieces
// the Updates card shares with it (the start, whether it runs, the text
// for a loader the package manager updates).
import { act } from "../api";
import type { Status } from "../types";
import type { Banner } from "./banners";

// The loader said it is replacing itself (its busy label names the loader).
export const loaderUpdating = (S: Status): boolean => !!S.busy && /loader/i.test(S.busy);

export const packagedLine = "Your package manager keeps the loader up to date, like your other programs.";

// The update runs in the background; the loader restarts when it is done.
export function startLoaderUpdate(version: string): Promise<unknown> {
  return act("self-update", {}, `Updating to ${version}; the loader restarts in a moment.`, { quiet: true });
}

export function loaderUpdateBanners(S: Status): Banner[] {
  const version = S.loaderUpdate;
  if (!version) return [];
  if (S.loaderPackaged) {
    return [{ id: "loader-update", kind: "info", title: `Tovrik Mod Loader ${version} is ready`, lines: [`You have ${S.version}. ${packagedLine}`] }];
  }
  return [
    {
      id: "loader-update",
      kind: "info",
      title: `Tovrik Mod Loader ${version} is ready`,
      lines: [`You have ${S.version}. It restarts after updating.`],
      buttons: (
        <button class="btn small primary" disabled={loaderUpdating(S)} onClick={() => void startLoaderUpdate(version)}>
          Update now
        </button>
      ),
    },
  ];
}
