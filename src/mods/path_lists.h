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

// How many shared paths an overlap names, at most.
inline constexpr size_t kOverlapPaths = 3;
// How many overlaps of one mod's list name their paths in the status view
// (a mod that overlaps dozens of others would otherwise fill the view).
inline constexpr size_t kOverlapsWithPaths = 3;

// The files two enabled mods both carry, seen from one of them.
struct Overlap {
  std::string id;     // the other mod
  int64_t files = 0;  // paths of the lower mod the game takes from the higher one
  std::vector<std::string> paths;  // the first of them (sorted), at most kOverlapPaths
  // {"files", "id", "paths"}; without "paths" when withPaths is false.
  Json ToJSON(bool withPaths = true) const;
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
  // their VPK, or else from its directory.
  std::shared_ptr<const OverlapMap> Overlaps(const State& st);

  // Whether lists read from a VPK's directory still wait to be written
  // beside it.
  bool Unsaved();
  // Writes them. The caller holds the operation lock, so no install or
  // removal changes a mod's folder meanwhile.
  void SaveUnsaved();

 private:
  struct List {
    uint64_t serial = 0;           // names this content in the answer's key
    std::vector<uint64_t> hashes;  // of each path, sorted
    // Read from the VPK's directory and not yet written beside it: the
    // paths are kept until they are.
    bool unsaved = false;
    std::vector<std::string> paths;
  };
  using ListPtr = std::shared_ptr<const List>;

  ListPtr loadLocked(const std::string& vpkPath);
  ListPtr makeLocked(const std::vector<std::string>& paths, bool keepPaths);
  std::shared_ptr<const OverlapMap> computeLocked(const State& st);

  const Store store_;
  std::mutex mu_;
  std::unordered_map<std::string, ListPtr> lists_;  // by VPK path
  uint64_t nextSerial_ = 1;
  std::string key_;  // the enabled order and lists the answer is for
  std::shared_ptr<const OverlapMap> answer_;
};

}  // namespace tov::mods
