/*
 * Writes JSON with the characters that matter to a page escaped, and reads it in two steps:
 * ParseJSON turns text into a tree, then the Read functions copy single keys into typed fields.
 * ParseJSON drives the library's SAX parser through limitedParser, which passes events on to the
 * library's tree builder but stops at too deep a nesting and keeps a shortened error. The readers
 * share one rule: a missing or null key is no error and leaves the output as it was, so defaults
 * must be set before the call. A reader that fails leaves its output alone too.
 */
#include "base/json.h"

#include <limits>

#include "base/strings.h"

namespace tov {

std::string DumpJSON(const Json& j, int indent) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  // Non-ASCII text is not escaped here, so U+2028 stays as its raw bytes E2 80 A8, which the
  // search below relies on.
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
      // from is not moved, so these bytes go out with the next run; the euro sign, E2 82 AC,
      // passes this way.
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

namespace {

// Builds the tree as the library's own parser does, refusing to go deeper
// than kMaxJSONDepth and keeping the error text short.
class limitedParser {
 public:
  using string_t = JsonDoc::string_t;

  explicit limitedParser(JsonDoc& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(JsonDoc::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(JsonDoc::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(JsonDoc::number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(JsonDoc::binary_t& v) { return dom_.binary(v); }
  bool key(string_t& k) { return dom_.key(k); }
  // deeper() runs first, so a refused level is not added to the tree; returning false makes the
  // library stop the parse.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  // A template because the library reports syntax errors and numbers too large for a double with
  // different exception types.
  template <typename Exception>
  bool parse_error(std::size_t, const std::string& token, const Exception& ex) {
    std::string msg = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
    if (auto p = msg.find("] "); p != std::string::npos) msg.erase(0, p + 2);
    // The message quotes the token read so far, which can be the rest of
    // the document (an unterminated string or a number of megabytes).
    if (token.size() > kJSONErrorExcerpt) {
      if (auto p = msg.find(token); p != std::string::npos) {
        msg.replace(p, token.size(), Excerpt(token, kJSONErrorExcerpt));
      }
    }
    // A second cap, 160 bytes plus the dots, bounds the message even when the token was not found
    // in it.
    error_ = Excerpt(msg, 4 * kJSONErrorExcerpt);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool deeper() {
    // 256 open levels pass and the 257th is refused. Closing a level counts back down, so siblings
    // do not add up: [[],[]] reaches 2.
    if (++depth_ <= kMaxJSONDepth) return true;
    error_ = fmt::format("parse error: nested deeper than {} levels", kMaxJSONDepth);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<JsonDoc> dom_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

Result<JsonDoc> ParseJSON(std::string_view text) {
  JsonDoc j;
  limitedParser parser(j);
  // sax_parse is strict by default, so text after the end of the document is an error too. On
  // failure the half-built tree is dropped with j.
  if (!JsonDoc::sax_parse(text.begin(), text.end(), &parser)) {
    return Fail(Error::New(parser.error().empty() ? "invalid JSON" : parser.error()));
  }
  return j;
}

namespace {

template <typename J>
Error typeError(const char* key, const char* want, const J& v) {
  // A string under the key port read as int gives "json: cannot unmarshal string into field port
  // of type int".
  return Errorf("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want);
}

// An integer of the document as a field of type T: a number outside T's
// range is refused rather than wrapped (2^64-1 must not read as -1).
template <typename T, typename J>
Error readInteger(const J& j, const char* key, const char* typeName, T& out) {
  auto it = j.find(key);
  // On a value that is not an object find gives end(), so an array reads as if the key were
  // missing.
  if (it == j.end() || it->is_null()) return {};
  // True for signed and unsigned storage alike, but 1.0 is stored as a float and is refused
  // although its value is whole.
  if (!it->is_number_integer()) return typeError(key, typeName, *it);
  // Parsed non-negative integers are stored unsigned, so with a 32-bit int 3000000000 fails the
  // first test. Values set from code can be signed and positive, so the signed side checks both
  // ends.
  const bool fits =
      it->is_number_unsigned()
          ? it->template get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
          : it->template get<int64_t>() >= std::numeric_limits<T>::min() &&
                it->template get<int64_t>() <= std::numeric_limits<T>::max();
  if (!fits) {
    return Errorf("json: number {} is out of range for field {} of type {}", it->dump(), key, typeName);
  }
  out = static_cast<T>(it->template get<int64_t>());
  return {};
}

}  // namespace

template <typename J>
Error ReadString(const J& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key, "string", *it);
  out = it->template get<std::string>();
  return {};
}

template <typename J>
Error ReadBool(const J& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return typeError(key, "bool", *it);
  out = it->template get<bool>();
  return {};
}

template <typename J>
Error ReadInt(const J& j, const char* key, int64_t& out) {
  return readInteger(j, key, "int64", out);
}

template <typename J>
Error ReadInt(const J& j, const char* key, int& out) {
  return readInteger(j, key, "int", out);
}

template <typename J>
Error ReadTime(const J& j, const char* key, Time& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key, "time", *it);
  auto t = Time::Parse(it->template get<std::string>());
  // The parse error is passed on as it is, without the key.
  if (!t) return t.error();
  out = *t;
  return {};
}

template <typename J>
Error ReadStrings(const J& j, const char* key, std::vector<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return typeError(key, "[]string", *it);
  // Collected aside so that a bad element, a null included, leaves out untouched. An empty array
  // does replace out with an empty list.
  std::vector<std::string> v;
  for (const auto& e : *it) {
    if (!e.is_string()) return typeError(key, "string", e);
    v.push_back(e.template get<std::string>());
  }
  out = std::move(v);
  return {};
}

// The header only declares the readers, so each must be instantiated here for both tree types; a
// new reader missing from this list fails at link time.
#define TOV_JSON_READERS(J)                                                          \
  template Error ReadString(const J&, const char*, std::string&);                    \
  template Error ReadBool(const J&, const char*, bool&);                             \
  template Error ReadInt(const J&, const char*, int64_t&);                           \
  template Error ReadInt(const J&, const char*, int&);                               \
  template Error ReadTime(const J&, const char*, Time&);                             \
  template Error ReadStrings(const J&, const char*, std::vector<std::string>&);
TOV_JSON_READERS(Json)
TOV_JSON_READERS(JsonDoc)
#undef TOV_JSON_READERS

}  // namespace tov
