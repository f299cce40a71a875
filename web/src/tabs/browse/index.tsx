// The Browse tab: a switch between our catalog, added repositories and
// GameBanana's mods and sounds, and the chosen source's tiles.
import { useStore } from "../../store";
import type { RepoView } from "../../types";
import { Picture } from "../../ui/picture";
import { CatalogGrid } from "./catalog";
import { GBGrid } from "./gb";
import { chooseSource } from "./nav";
import { effectiveSource, isGBSource, repoKey } from "./state";
import "./style";

export { openCatalogDetails } from "./catalog";
export { openGBDetails } from "./gbdetails";
export { showCatalogSource } from "./nav";

// The loader's own mark (drawn here rather than loaded, so it never shows
// as a broken picture).
function LoaderIcon() {
  return (
    <svg class="br-src-icon" viewBox="0 0 100 100" aria-hidden="true">
      <circle cx="50" cy="50" r="48" fill="var(--jade)" />
      <circle cx="34" cy="36" r="14" fill="#fff" />
      <circle cx="66" cy="36" r="14" fill="#fff" />
      <circle cx="34" cy="36" r="6.5" fill="var(--ink)" />
      <circle cx="66" cy="36" r="6.5" fill="var(--ink)" />
    </svg>
  );
}

function SourceButton({ active, k, children, label }: { active: boolean; k: string; children: preact.ComponentChildren; label: string }) {
  return (
    <button
      type="button"
      class={"br-src" + (active ? " on" : "")}
      aria-pressed={active}
      title={label}
      onClick={() => chooseSource(k)}
    >
      {children}
    </button>
  );
}

function Sources({ repos, source }: { repos: RepoView[]; source: string }) {
  return (
    <nav class="br-sources" aria-label="Where to browse">
      {repos
        .filter((r) => r.enabled)
        .map((r) => {
          const k = repoKey(r);
          return (
            <SourceButton key={k} k={k} active={source === k} label={r.builtin ? "Our mods" : r.name}>
              {r.builtin ? (
                <LoaderIcon />
              ) : (
                <Picture url={r.icon} name={r.name} class="br-src-icon" />
              )}
              {r.builtin ? "Tovrik" : r.name}
            </SourceButton>
          );
        })}
      <span class="br-src-sep" aria-hidden="true" />
      <SourceButton k="Mod" active={source === "Mod"} label="Mods on GameBanana">
        Mods
      </SourceButton>
      <SourceButton k="Sound" active={source === "Sound"} label="Sounds on GameBanana">
        Sounds
      </SourceButton>
    </nav>
  );
}

export function BrowseTab() {
  const s = useStore();
  // Until the first status it isn't known which repositories exist.
  if (!s.S) return <div class="browse" />;
  const repos = s.S.repos ?? [];
  const source = effectiveSource(s.B.source, repos);
  const repo = isGBSource(source) ? undefined : repos.find((r) => repoKey(r) === source);
  return (
    <div class="browse">
      <Sources repos={repos} source={source} />
      {isGBSource(source) ? <GBGrid model={source} /> : repo ? <CatalogGrid repo={repo} /> : null}
    </div>
  );
}
