/*
 * Builds the callbacks through which the application reaches the system. Most of them forward
 * straight to the platform, which they hold by reference. The two Steam hooks build a fresh
 * environment from the home folder at each call, so nothing about Steam is remembered between
 * calls.
 */
#include "wiring/platform_hooks.h"

#include <utility>

namespace tov::wiring {

steam::SteamEnv UserSteamEnv(platform::Platform& p) {
  steam::SteamEnv env;
  // Without a known home folder, env.home keeps its default value and the lookups still run.
  if (auto home = p.HomeDir()) env.home = *home;
  return env;
}

app::Hooks PlatformHooks(platform::Platform& p) {
  app::Hooks h;
  h.openURL = [&p](const std::string& url) { return p.OpenURL(url); };
  h.openFolder = [&p](const std::string& path) { return p.OpenFolder(path); };
  h.gameRunning = [&p] { return p.IsGameRunning(); };
  h.flashGame = [&p] { return p.FlashGameWindow(); };
  h.gameForeground = [&p] { return p.GameIsForeground(); };
  h.executablePath = [&p] { return p.ExecutablePath(); };
  h.processID = [&p] { return p.ProcessID(); };
  h.setRunAtStartup = [&p](bool on, const std::string& cmd) { return p.SetRunAtStartup(on, cmd); };
  h.getRunAtStartup = [&p] { return p.GetRunAtStartup(); };
  h.sealStores = [&p] { return p.SealStores(); };
  h.sealingKey = [&p](const std::string& store, bool create) { return p.SealingKey(store, create); };
  h.startProgram = [&p](const std::string& path, const std::vector<std::string>& args) {
    return p.StartProgram(path, args);
  };
  h.programManaged = [&p](const std::string& exe) { return p.ProgramManaged(exe); };
  // Without a desktop shell there is nothing to notify.
  h.notifyHook = [](const std::string&, const std::string&, const std::string&) {};
  h.alertNotify = [](const std::string&, const std::string&) {};
  // Options that are set but empty and options that were not found both give "" here; the bool
  // tells them apart.
  h.launchOptions = [&p] {
    auto opts = steam::LaunchOptions(UserSteamEnv(p));
    return std::pair<std::string, bool>{opts.value_or(""), opts.has_value()};
  };
  h.findGame = [&p] { return steam::FindGame(UserSteamEnv(p)); };
  return h;
}

}  // namespace tov::wiring
