// The page's figures, measured in chromium against a real loader:
//   web/bench/run.sh figures <build>/src/tovloader [minutes]
// - the size of the page file (the font is served apart);
// - one full status render of 200 mods: from the status answer's text to
//   the list in the document (building all rows, then redrawing all rows
//   with every name changed);
// - the script heap after 1 minute of polling and after `minutes` (10 by
//   default), with the 200-mod status changing on every poll.
import { openPage, startLoader } from "../e2e/harness";
import { manyMods, sampleStatus } from "./sample-status";

const minutes = Number(process.argv[2] ?? 10);
const L = await startLoader();
try {
  const page = await (await fetch(L.base + "/")).text();
  console.log(`page file: ${(Buffer.byteLength(page) / 1024).toFixed(1)} KB (goal < 150 KB)`);

  const base = sampleStatus(await L.status());
  let polls = 0;
  let mods: any[] = [];
  await L.page.route("**/api/status", (route) => {
    polls++;
    route.fulfill({ json: { ...base, mods } });
  });
  const p = await openPage(L, "#mods");
  await p.getByText("No mods yet").waitFor();

  // Times from the status text arriving to the rows being in the document.
  const measure = (want: string) =>
    p.evaluate(
      (want) =>
        new Promise<number>((resolve) => {
          const text = Response.prototype.text;
          let t0 = 0;
          Response.prototype.text = function (this: Response) {
            const r = text.call(this);
            if (this.url.endsWith("/api/status")) r.then(() => (t0 = performance.now()));
            return r;
          };
          // A page that becomes visible asks for the status at once.
          queueMicrotask(() => document.dispatchEvent(new Event("visibilitychange")));
          const mo = new MutationObserver(() => {
            const rows = document.querySelectorAll(".mod-name");
            if (t0 && rows.length === 200 && rows[199]!.textContent === want) {
              const t1 = performance.now();
              mo.disconnect();
              Response.prototype.text = text;
              resolve(t1 - t0);
            }
          });
          mo.observe(document.body, { subtree: true, childList: true, characterData: true });
        }),
      want,
    );
  // The renderer's main-thread CPU time around a render, beside the wall
  // time: on a busy machine the two differ a lot.
  const cdp = await L.context.newCDPSession(p);
  await cdp.send("Performance.enable");
  const cpu = async () => ((await cdp.send("Performance.getMetrics")) as any).metrics.find((m: any) => m.name === "ThreadTime")?.value * 1000;
  const timed = async (salt: string) => {
    mods = manyMods(200, salt);
    const c0 = await cpu();
    const wall = await measure(mods[199].name);
    return { wall, cpu: (await cpu()) - c0 };
  };
  const builds: { wall: number; cpu: number }[] = [];
  const redraws: { wall: number; cpu: number }[] = [];
  for (let i = 0; i < 8; i++) {
    mods = [];
    await p.getByText("No mods yet").waitFor();
    builds.push(await timed(`r${i}-`));
    redraws.push(await timed(`s${i}-`));
  }
  const med = (a: number[]) => [...a].sort((x, y) => x - y)[a.length >> 1]!.toFixed(1);
  const report = (what: string, a: { wall: number; cpu: number }[]) =>
    console.log(
      `200 mods, ${what}: wall median ${med(a.map((x) => x.wall))} ms (max ${Math.max(...a.map((x) => x.wall)).toFixed(1)}), ` +
        `main-thread CPU median ${med(a.map((x) => x.cpu))} ms`,
    );
  report("building every row", builds);
  report("redrawing every row", redraws);
  console.log("(goal for one full render: < 16 ms)");
  if (minutes > 0) await heapOverTime();

  async function heapOverTime() {

    const heap = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      const h: any = await cdp.send("Runtime.getHeapUsage");
      const dom: any = await cdp.send("Memory.getDOMCounters");
      return { mb: h.usedSize / 1048576, nodes: dom.nodes, listeners: dom.jsEventListeners };
    };
    // Every poll brings 200 mods with new names, so every poll redraws.
    let n = 0;
    const churn = setInterval(() => (mods = manyMods(200, `m${n++}-`)), 3000);
    const start = Date.now();
    const at = (min: number) => new Promise((r) => setTimeout(r, start + min * 60000 - Date.now()));
    await at(1);
    const one = await heap();
    console.log(`after 1 min: heap ${one.mb.toFixed(2)} MB, ${one.nodes} DOM nodes, ${one.listeners} listeners (${polls} status polls)`);
    await at(minutes);
    const end = await heap();
    clearInterval(churn);
    console.log(`after ${minutes} min: heap ${end.mb.toFixed(2)} MB, ${end.nodes} DOM nodes, ${end.listeners} listeners (${polls} status polls)`);
  }
} finally {
  await L.stop();
}
