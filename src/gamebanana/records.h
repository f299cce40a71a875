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
  std::string str(const Json& j, const char* key);
  int64_t num(const Json& j, const char* key);
  bool flag(const Json& j, const char* key);
  const Json* object(const Json& j, const char* key);
  const Json* array(const Json& j, const char* key);
  gbNamed named(const Json& j, const char* key);
  gbPreview preview(const Json& j, const char* key);
  std::vector<File> files(const Json& j, const char* key);
  gbRecord record(const Json& j);

  const Error& err() const { return err_; }

 private:
  void fail(Error e) {
    if (!err_) err_ = std::move(e);
  }
  Error err_;
};

}  // namespace tov::gamebanana
