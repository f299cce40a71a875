// The strip at the bottom of the window while something is being
// downloaded, unpacked or put into the game.
import { useState } from "preact/hooks";
import { api } from "../api";
import { size } from "../format";
import { pollProgress, speed, useStore } from "../store";
import { timeLeft } from "../speed";
import type { Progress } from "../types";

export function progressTitle(P: Progress): string {
  switch (P.phase) {
    case "download":
      return "Downloading " + (P.item ?? "");
    case "unpack":
      return "Unpacking " + (P.item ?? "");
    case "apply":
      return "Putting the files in the game";
    default:
      return P.busy ?? "";
  }
}

// "3.1 MB of 12.0 MB · 1.2 MB/s · under a minute left"; nothing while
// placing files.
export function progressNumbers(P: Progress, bytesPerSecond: number | null): string {
  if (P.phase === "apply") return "";
  const parts = [P.total > 0 ? `${size(P.done)} of ${size(P.total)}` : size(P.done)];
  // A held-up transfer shows no speed rather than a made-up one.
  if (bytesPerSecond !== null && bytesPerSecond > 0) {
    parts.push(size(bytesPerSecond) + "/s");
    const left = timeLeft(P.done, P.total, bytesPerSecond);
    if (left) parts.push(left);
  }
  return parts.join(" · ");
}

export function ProgressStrip() {
  const s = useStore();
  const P = s.P;
  const [stopping, setStopping] = useState(false);
  if (!P.phase) {
    if (stopping) setStopping(false);
    return null;
  }
  const known = P.total > 0 && P.phase !== "apply";
  const pct = known ? Math.min(100, (P.done / P.total) * 100) : 0;
  return (
    <footer class="strip" role="progressbar" aria-valuenow={known ? Math.round(pct) : undefined} aria-valuemin={0} aria-valuemax={100}>
      <div class={"strip-bar" + (known ? "" : " endless")}>
        <div class="strip-fill" style={known ? { width: pct + "%" } : undefined} />
      </div>
      <div class="strip-text">
        <span class="strip-title">{progressTitle(P)}</span>
        <span class="strip-numbers muted">{progressNumbers(P, speed.speed())}</span>
      </div>
      {P.canStop && (
        <button
          class="btn small"
          disabled={stopping}
          title="Stops it. What is downloaded so far is kept: install it again to continue from there."
          onClick={async () => {
            setStopping(true);
            await api("cancel", {}).catch(() => {});
            void pollProgress();
          }}
        >
          Stop
        </button>
      )}
    </footer>
  );
}
