// Linux platform services not yet implemented in full: game process and
// window lookup, xdg-open, desktop entries and dialogs.
#include "platform/linux/linux_platform.h"

#include "base/log.h"

namespace tov::platform {

// Derived from GamePIDs, so the two answers can't disagree: the empty set returned there makes
// this false.
bool LinuxPlatform::IsGameRunning() { return !GamePIDs().empty(); }
std::set<uint32_t> LinuxPlatform::GamePIDs() { return {}; }
bool LinuxPlatform::FlashGameWindow() { return false; }
bool LinuxPlatform::GameIsForeground() { return false; }
Error LinuxPlatform::OpenURL(const std::string&) { return Error::New("opening links is not available yet"); }
Error LinuxPlatform::OpenFolder(const std::string&) { return Error::New("opening folders is not available yet"); }
Error LinuxPlatform::SetRunAtStartup(bool, const std::string&) { return {}; }
bool LinuxPlatform::GetRunAtStartup() { return false; }
Error LinuxPlatform::RegisterProtocol(const std::string&) { return {}; }
// Goes to the log only and returns at once, without waiting for a user to acknowledge it.
void LinuxPlatform::ShowError(const std::string& title, const std::string& text) {
  Logf("{}: {}", title, text);
}
bool LinuxPlatform::AskYesNo(const std::string& title, const std::string& text) {
  // With nobody to ask, the question counts as declined, so a caller never takes silence for
  // consent; the log keeps the question.
  Logf("{}: {} (answered no: no dialog available)", title, text);
  return false;
}

}  // namespace tov::platform
