// A small reader for Steam's VDF text files (KeyValues: quoted or bare keys
// and values, nested blocks in braces). Steam writes libraryfolders.vdf, app
// manifests, loginusers.vdf and localconfig.vdf in this form.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tov::steam {

// Blocks deeper than this are refused: Steam's own files nest a handful of
// levels, and a hostile file must not exhaust the stack.
inline constexpr int kMaxVDFDepth = 256;

class VDF;

// One value of a block: a string or a nested block.
struct VDFValue {
  bool isBlock = false;
  std::string str;
  std::shared_ptr<const VDF> block;
};

// A block of keys. Keys keep no order; a repeated key replaces the earlier
// value.
class VDF {
 public:
  // The string at the path of keys, or "" when any step is missing, a block
  // stands where a string is wanted, or a string stands mid-path.
  std::string Get(std::initializer_list<std::string_view> path) const;
  // The nested block at key, or nullptr.
  const VDF* Sub(std::string_view key) const;
  // The value at key: exact match first, then the first key equal ignoring
  // letter case. nullptr when absent.
  const VDFValue* Find(std::string_view key) const;

  const std::map<std::string, VDFValue, std::less<>>& entries() const { return entries_; }
  std::map<std::string, VDFValue, std::less<>>& mutable_entries() { return entries_; }

 private:
  std::map<std::string, VDFValue, std::less<>> entries_;
};

Result<VDF> ParseVDF(std::string_view text);

}  // namespace tov::steam
