// Which game files each installed VPK replaces, and which enabled mods hide
// each other's files. A VPK's paths are read from its directory tree when
// it is installed and kept beside it in the store ("<file>.paths"), so the
// status view never reads a VPK; a VPK installed by an older loader gets its
// list the first time it is needed. The game takes a file from the first
// pak that holds it, and the pak numbers follow the mod list, so the mod
// higher in the list wins.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "mods/paks.h"
#include "mods/state.h"

namespace tov::mods {

// The list kept beside the VPK at vpkPath.
std::string PathListFile(const std::string& vpkPath);
// Reads the VPK's paths and writes its list beside it.
Error WritePathList(const std::string& vpkPath);

// How many shared paths SharedPaths names, at most.
inline constexpr size_t kOverlapPaths = 3;

// The files two enabled mods both carry, seen from one of them.
struct Overlap {
  std::string id;     // the other mod
  int64_t files = 0;  // paths of the lower mod the game takes from the higher one
  Json ToJSON() const;  // {"files", "id"}
};

// The files of the lower of two enabled mods that the game takes from the
// higher one, by name.
struct SharedFiles {
  int64_t files = 0;
  std::vector<std::string> paths;  // the first (sorted), at most kOverlapPaths
};

struct ModOverlaps {
  std::vector<Overlap> overrides;  // mods lower in the list whose files this one hides
  std::vector<Overlap> hiddenBy;   // mods higher in the list that hide files of this one
};
using OverlapMap = std::unordered_map<std::string, ModOverlaps>;

// The lists of the store's VPKs held in memory (a hash of each path), and
// the last overlap answer, kept until the enabled order or a list changes.
// Its lock is a leaf: it is taken after the operation lock, never with the
// state lock.
class PathLists;
// The lists of the store in that folder: one set per folder for the whole
// process, as the hash cache is one per process, so that installs and the
// status view of the application share them.
PathLists& StoreLists(const Store& store);

class PathLists {
 public:
  explicit PathLists(Store store) : store_(std::move(store)) {}
  PathLists(const PathLists&) = delete;
  PathLists& operator=(const PathLists&) = delete;

  // Writes the lists of a mod's VPKs beside them and takes them into
  // memory. Installs call it once the files are in the mod's folder, while
  // they hold the operation lock. A VPK whose directory cannot be read
  // gets no list (it overlaps nothing).
  void Record(const std::string& id, const std::vector<std::string>& files);

  // The overlaps of the state's enabled, not parked mods, by mod id (mods
  // without any are left out). Lists not in memory yet are read from beside
  // their VPK, or else from its directory. Worked out again only when the
  // mods taking part, their order, their files or a list changed since the
  // last call: otherwise the last answer is handed out as it is.
  std::shared_ptr<const OverlapMap> Overlaps(const State& st);

  // The files of whichever of the two mods is lower in the list that the
  // game takes from the other, with the first of them by name (read from
  // the lists beside the VPKs). Nothing when the game takes none of them
  // there; an error when either mod takes no part.
  Result<SharedFiles> Shared(const State& st, const std::string& id, const std::string& other);

  // Whether lists read from a VPK's directory still wait to be written
  // beside it.
  bool Unsaved();
  // Writes them. The caller holds the operation lock, so no install or
  // removal changes a mod's folder meanwhile.
  void SaveUnsaved();

 private:
  struct List {
    std::vector<uint64_t> hashes;  // of each path, sorted
    // Read from the VPK's directory and not yet written beside it: the
    // paths are kept until they are.
    bool unsaved = false;
    std::vector<std::string> paths;
  };
  using ListPtr = std::shared_ptr<const List>;

  // A mod taking part, with the hashes of all its VPKs' paths (a path in
  // two of its own VPKs counts once), sorted.
  struct Part {
    const Mod* mod;
    std::vector<std::string> vpks;
    std::vector<uint64_t> hashes;
  };

  ListPtr loadLocked(const std::string& vpkPath);
  ListPtr makeLocked(const std::vector<std::string>& paths, bool keepPaths);
  // The enabled, not parked mods in list order, their lists read first
  // where they are not in memory.
  std::vector<Part> partsLocked(const State& st);
  std::shared_ptr<const OverlapMap> computeLocked(const State& st);

  const Store store_;
  std::mutex mu_;
  std::unordered_map<std::string, ListPtr> lists_;  // by VPK path
  uint64_t nextSerial_ = 1;
  // Counts every change of lists_'s contents: an answer stands only for the
  // lists it was worked out from.
  uint64_t listsGen_ = 0;
  // What the answer is for: the mods taking part in order with their files,
  // and the lists' generation then.
  std::string key_;
  uint64_t keyGen_ = 0;
  std::shared_ptr<const OverlapMap> answer_;
};

}  // namespace tov::mods
