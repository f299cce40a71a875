// Download speed and time left for the progress strip, from samples of the
// bytes done. Pure: the caller passes the time of each sample.

export interface Sample {
  t: number; // milliseconds
  done: number; // bytes
}

const windowMs = 6000;
const minSpanMs = 900;

// The samples of one phase of one item: a new phase or item starts afresh,
// samples older than 6 s go, but the two newest always stay.
export class SpeedMeter {
  private key = "";
  samples: Sample[] = [];

  add(key: string, t: number, done: number): void {
    if (key !== this.key || (this.samples.length > 0 && done < this.samples[this.samples.length - 1]!.done)) {
      this.key = key;
      this.samples = [];
    }
    this.samples.push({ t, done });
    while (this.samples.length > 2 && t - this.samples[0]!.t > windowMs) this.samples.shift();
  }

  reset(): void {
    this.key = "";
    this.samples = [];
  }

  // Bytes per second over the kept samples; null until they span more than
  // 0.9 s (a speed from two samples a moment apart would jump about).
  speed(): number | null {
    const n = this.samples.length;
    if (n < 2) return null;
    const first = this.samples[0]!;
    const last = this.samples[n - 1]!;
    const span = last.t - first.t;
    if (span <= minSpanMs) return null;
    return ((last.done - first.done) * 1000) / span;
  }
}

// "under a minute left", "about 5 min left", "about 1.5 h left"; null when
// it can't be told (no speed, nothing moving, or no total).
export function timeLeft(done: number, total: number, bytesPerSecond: number | null): string | null {
  if (bytesPerSecond === null || bytesPerSecond <= 0 || total <= 0 || done > total) return null;
  const seconds = (total - done) / bytesPerSecond;
  if (seconds < 60) return "under a minute left";
  if (seconds < 3600) return `about ${Math.round(seconds / 60)} min left`;
  return `about ${(seconds / 3600).toFixed(1)} h left`;
}
