// Which rows of a long list to build: those in view plus a margin, and a
// few kept whatever the scrolling (the focused row, the dragged one). The
// rows left out become gaps of their height, so the scrollbar still spans
// the whole list.
export type Slot = { row: number } | { gap: number };

// heights: every row's height in pixels, measured or guessed; view: the
// part of the list in view, in pixels from its top; pinned: row indices
// built whatever the view.
export function slots(heights: number[], view: { top: number; bottom: number }, margin: number, pinned: number[]): Slot[] {
  const keep = new Set(pinned.filter((i) => i >= 0 && i < heights.length));
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i]!;
    if (y + h > view.top - margin && y < view.bottom + margin) keep.add(i);
    y += h;
  }
  const out: Slot[] = [];
  let gap = 0;
  for (let i = 0; i < heights.length; i++) {
    if (!keep.has(i)) {
      gap += heights[i]!;
      continue;
    }
    if (gap > 0) out.push({ gap });
    gap = 0;
    out.push({ row: i });
  }
  if (gap > 0) out.push({ gap });
  return out;
}
