// The loader's own line in the Updates card: its version, whether a newer
// one is ready or being installed, the button that installs it, the check
// for updates of mods and loader, and the release notes.
import { timeOfDay } from "../../format";
import type { Status } from "../../types";
import { checkAll } from "../../ui/check";
import { loaderUpdating, packagedLine, startLoaderUpdate } from "../../ui/banners_selfupdate";
import { programName } from "../../ui/frame";
import { isZeroTime } from "../../ui/when";

export const checkedAt = (t: string) => "checked " + timeOfDay(new Date(t));

function stateLine(S: Status): string {
  if (loaderUpdating(S)) return "Updating… the loader restarts in a moment.";
  // A release can be known from the catalog before any check ran.
  if (S.loaderUpdate) return `Version ${S.loaderUpdate} is ready` + (isZeroTime(S.lastCheck) ? "" : " · " + checkedAt(S.lastCheck));
  if (!isZeroTime(S.lastCheck)) return "You're up to date · " + checkedAt(S.lastCheck);
  return "Not checked yet";
}

export function LoaderLine({ S }: { S: Status }) {
  const version = S.loaderUpdate;
  return (
    <>
      <div class="row">
        <span class="row-text">
          <div>{programName(S.version)}</div>
          <div class="muted small">{stateLine(S)}</div>
          {S.loaderPackaged && <div class="muted small">{packagedLine}</div>}
        </span>
        {version && !S.loaderPackaged && !loaderUpdating(S) && (
          <button class="btn small primary" onClick={() => void startLoaderUpdate(version)}>
            Update to {version}
          </button>
        )}
        <button class="btn small" onClick={() => void checkAll()}>
          Check for updates
        </button>
      </div>
      {version && S.loaderNotes && S.loaderNotes.length > 0 && (
        <ul class="muted small">
          {S.loaderNotes.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
    </>
  );
}
