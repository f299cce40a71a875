// The window around the page: messages "tov:<action>" go to the desktop
// shell through its web-view channel (WebView2's, or WebKit's message
// handler "tov"); the shell answers through window.tovWin.
import { update } from "../store";

interface Channel {
  postMessage(m: string): void;
}

function channel(): Channel | null {
  const w = window as any;
  return w.chrome?.webview ?? w.webkit?.messageHandlers?.tov ?? null;
}

export function postWindow(action: string): void {
  channel()?.postMessage("tov:" + action);
}

// Called by the shell with "max" or "normal".
export function tovWin(st: string): void {
  const max = st === "max";
  document.documentElement.classList.toggle("maximised", max);
  update((s) => {
    s.maximised = max;
  });
}

// A second press within 450 ms and 6 px of the first is a double click.
export class DoubleClick {
  private last: { t: number; x: number; y: number } | null = null;
  press(t: number, x: number, y: number): boolean {
    const l = this.last;
    const double = !!l && t - l.t < 450 && Math.abs(x - l.x) < 6 && Math.abs(y - l.y) < 6;
    this.last = double ? null : { t, x, y };
    return double;
  }
}
