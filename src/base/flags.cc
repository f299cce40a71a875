/*
 * Parses options in one pass from left to right, after Bool and String have registered them. Each
 * value is written to its target as it is read, so an error further on leaves earlier targets
 * changed and rest_ as it was.
 */
#include "base/flags.h"

#include <algorithm>

#include <fmt/format.h>

namespace tov {

namespace {
bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    // The comma expression sets out and then returns true; out is left alone when the text matches
    // neither list.
    if (s == y) return out = true, true;
  }
  for (const char* n : no) {
    if (s == n) return out = false, true;
  }
  return false;
}
}  // namespace

void FlagSet::Bool(const std::string& name, bool* target, const std::string& usage) {
  // Exactly one of the two target pointers is set, and Parse and Usage tell the kind of option by
  // it.
  flags_.push_back(Flag{name, usage, target, nullptr});
}

void FlagSet::String(const std::string& name, std::string* target, const std::string& usage) {
  flags_.push_back(Flag{name, usage, nullptr, target});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_) {
    // The first registration wins when a name was added twice.
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (f->stringTarget != nullptr) out += " string";
    out += "\n    \t" + f->usage + "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::string& diag) {
  size_t i = 0;
  auto fail = [&](const std::string& msg) {
    diag = msg + "\n" + Usage();
    return Outcome::kError;
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    // The first argument that is not an option ends the parsing and stays in the rest; so does a
    // lone "-".
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        i++;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    i++;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so "-o=a=b" gives the name "o" and the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (f == nullptr) {
      // Reached only when the program has not registered a "help" or "h" of its own.
      if (name == "help" || name == "h") {
        diag = Usage();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (f->boolTarget != nullptr) {
      // A boolean never takes the next argument: "-v false" sets v to true and leaves "false" as
      // the first of the rest.
      bool v = true;
      if (hasValue && !parseBool(value, v)) {
        return fail(fmt::format("invalid boolean value {:?} for -{}: parse error", value, name));
      }
      *f->boolTarget = v;
    } else {
      if (!hasValue) {
        if (i >= args.size()) return fail("flag needs an argument: -" + name);
        // The next argument is taken whatever it looks like, even when it starts with a dash.
        value = args[i++];
      }
      *f->stringTarget = value;
    }
  }
  rest_.assign(args.begin() + static_cast<long>(i), args.end());
  return Outcome::kOk;
}

}  // namespace tov
