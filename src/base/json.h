// JSON as the loader writes it: records keep their declared key order
// (ordered_json), keys of empty values are left out where a record says so,
// and <, >, & (and U+2028, U+2029) are escaped so a document can be embedded
// in a page safely.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace tov {

using Json = nlohmann::ordered_json;

// Serialises with HTML-safe escaping. indent < 0 writes compactly.
std::string DumpJSON(const Json& j, int indent = -1);

// Parses a document; the error carries the parser's message.
Result<Json> ParseJSON(std::string_view text);

// Helpers for writing records with "omitted when empty" keys.
inline void PutOmitEmpty(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
inline void PutOmitEmpty(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
inline void PutOmitEmpty(Json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}
template <typename T>
void PutOmitEmpty(Json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = v;
}
template <typename V>
void PutOmitEmpty(Json& j, const char* key, const std::map<std::string, V>& v) {
  if (!v.empty()) j[key] = v;
}
// A list that never had an entry is written as null.
template <typename T>
Json ListOrNull(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  return Json(v);
}
inline Json TimeJSON(const Time& t) { return t.Format(); }

// Readers tolerant of missing keys and null, as a Go decoder is. A key whose
// value has the wrong type fails with a decoder-style message.
Error ReadString(const Json& j, const char* key, std::string& out);
Error ReadBool(const Json& j, const char* key, bool& out);
Error ReadInt(const Json& j, const char* key, int64_t& out);
Error ReadInt(const Json& j, const char* key, int& out);
Error ReadTime(const Json& j, const char* key, Time& out);
Error ReadStrings(const Json& j, const char* key, std::vector<std::string>& out);

}  // namespace tov
