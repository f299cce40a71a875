// The Browse tab's styles, added to the page once when the tab's module
// loads. Colours come from the page's design tokens.
const css = `
.browse { display: flex; flex-direction: column; gap: 16px; padding-bottom: 24px; }
.br-sources { display: flex; flex-wrap: wrap; gap: 6px; align-items: center; }
.br-src { display: inline-flex; align-items: center; gap: 8px; height: 34px; padding: 0 14px; border-radius: 6px;
  border: 1px solid var(--line, #2c2c31); background: transparent; color: var(--smoke, #9b9ba3); font: inherit; cursor: pointer; }
.br-src:hover { color: var(--chalk, #ededef); background: var(--slate, #202024); }
.br-src.on { color: var(--ink, #0e0e10); background: var(--chalk, #ededef); border-color: var(--chalk, #ededef); }
.br-src-icon { width: 18px; height: 18px; border-radius: 4px; object-fit: cover; font-size: 11px; }
.br-src-sep { width: 1px; height: 22px; background: var(--line, #2c2c31); margin: 0 6px; }
.br-toolbar { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
.br-toolbar .input { height: 34px; padding: 0 10px; border-radius: 6px; border: 1px solid #3a3a40;
  background: var(--coal, #17171a); color: var(--chalk, #ededef); font: inherit; }
.br-toolbar .input:disabled { opacity: .5; }
.br-search { flex: 1 1 240px; min-width: 180px; }
.br-hint { color: var(--smoke, #9b9ba3); font-size: 13px; }
.br-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(230px, 1fr)); gap: 14px; }
.br-tile { display: flex; flex-direction: column; background: var(--coal, #17171a); border: 1px solid var(--line, #2c2c31);
  border-radius: 8px; overflow: hidden; min-width: 0; }
.br-pic { position: relative; display: block; width: 100%; aspect-ratio: 16 / 9; padding: 0; border: 0; background: var(--slate, #202024);
  cursor: pointer; overflow: hidden; }
.br-pic > .pic, .br-shot > .pic { display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; object-fit: cover;
  font-size: 34px; font-weight: 500; color: var(--chalk, #ededef); }
.br-pic.big { width: 280px; flex: none; border-radius: 8px; }
.br-blur { filter: blur(18px); transform: scale(1.1); }
.br-mature { position: absolute; top: 8px; left: 8px; }
.br-body { display: flex; flex-direction: column; gap: 6px; padding: 12px; flex: 1; min-width: 0; }
.br-chips { display: flex; flex-wrap: wrap; gap: 6px; min-width: 0; }
.br-chips .chip { max-width: 100%; overflow: hidden; }
.br-chips .chip::before { flex: none; }
.br-title { display: flex; align-items: baseline; gap: 8px; min-width: 0; }
.br-name { font-weight: 600; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; flex: 0 1 auto; min-width: 0; }
/* A long version gives way long before the name does. */
.br-title .br-version { flex: 0 20 auto; min-width: 0; overflow: hidden; text-overflow: ellipsis; }
.br-version { color: var(--brass, #e0b24f); font-size: 13px; white-space: nowrap; }
.br-desc { color: var(--smoke, #9b9ba3); font-size: 14px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.br-meta { color: var(--smoke, #9b9ba3); font-size: 13px; overflow-wrap: anywhere; }
.br-stats { display: flex; flex-wrap: wrap; gap: 12px; color: var(--smoke, #9b9ba3); font-size: 13px; }
.br-actions { display: flex; align-items: center; gap: 8px; margin-top: auto; padding-top: 6px; }
.br-installed { color: var(--jade, #4fc38a); font-size: 14px; }
.br-busy { display: inline-flex; align-items: center; gap: 8px; color: var(--smoke, #9b9ba3); font-size: 14px; }
.br-ghost .br-pic { cursor: default; animation: br-pulse 1.4s ease-in-out infinite; }
.br-ghost-line { height: 12px; border-radius: 6px; background: var(--slate, #202024); width: 80%; }
.br-ghost-line.short { width: 45%; }
@keyframes br-pulse { 50% { opacity: .55; } }
@media (prefers-reduced-motion: reduce) { .br-ghost .br-pic { animation: none; } }
.br-empty { padding: 40px 16px; text-align: center; border: 1px dashed var(--line, #2c2c31); border-radius: 8px; }
.br-empty-title { font-size: 17px; font-weight: 600; }
.br-empty-text { color: var(--smoke, #9b9ba3); margin-top: 4px; overflow-wrap: anywhere; }
.br-empty-actions { display: flex; justify-content: center; gap: 8px; margin-top: 14px; }
.br-filter { display: flex; align-items: center; gap: 10px; color: var(--smoke, #9b9ba3); }
.br-end { display: flex; justify-content: center; align-items: center; gap: 10px; min-height: 40px; color: var(--smoke, #9b9ba3); }
.br-marker { height: 1px; }
.br-details { display: flex; flex-direction: column; gap: 12px; min-width: 0; }
.br-details h3 { margin: 8px 0 4px; font-size: 15px; font-weight: 600; }
.br-details-head { display: flex; gap: 18px; align-items: flex-start; }
.br-details-info { display: flex; flex-direction: column; gap: 8px; min-width: 0; }
.br-details-name { margin: 0; font-size: 22px; font-weight: 600; overflow-wrap: anywhere; }
.br-text { margin: 0; white-space: pre-line; overflow-wrap: anywhere; color: var(--chalk, #ededef); }
.br-summary { color: var(--smoke, #9b9ba3); margin-bottom: 8px; }
.br-notes { margin: 0; padding-left: 20px; }
.br-warn { color: var(--brass, #e0b24f); font-size: 14px; }
.br-gallery { display: flex; gap: 8px; overflow-x: auto; padding-bottom: 4px; }
.br-shot { flex: none; width: 200px; aspect-ratio: 16 / 9; padding: 0; border: 0; border-radius: 6px; overflow: hidden;
  background: var(--slate, #202024); cursor: zoom-in; }
.br-gallery.blurred .br-shot { cursor: pointer; }
.br-audio { width: 100%; }
.br-file { display: flex; gap: 12px; align-items: center; padding: 10px 0; border-top: 1px solid var(--line, #2c2c31); }
.br-file-info { flex: 1; min-width: 0; }
.br-file-desc { color: var(--chalk, #ededef); overflow-wrap: anywhere; }
.br-file-name { font-family: ui-monospace, monospace; font-size: 13px; overflow-wrap: anywhere; }
.br-file-note { font-size: 13px; color: var(--sky, #5fb4f0); }
.br-file-act { flex: none; }
.br-loading { align-items: center; padding: 40px; }
.br-viewer { display: flex; flex-direction: column; gap: 10px; }
.br-viewer-pic { width: 100%; max-height: 70vh; object-fit: contain; aspect-ratio: 16 / 9; }
.br-viewer-bar { display: flex; align-items: center; gap: 8px; }
.br-count { color: var(--smoke, #9b9ba3); font-variant-numeric: tabular-nums; }
button.chip { border: 0; font-family: inherit; cursor: pointer; }
button.chip:hover { background: color-mix(in srgb, var(--k, var(--smoke)) 26%, transparent); }
`;

if (typeof document !== "undefined" && !document.getElementById("browse-style")) {
  const el = document.createElement("style");
  el.id = "browse-style";
  el.textContent = css;
  document.head.appendChild(el);
}
