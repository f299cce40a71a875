// The page's figures, measured in chromium against a real loader:
//   web/bench/run.sh figures <build>/src/tovloader [minutes]
// - the size of the page file (the font is served apart);
// - one full status render of 200 mods: from the status answer's text to
//   the list in the document (building all rows, then redrawing all rows
//   with every name changed);
// - the script heap after 1 minute of polling and after `minutes` (10 by
//   default), with the 200-mod status changing on every poll.
import { openPage, routeStatus, startLoader } from "../e2e/harness";
import { manyMods, sampleStatus } from "./sample-status";

const minutes = Number(process.argv[2] ?? 10);
const L = await startLoader();
try {
  const page = await (await fetch(L.base + "/")).text();
  console.log(`page file: ${(Buffer.byteLength(page) / 1024).toFixed(1)} KB (goal < 150 KB)`);

  const base = sampleStatus(await L.status());
  let polls = 0;
  let mods: any[] = [];
  await routeStatus(L.page, () => {
    polls++;
    return { ...base, mods };
  });
  const p = await openPage(L, "#mods");
  await p.getByText("No mods yet").waitFor();

  // Times from the status text arriving: to the end of the render (the
  // script and its DOM changes, seen by a mutation observer once they are
  // done), and to the next frame after it (style, layout and paint too).
  const measure = (want: string) =>
    p.evaluate(
      (want) =>
        new Promise<{ render: number; frame: number }>((resolve, reject) => {
          const text = Response.prototype.text;
          Response.prototype.text = function (this: Response) {
            const r = text.call(this);
            if (this.url.endsWith("/api/status") || this.url.endsWith("/api/look")) {
              r.then((body) => {
                // A poll already under way may still bring the list before.
                if (!body.includes(JSON.stringify(want))) return;
                Response.prototype.text = text;
                const t0 = performance.now();
                let t1 = 0;
                const done = () => {
                  // Only the rows in view are built: the first one tells
                  // the new list is in.
                  const first = document.querySelector(".mod-name");
                  if (first?.textContent === want) {
                    t1 ||= performance.now();
                    requestAnimationFrame(() => setTimeout(() => resolve({ render: t1 - t0, frame: performance.now() - t0 })));
                    return true;
                  }
                  return false;
                };
                const mo = new MutationObserver(() => done() && mo.disconnect());
                mo.observe(document.body, { subtree: true, childList: true, characterData: true });
                // Nothing to change (the same list again): the render ends
                // before the next task.
                setTimeout(() => {
                  if (!t1 && !done()) reject(new Error("the list doesn't show the mods sent"));
                  mo.disconnect();
                });
              });
            }
            return r;
          };
          // The next timed poll brings it: a request of its own would race
          // that poll, and the page keeps only the answer it asked for last.
        }),
      want,
    );
  const cdp = await L.context.newCDPSession(p);
  const timed = async (salt: string) => {
    mods = manyMods(200, salt);
    return measure(mods[0].name);
  };
  const builds: { render: number; frame: number }[] = [];
  const redraws: { render: number; frame: number }[] = [];
  const same: { render: number; frame: number }[] = [];
  for (let i = 0; i < 8; i++) {
    mods = [];
    await p.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await p.getByText("No mods yet").waitFor();
    builds.push(await timed(`r${i}-`));
    redraws.push(await timed(`s${i}-`));
    same.push(await timed(`s${i}-`));
  }
  // The list still spans all 200 rows, built or not.
  const built = await p.evaluate(() => {
    const list = document.querySelector<HTMLElement>(".mod-list")!;
    return { rows: list.querySelectorAll(".mod-row").length, height: list.offsetHeight };
  });
  console.log(`200 mods: ${built.rows} rows built, list ${built.height} px high`);
  // A yardstick for how fast this machine is right now: the same number of
  // elements as the 200 rows, made with plain DOM calls and no framework.
  const yardstick: number[] = [];
  for (let i = 0; i < 8; i++) {
    yardstick.push(
      await p.evaluate(() => {
        const t0 = performance.now();
        const list = document.createElement("div");
        for (let r = 0; r < 200; r++) {
          const row = document.createElement("div");
          row.className = "mod-row";
          for (let c = 0; c < 18; c++) {
            const el = document.createElement(c % 3 ? "span" : "button");
            el.className = "x" + c;
            el.setAttribute("aria-label", "cell " + r + " " + c);
            el.addEventListener("click", () => {});
            el.textContent = "mod " + r;
            row.appendChild(el);
          }
          list.appendChild(row);
        }
        document.body.appendChild(list);
        list.remove();
        return performance.now() - t0;
      }),
    );
  }
  const med = (a: number[]) => [...a].sort((x, y) => x - y)[a.length >> 1]!.toFixed(1);
  const report = (what: string, a: number[]) => console.log(`${what}: median ${med(a)} ms, max ${Math.max(...a).toFixed(1)} ms`);
  for (const [what, a] of [["building every row", builds], ["every row changed", redraws], ["nothing changed", same]] as const) {
    report(`200 mods, ${what}, render`, a.map((x) => x.render));
    report(`200 mods, ${what}, to the next frame`, a.map((x) => x.frame));
  }
  report("plain DOM of the same size, no framework (yardstick)", yardstick);
  console.log("(goal for one full status render: < 16 ms)");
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
    // Every minute, so growth can be told from a level that settles.
    for (let m = 1; m <= minutes; m++) {
      await at(m);
      const h = await heap();
      console.log(`after ${m} min: heap ${h.mb.toFixed(2)} MB, ${h.nodes} DOM nodes, ${h.listeners} listeners (${polls} status polls)`);
    }
    clearInterval(churn);
  }
} finally {
  await L.stop();
}
