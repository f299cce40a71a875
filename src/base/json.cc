#include "base/json.h"

namespace tov {

std::string DumpJSON(const Json& j, int indent) {
  std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
  // The characters below can only occur inside strings in valid JSON, so a
  // plain substitution is exact. Most documents hold none of them.
  constexpr std::string_view special = "<>&\xE2";
  size_t at = raw.find_first_of(special);
  if (at == std::string::npos) return raw;
  std::string out;
  out.reserve(raw.size() + 64);
  size_t from = 0;
  for (; at != std::string::npos; at = raw.find_first_of(special, at + 1)) {
    const char c = raw[at];
    std::string_view with;
    size_t len = 1;
    if (c == '<') {
      with = "\\u003c";
    } else if (c == '>') {
      with = "\\u003e";
    } else if (c == '&') {
      with = "\\u0026";
    } else if (at + 2 < raw.size() && raw[at + 1] == '\x80' && (raw[at + 2] == '\xA8' || raw[at + 2] == '\xA9')) {
      with = raw[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      len = 3;
    } else {
      continue;  // another character starting with that byte
    }
    out.append(raw, from, at - from);
    out += with;
    from = at + len;
    at += len - 1;
  }
  out.append(raw, from, std::string::npos);
  return out;
}

Result<Json> ParseJSON(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) {
    // Parse again with exceptions only to learn the parser's message.
    try {
      [[maybe_unused]] Json again = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
      std::string msg = e.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
      if (auto p = msg.find("] "); p != std::string::npos) msg = msg.substr(p + 2);
      return Fail(Error::New(msg));
    }
    return Fail(Error::New("invalid JSON"));
  }
  return j;
}

namespace {
Error typeError(const char* key, const char* want, const Json& v) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want);
}
}  // namespace

Error ReadString(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key, "string", *it);
  out = it->get<std::string>();
  return {};
}

Error ReadBool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return typeError(key, "bool", *it);
  out = it->get<bool>();
  return {};
}

Error ReadInt(const Json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return typeError(key, "int64", *it);
  out = it->get<int64_t>();
  return {};
}

Error ReadInt(const Json& j, const char* key, int& out) {
  int64_t v = out;
  if (auto err = ReadInt(j, key, v)) return err;
  out = static_cast<int>(v);
  return {};
}

Error ReadTime(const Json& j, const char* key, Time& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key, "time", *it);
  auto t = Time::Parse(it->get<std::string>());
  if (!t) return t.error();
  out = *t;
  return {};
}

Error ReadStrings(const Json& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return typeError(key, "[]string", *it);
  std::vector<std::string> v;
  for (const auto& e : *it) {
    if (!e.is_string()) return typeError(key, "string", e);
    v.push_back(e.get<std::string>());
  }
  out = std::move(v);
  return {};
}

}  // namespace tov
