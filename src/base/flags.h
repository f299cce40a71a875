// Command-line options with the classic single-dash rules: "-name" or
// "--name", booleans alone or as "-name=true|false", strings as "-name value"
// or "-name=value"; parsing stops at the first argument that is not an
// option (or after "--"). Unknown options and -h/-help print the summary.
#pragma once

#include <string>
#include <vector>

namespace tov {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  void Bool(const std::string& name, bool* target, const std::string& usage);
  void String(const std::string& name, std::string* target, const std::string& usage);

  enum class Outcome { kOk, kHelp, kError };
  // Parses args (without the program name). On kHelp and kError the summary
  // (and the error) has been written to `diag`.
  Outcome Parse(const std::vector<std::string>& args, std::string& diag);
  // Arguments left after the options.
  const std::vector<std::string>& Rest() const { return rest_; }
  // "Usage of <program>:" and one entry per option, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool* boolTarget = nullptr;
    std::string* stringTarget = nullptr;
  };
  const Flag* find(const std::string& name) const;
  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace tov
