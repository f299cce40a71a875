// A status view with realistic mods of every source, built on the loader's
// own answer, for screenshots and measurements of the page.
const t = (daysAgo: number) => new Date(Date.now() - daysAgo * 86400000).toISOString();

export function sampleMods(): any[] {
  const base = { files: ["x.vpk"], installedAt: t(3) };
  return [
    { ...base, id: "clean-hud", source: "catalog", name: "Clean HUD", version: "2.1", enabled: true, order: 1, update: "Clean HUD 2.2" },
    { ...base, id: "wisket", source: "catalog", name: "Wisket", version: "3.0", enabled: true, order: 2, themes: "Your themes are on", themesOn: true },
    {
      ...base, id: "gb-mod-48211", source: "gamebanana", name: "Haze Neon Skin", version: "1.3", enabled: true, order: 3,
      gbId: 48211, gbModel: "Mod", category: "Skins / Haze",
    },
    {
      ...base, id: "gb-sound-9932", source: "gamebanana", name: "Quiet Footsteps", version: "1.0", enabled: true, order: 4,
      gbId: 9932, gbModel: "Sound", category: "Footsteps", gbPinned: true,
    },
    {
      ...base, id: "community/better-minimap", source: "repo", repo: "community", repoMod: "better-minimap", name: "Better Minimap",
      version: "0.9", enabled: true, order: 5, config: "gameinfo.gi", parked: true, waiting: "waiting for a build for game 6405",
    },
    { ...base, id: "fps-boost", source: "catalog", name: "FPS Boost", version: "1.4", enabled: true, order: 6, conflicts: ["clean-hud"] },
    { ...base, id: "local-1a2b3c", source: "local", name: "my_crosshair", enabled: false, order: 7 },
    { ...base, id: "local-imported-pak07", source: "local", name: "pak07_dir", enabled: true, order: 8 },
  ];
}

export function sampleCatalog(): any[] {
  const entry = (id: string, name: string, version: string, tags: string[]) => ({
    id, name, version, url: "https://example.org/" + id + ".zip", sha256: "", size: 1000, fullId: id, installed: version, update: false, gameMismatch: false, tags,
  });
  return [entry("clean-hud", "Clean HUD", "2.2", ["HUD", "Layouts"]), entry("wisket", "Wisket", "3.0", ["Theme", "Menus"]), entry("fps-boost", "FPS Boost", "1.4", ["Video", "Settings"])];
}

export function sampleStatus(real: any): any {
  const S = structuredClone(real);
  S.mods = sampleMods();
  S.catalog = sampleCatalog();
  S.repos = [
    ...(S.repos ?? []).slice(0, 1).map((r: any) => ({ ...r, mods: S.catalog, modCount: 3, status: "ok" })),
    {
      id: "community", name: "Community Mods", url: "https://mods.example.org/repo.json", builtin: false, enabled: true, status: "ok",
      fetched: t(0), modCount: 1, hasKey: false, homepage: "https://mods.example.org",
      mods: [{ id: "better-minimap", name: "Better Minimap", version: "0.9", url: "", fullId: "community/better-minimap", update: false, gameMismatch: true, tags: ["HUD", "Accessibility"] }],
    },
  ];
  S.unknownPaks = ["pak21_dir.vpk"];
  S.unknownDetails = [
    { name: "pak21_dir.vpk", size: 4_718_592, modified: t(1), replaces: { id: "fps-boost", name: "FPS Boost", version: "1.4" }, contents: { files: 38, folders: ["materials/vgui/hud", "panorama/images"] } },
  ];
  S.settings.dontAsk = { remove: true, keepForeign: true };
  // Where a player's files would be, rather than the test's temporary home.
  const game = "/home/sam/.steam/steam/steamapps/common/Deadlock";
  S.game = { dir: game, buildId: "20734512", clientVersion: S.game?.clientVersion || "6405" };
  S.addonsDir = game + "/game/citadel/addons";
  S.dataDir = "/home/sam/.local/share/TovLoader";
  S.gameinfoOk = true;
  S.gameinfo = { addons: true, missingWrite: [] };
  S.lastCheck = t(0);
  return S;
}

// n mods of every kind, for measuring.
export function manyMods(n: number, salt = ""): any[] {
  const kinds = sampleMods();
  return Array.from({ length: n }, (_, i) => {
    const k = kinds[i % kinds.length]!;
    return { ...k, id: k.id + "-" + i, name: `${k.name} ${salt}${i}`, order: i + 1 };
  });
}
