#include "mods/swap.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "fsutil/fsutil.h"

namespace tov::mods {

namespace fs = std::filesystem;

namespace {

void dropSwap(State& st, const std::string& id) {
  std::erase_if(st.Swaps, [&](const StoreSwap& w) { return w.ID == id; });
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

Error SwapIn(const Store& store, const std::string& id, const StateEdit& edit,
             const std::function<void(State&)>& file) {
  const std::string dir = store.ModDir(id), fresh = dir + ".new", old = dir + ".old";
  std::error_code ec;
  // A ".old" of an earlier run must be gone before the journal says the
  // next one is the previous files. Folders go with RemoveTree: a store
  // file hard-linked into the game is read-only, which Windows would not
  // let std::filesystem delete.
  fsutil::RemoveTree(old, ec);
  if (ec) return fsutil::PathError("remove", old, ec.value());
  const bool hadFolder = exists(dir);
  if (Error err = edit([&](State& st) {
        dropSwap(st, id);
        st.Swaps.push_back(StoreSwap{id, hadFolder});
      })) {
    (void)edit([&](State& st) { dropSwap(st, id); });
    return Wrapf(err, "saving the state before swapping folders: {}");
  }
  auto unjournal = [&] { (void)edit([&](State& st) { dropSwap(st, id); }); };

  if (hadFolder) {
    ec = fsutil::Rename(dir, old);
    if (ec) {
      unjournal();
      return fsutil::PathError("rename", dir, ec.value());
    }
  }
  ec = fsutil::Rename(fresh, dir);
  if (ec) {
    Error err = fsutil::PathError("rename", fresh, ec.value());
    if (hadFolder) (void)fsutil::Rename(old, dir);
    unjournal();
    return err;
  }
  if (Error err = edit([&](State& st) {
        file(st);
        dropSwap(st, id);
      })) {
    return {};  // kept in memory; ".old" stays until a save commits it
  }
  fsutil::RemoveTree(old, ec);
  return {};
}

std::vector<std::string> SettleSwaps(State& st, const Store& store) {
  std::vector<std::string> undone;
  std::vector<StoreSwap> left;
  for (const StoreSwap& w : st.Swaps) {
    const std::string dir = store.ModDir(w.ID), fresh = dir + ".new", old = dir + ".old";
    std::error_code ec;
    // The unpacked files never became the record's, wherever they are.
    fsutil::RemoveTree(fresh, ec);
    bool back = !ec;
    if (w.HadFolder) {
      // Without ".old" the first rename never happened or this was already
      // put back: the folder holds the recorded files.
      if (back && exists(old)) {
        fsutil::RemoveTree(dir, ec);
        back = !ec && !fsutil::Rename(old, dir);
      }
    } else if (back) {
      fsutil::RemoveTree(dir, ec);
      back = !ec;
    }
    if (back) {
      undone.push_back(w.ID);
    } else {
      left.push_back(w);
    }
  }
  st.Swaps = std::move(left);
  return undone;
}

}  // namespace tov::mods
