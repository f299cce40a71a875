// JSON as the loader writes it: records keep their declared key order
// (ordered_json), keys of empty values are left out where a record says so,
// and <, >, & (and U+2028, U+2029) are escaped so a document can be embedded
// in a page safely. JSON as the loader reads it: documents, many of them from
// outside, parsed within limits into plain objects and decoded into records.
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
// A parsed document. Every document is decoded into records, which write
// their own key order, so the order of the text is never needed: the plain
// object (a sorted map) parses in n log n, where inserting into the ordered
// one searches it linearly (80,000 keys took 10 s).
using JsonDoc = nlohmann::json;

// Outside documents are a few levels deep; the limit stops a text of nested
// brackets from building a tree of gigabytes.
constexpr int kMaxJSONDepth = 256;
// How much of the offending text a parse error quotes.
constexpr size_t kJSONErrorExcerpt = 40;

// Serialises with HTML-safe escaping. indent < 0 writes compactly.
std::string DumpJSON(const Json& j, int indent = -1);

// Parses a document nested at most kMaxJSONDepth deep; the error carries the
// parser's message with the offending text cut to a short excerpt.
Result<JsonDoc> ParseJSON(std::string_view text);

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
// value has the wrong type, or a number outside the field's range, fails
// with a decoder-style message naming the key. They read parsed documents
// and request records alike (JsonDoc and Json).
template <typename J>
Error ReadString(const J& j, const char* key, std::string& out);
template <typename J>
Error ReadBool(const J& j, const char* key, bool& out);
template <typename J>
Error ReadInt(const J& j, const char* key, int64_t& out);
template <typename J>
Error ReadInt(const J& j, const char* key, int& out);
template <typename J>
Error ReadTime(const J& j, const char* key, Time& out);
template <typename J>
Error ReadStrings(const J& j, const char* key, std::vector<std::string>& out);

}  // namespace tov
