// A CPU profile of the page building 200 mod rows (or, with "same", taking
// a status in which nothing changed), summed by function:
//   web/bench/run.sh profile-render <build>/src/tovloader [same]
import { openPage, routeStatus, startLoader } from "../e2e/harness";
import { manyMods, sampleStatus } from "./sample-status";

const L = await startLoader();
try {
  const base = sampleStatus(await L.status());
  let mods: any[] = [];
  await routeStatus(L.page, () => ({ ...base, mods }));
  const p = await openPage(L, "#mods");
  await p.getByText("No mods yet").waitFor();
  const cdp = await L.context.newCDPSession(p);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  const same = process.argv[2] === "same";
  const self = new Map<string, number>();
  for (let i = 0; i < 5; i++) {
    if (!same || i === 0) {
      mods = [];
      await p.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
      await p.getByText("No mods yet").waitFor();
      mods = manyMods(200, `p${i}-`);
    }
    if (same) {
      await p.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
      await p.locator(".mod-row", { hasText: mods[0].name }).waitFor();
    }
    await cdp.send("Profiler.start");
    await p.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await p.locator(".mod-row", { hasText: mods[0].name }).waitFor();
    const { profile }: any = await cdp.send("Profiler.stop");
    const dt = new Map<number, number>();
    profile.samples.forEach((id: number, k: number) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[k] ?? 0)));
    for (const n of profile.nodes) {
      const f = n.callFrame;
      const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt.get(n.id) ?? 0) / 1000);
    }
  }
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log((v / 5).toFixed(2).padStart(8), "ms", k);
} finally {
  await L.stop();
}
