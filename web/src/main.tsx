// The page's start: draw the shell, wire the window, pick the first tab,
// then keep the status, events and progress fresh while the page is seen.
import { render } from "preact";
import { useEffect } from "preact/hooks";
import { api } from "./api";
import { openLink } from "./links";
import { hooks, update, useStore } from "./store";
import { BrowseTab, openGBDetails } from "./tabs/browse";
import { ModsTab } from "./tabs/mods";
import { SettingsTab } from "./tabs/settings";
import { Banners } from "./ui/banners";
import { closeAllDialogs, closeTopDialog, Dialogs } from "./ui/dialog";
import { startTimers } from "./ui/lifecycle";
import { Frame } from "./ui/frame";
import { closeMenu, Menus } from "./ui/menu";
import { ProgressStrip } from "./ui/progress";
import { Toasts } from "./ui/toast";
import { postWindow, tovWin } from "./ui/window";

function Stopped() {
  return (
    <div class="stopped">
      <h1>The loader has stopped</h1>
      <p class="muted">Start it again from your applications menu or the desktop.</p>
    </div>
  );
}

function App() {
  const s = useStore();
  useEffect(() => postWindow("state"), []);
  if (s.quit) return <Stopped />;
  return (
    <div class={"shell" + (s.P.phase ? " with-strip" : "")}>
      <Frame />
      <main class="content">
        <Banners />
        <div class="tab-body" hidden={s.tab !== "mods"}>
          {s.tab === "mods" && <ModsTab />}
        </div>
        <div class="tab-body" hidden={s.tab !== "browse"}>
          <BrowseTab />
        </div>
        <div class="tab-body" hidden={s.tab !== "settings"}>
          {s.tab === "settings" && <SettingsTab />}
        </div>
      </main>
      <ProgressStrip />
      <Dialogs />
      <Menus />
      <Toasts />
    </div>
  );
}

// The first tab comes from the address: "#browse", "#settings",
// "#settings-adv" or "#gb/Mod/123" (a GameBanana item's details).
function openFromHash(): void {
  const h = location.hash;
  const gb = /^#gb\/(Mod|Sound)\/(\d+)$/.exec(h);
  update((s) => {
    if (h === "#browse" || gb) s.tab = "browse";
    if (h === "#settings" || h === "#settings-adv") s.tab = "settings";
    if (h === "#settings-adv") s.settingsAdv = true;
  });
  if (gb) openGBDetails(gb[1] as "Mod" | "Sound", Number(gb[2]));
}

function wireDocument(): void {
  // Escape closes the open menu first, else the top dialog.
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && (closeMenu() || closeTopDialog())) e.preventDefault();
  });
  // Links never navigate the window: web links open in the browser.
  document.addEventListener("click", (e) => {
    const a = (e.target as HTMLElement).closest?.("a");
    if (!a) return;
    e.preventDefault();
    openLink(a.getAttribute("href") ?? "#");
  });
  window.open = ((url?: string | URL) => {
    openLink(String(url ?? ""));
    return null;
  }) as typeof window.open;
  // Files dropped anywhere but the drop area are not opened by the web view.
  for (const ev of ["dragover", "drop"]) {
    document.addEventListener(ev, (e) => {
      if (!(e.target as HTMLElement).closest?.(".drop-area")) e.preventDefault();
    });
  }
}

function start(): void {
  api<{ phones: number }>("alert/phones")
    .then((a) => update((s) => (s.phones = a.phones ?? 0)))
    .catch(() => {});
  (window as any).tovWin = tovWin;
  hooks.onTabChange = () => {
    closeMenu();
    closeAllDialogs();
  };
  wireDocument();
  render(<App />, document.getElementById("app")!);
  openFromHash();
  // The first look (events and status) comes with the timers.
  startTimers();
}

start();
