// Errors are values: a user-readable text, an optional wrapped cause, and an
// identity. Two errors are "the same" only when one was made from the other by
// wrapping (or joining); the text never decides identity.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tov {

class Error {
 public:
  // The empty error: no failure.
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text);
  // An error whose text is `text` and whose cause is `cause`; `cause` stays
  // testable through Is. Wrapping the empty error gives the empty error.
  static Error Wrap(std::string text, const Error& cause);
  // Several failures of one pass, one text per line; Is matches any of them.
  // Empty errors are skipped; no failures at all give the empty error.
  static Error Join(const std::vector<Error>& errs);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }
  // The text; empty for the empty error.
  const std::string& text() const;
  // The wrapped cause (the empty error when there is none).
  Error cause() const;
  // True when this error is target, or wraps or joins it at any depth.
  bool Is(const Error& target) const;
  // True when both are the very same error value (same identity).
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep {
    std::string text;
    std::vector<Error> causes;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// Errorf: a new error from a fmt format string.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf: like Go's fmt.Errorf with "%w": the format receives the cause's text
// as its last argument and the result keeps the cause's identity.
//   Wrapf(err, "state.json is corrupt: {}")
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args..., const std::string&> f, Args&&... args) {
  if (!cause) return Error();
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)..., cause.text()), cause);
}

template <typename T>
using Result = std::expected<T, Error>;

// Unexpected(err) builds the error side of a Result.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tov

template <>
struct fmt::formatter<tov::Error> : fmt::formatter<std::string_view> {
  auto format(const tov::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
