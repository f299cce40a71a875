#include "base/json.h"

namespace tov {

std::string DumpJSON(const Json& j, int indent) {
  const std::string raw = j.dump(indent, ' ', false, Json::error_handler_t::replace);
  // The characters below can only occur inside strings in valid JSON, so a
  // plain substitution is exact.
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); i++) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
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
