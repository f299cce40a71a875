// Pictures enlarged: arrows (keys or buttons) move and wrap around.
import { useState } from "preact/hooks";
import { Picture } from "../../ui/picture";
import { openDialog } from "../../ui/dialog";

function Viewer({ urls, start, name, close }: { urls: string[]; start: number; name: string; close: () => void }) {
  const [i, setI] = useState(start);
  const n = urls.length;
  const go = (d: number) => setI((x) => (x + d + n) % n);
  return (
    <div
      class="br-viewer"
      onKeyDown={(e) => {
        if (e.key === "ArrowLeft") go(-1);
        else if (e.key === "ArrowRight") go(1);
        else return;
        e.preventDefault();
      }}
    >
      <Picture url={urls[i]} name={name} class="br-viewer-pic" />
      <div class="br-viewer-bar">
        {n > 1 && (
          <button type="button" class="btn small" aria-label="Previous picture" onClick={() => go(-1)}>
            ‹
          </button>
        )}
        {n > 1 && (
          <span class="br-count">
            {i + 1} / {n}
          </span>
        )}
        {n > 1 && (
          <button type="button" class="btn small" aria-label="Next picture" onClick={() => go(1)}>
            ›
          </button>
        )}
        <span class="grow" />
        <button type="button" class="btn small" onClick={close}>
          Close
        </button>
      </div>
    </div>
  );
}

export function openViewer(urls: string[], start: number, name: string): void {
  if (urls.length === 0) return;
  openDialog((close) => <Viewer urls={urls} start={Math.min(start, urls.length - 1)} name={name} close={close} />, { wide: true });
}
