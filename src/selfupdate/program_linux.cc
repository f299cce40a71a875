/*
 * Describes the Linux loader by entry name and leading ELF signature.
 */
#include "selfupdate/selfupdate.h"

namespace tov::selfupdate {

const ProgramKind& NativeProgram() {
  static const ProgramKind kind{"tovloader", std::string("\x7f" "ELF"), "a Linux program"};
  return kind;
}

}  // namespace tov::selfupdate
