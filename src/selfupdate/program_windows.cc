/*
 * Describes the Windows loader by entry name and leading MZ bytes.
 */
#include "selfupdate/selfupdate.h"

namespace tov::selfupdate {

const ProgramKind& NativeProgram() {
  static const ProgramKind kind{"TovLoader.exe", std::string("MZ"), "a Windows program"};
  return kind;
}

}  // namespace tov::selfupdate
