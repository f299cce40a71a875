// The Mods tab: the user's mods, then adding more.
import { useStore } from "../../store";
import { AddCard } from "./add";
import { ModList } from "./list";

export function ModsTab() {
  const s = useStore();
  if (!s.S) return null;
  return (
    <>
      <ModList />
      <AddCard />
    </>
  );
}
