// GameBanana's own records as the client reads them, and a decoder that
// tolerates missing keys and null (and GameBanana's empty array where an
// object belongs) but refuses a value of the wrong type, keeping the first
// such error.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "gamebanana/gamebanana.h"

namespace tov::gamebanana {

struct gbRecord {
  int64_t ID = 0;
  std::string ModelName, Name, ProfileURL;
  int64_t DateAdded = 0, DateModified = 0, DateUpdated = 0;
  bool HasFiles = false;
  gbPreview Preview;
  gbNamed Submitter, Game, RootCategory, SubCategory;
  std::string Version, InitialVisibility;
  bool HasContentRatings = false;
  int64_t Likes = 0, Views = 0, Posts = 0;
  bool IsObsolete = false;
};

class Decoder {
 public:
  std::string str(const JsonDoc& j, const char* key);
  // A text that the page shows as a link or plays: "" unless a web address.
  std::string address(const JsonDoc& j, const char* key);
  int64_t num(const JsonDoc& j, const char* key);
  bool flag(const JsonDoc& j, const char* key);
  const JsonDoc* object(const JsonDoc& j, const char* key);
  const JsonDoc* array(const JsonDoc& j, const char* key);
  gbNamed named(const JsonDoc& j, const char* key);
  gbPreview preview(const JsonDoc& j, const char* key);
  std::vector<File> files(const JsonDoc& j, const char* key);
  gbRecord record(const JsonDoc& j);

  const Error& err() const { return err_; }

 private:
  void fail(Error e) {
    if (!err_) err_ = std::move(e);
  }
  Error err_;
};

}  // namespace tov::gamebanana
