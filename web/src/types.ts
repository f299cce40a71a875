// The shapes of the loader's answers, as the page reads them.

export interface Settings {
  autoUpdate: boolean;
  startWithWindows: boolean;
  keepGameinfo: boolean;
  showMature: boolean;
  queueAlert: boolean;
  alertFlash: boolean;
  alertNotify: boolean;
  alertPhone: boolean;
  dontAsk?: Record<string, boolean>;
}

// Game files two enabled mods both carry, seen from one of them: the game
// takes them from the one higher in the list.
export interface Overlap {
  id: string; // the other mod
  files: number;
}

// The first of the files two mods both carry, asked for when the page shows
// them ("mods/shared").
export interface SharedFiles {
  files: number;
  paths: string[];
}

export interface ModView {
  id: string;
  source: string; // "catalog", "repo", "gamebanana" or "local"
  name: string;
  version?: string;
  enabled: boolean;
  order: number;
  files: string[];
  config?: string;
  configSet?: Record<string, string>;
  paks?: string[];
  page?: string;
  image?: string;
  category?: string;
  installedAt: string;
  game?: string;
  parked?: boolean;
  repo?: string;
  repoMod?: string;
  gbId?: number;
  gbModel?: string;
  gbFileId?: number;
  gbFileName?: string;
  gbPinned?: boolean;
  update?: string;
  conflicts?: string[];
  overrides?: Overlap[]; // lower mods whose files this one hides
  hiddenBy?: Overlap[]; // higher mods that hide files of this one
  waiting?: string;
  themes?: string;
  themesOn?: boolean;
}

export interface CatalogView {
  id: string;
  name: string;
  version: string;
  game?: string;
  url: string;
  size?: number;
  description?: string;
  page?: string;
  conflicts?: string[] | null;
  image?: string;
  tags?: string[];
  notes?: string[];
  fullId: string;
  installed?: string;
  update: boolean;
  gameMismatch: boolean;
}

export interface RepoView {
  id: string;
  name: string;
  url: string;
  builtin: boolean;
  enabled: boolean;
  status: string;
  error?: string;
  fetched: string;
  modCount: number;
  hasKey: boolean;
  keyLast4?: string;
  description?: string;
  homepage?: string;
  icon?: string;
  mods: CatalogView[];
}

export interface UnknownPak {
  name: string;
  size: number;
  modified: string;
  replaces?: { id: string; name: string; version?: string };
  contents?: { files: number; folders: string[] | null };
}

export interface StartFail {
  message?: string;
  dump?: string;
  time: string;
  corrupt: boolean;
  withoutMods: boolean;
}

export interface Status {
  version: string;
  game: { dir: string; buildId: string; clientVersion: string };
  gameFound: boolean;
  gameRunning: boolean;
  gameinfoOk: boolean;
  gameinfoErr?: string;
  gameinfo: { addons: boolean; missingWrite: string[] | null };
  modsOn: boolean;
  startFail?: StartFail;
  repair?: { started: string; checking: boolean };
  noModsRun: boolean;
  addonsDir?: string;
  dmm: boolean;
  dmmLeftover: boolean;
  unknownPaks: string[];
  unknownDetails: UnknownPak[];
  pendingApply: boolean;
  appliedOnce: boolean;
  settings: Settings;
  queueLogMissing: boolean;
  condebug: boolean;
  runKey: boolean;
  mods: ModView[];
  catalog: CatalogView[];
  repos?: RepoView[];
  catalogErr?: string;
  loaderUpdate?: string;
  loaderNotes?: string[];
  lastCheck: string;
  lastErr?: string;
  busy?: string;
  dataDir: string;
  log: string[] | null;
  // The loader's own update (ui/banners_selfupdate.tsx, tabs/settings/loader_update.tsx):
  // set where the package manager owns the program and updates it.
  loaderPackaged?: boolean;
}

export interface Progress {
  busy?: string;
  item?: string;
  phase?: string;
  done: number;
  total: number;
  canStop: boolean;
}

export interface LoaderEvent {
  seq: number;
  kind: string;
  level: string;
  text?: string;
  model?: string;
  gbId?: number;
}

export interface ConfigEntry {
  key: string;
  value: string;
  default?: string;
  note?: string;
  section?: string;
  off?: boolean;
  set?: string;
}

export type Tab = "mods" | "browse" | "settings";

// --- Update checks ---
// What POST check answers as "result".
export interface CheckResult {
  current: string;
  loader?: string;
  loaderNotes?: string[];
  mods: string[];
  installed: string[];
  waiting: boolean;
  repoErrors?: string[];
}
