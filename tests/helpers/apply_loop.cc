// The child side of the install-and-apply crash test: installs and updates
// mods from the loose VPKs in SOURCES into DATA/mods through the store's
// swap, and applies to ADDONS in a changing order, saving the state as the
// loader does, until it is killed. A program of its own, so that test
// discovery never sees it as a test.
//
//   tov_apply_loop DATA ADDONS SOURCES SEED [KILL_AT]
//
// With KILL_AT n it ends itself at once (as a kill would: no clean-up) at
// the n-th state change of a swap, before that change is saved, after
// printing which: "journal" or "commit", then "install" or "update".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "mods/paks.h"
#include "mods/swap.h"

namespace fs = std::filesystem;
using namespace tov;

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const std::string data = argv[1], addons = argv[2], sources = argv[3];
  std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[4])));
  const int killAt = argc == 6 ? std::stoi(argv[5]) : 0;
  const std::string statePath = data + "/state.json";
  fsutil::UseHashCacheFile(data + "/cache/hashes.json");
  auto loaded = mods::LoadState(statePath);
  if (loaded.err) return 3;
  mods::State st = std::move(loaded.state);
  mods::Store store{data + "/mods"};
  mods::SettleSwaps(st, store);
  mods::SettlePlanned(st, addons);
  auto save = [&] { return st.Save(statePath); };
  int edits = 0, step = 0;
  std::string kind;
  auto edit = [&](const std::function<void(mods::State&)>& change) {
    step++;
    if (++edits == killAt) {
      std::printf("%s %s\n", step == 1 ? "journal" : "commit", kind.c_str());
      std::fflush(stdout);
      std::_Exit(137);
    }
    change(st);
    return save();
  };
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sources)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (int round = 0;; round++) {
    // Install a mod, or update one to another file (most often under
    // another name, so a record and a folder that disagree show).
    const std::string& name = names[rng() % names.size()];
    const std::string id = "m" + std::to_string(rng() % 4);
    const std::string fresh = store.ModDir(id) + ".new";
    fs::remove_all(fresh);
    auto got = mods::ExtractCtx(Context::Background(), sources + "/" + name, fresh, name, nullptr);
    if (!got) return 4;
    kind = st.FindMod(id) != nullptr ? "update" : "install";
    step = 0;
    mods::Mod m;
    m.ID = id;
    m.Name = id;
    m.Version = name;
    m.Enabled = true;
    m.Files = got->Files;
    m.filesNull = false;
    if (Error err = mods::SwapIn(store, id, edit, [&m](mods::State& s) {
          s.AddMod(m);
          s.modsNull = false;
        })) {
      return 6;
    }
    mods::RememberHashes(store.ModDir(id), *got);

    std::vector<std::string> ids;
    for (const auto& mod : st.Mods) ids.push_back(mod.ID);
    std::shuffle(ids.begin(), ids.end(), rng);
    st.SetOrder(ids);
    for (auto& mod : st.Mods) mod.Enabled = rng() % 4 != 0;
    if (Error err = store.Apply(st, addons, save)) return 5;
    (void)save();
  }
}
