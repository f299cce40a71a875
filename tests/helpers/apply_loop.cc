// The child side of the install-and-apply crash test: installs loose VPKs
// from SOURCES into DATA/mods and applies to ADDONS in a changing order,
// saving the state as the loader does, until it is killed. A program of
// its own, so that test discovery never sees it as a test.
//
//   tov_apply_loop DATA ADDONS SOURCES SEED
#include <filesystem>
#include <random>
#include <string>

#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "mods/paks.h"

namespace fs = std::filesystem;
using namespace tov;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string data = argv[1], addons = argv[2], sources = argv[3];
  std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[4])));
  const std::string statePath = data + "/state.json";
  fsutil::UseHashCacheFile(data + "/cache/hashes.json");
  auto loaded = mods::LoadState(statePath);
  if (loaded.err) return 3;
  mods::State st = std::move(loaded.state);
  mods::Store store{data + "/mods"};
  mods::SettlePlanned(st, addons);
  auto save = [&] { return st.Save(statePath); };
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(sources)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (int round = 0;; round++) {
    // Install (or reinstall) one mod under a fresh id.
    const std::string& name = names[rng() % names.size()];
    const std::string id = "m" + std::to_string(rng() % 6);
    if (st.FindMod(id) == nullptr) {
      const std::string fresh = store.ModDir(id) + ".new";
      fs::remove_all(fresh);
      auto got = mods::ExtractCtx(Context::Background(), sources + "/" + name, fresh, name, nullptr);
      if (!got) return 4;
      fs::remove_all(store.ModDir(id));
      fs::rename(fresh, store.ModDir(id));
      mods::RememberHashes(store.ModDir(id), *got);
      mods::Mod m;
      m.ID = id;
      m.Name = id;
      m.Enabled = true;
      m.Files = got->Files;
      m.filesNull = false;
      st.AddMod(m);
      st.modsNull = false;
      (void)save();
    }
    std::vector<std::string> ids;
    for (const auto& m : st.Mods) ids.push_back(m.ID);
    std::shuffle(ids.begin(), ids.end(), rng);
    st.SetOrder(ids);
    for (auto& m : st.Mods) m.Enabled = rng() % 4 != 0;
    if (Error err = store.Apply(st, addons, save)) return 5;
    (void)save();
  }
}
