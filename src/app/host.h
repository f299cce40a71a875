// What the window and the tray may ask of the application, and the window
// layer the application drives. The shell sees only Host, never App, so it
// cannot reach the state or the locks; the application sees only
// WindowLayer, given once at construction, so nothing swaps it while server
// threads may call it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/signal.h"
#include "mods/state.h"

namespace tov::app {

class Host {
 public:
  virtual ~Host() = default;

  // The data folder (the web view keeps its profile in a sub-folder).
  virtual const std::string& DataDir() const = 0;
  // Closed when the loader quits.
  virtual const Signal& Done() const = 0;
  // Whether closing the window leaves the loader running in the tray.
  virtual bool KeepInTray() = 0;
  // The page address the window's own web view opens.
  virtual std::string OpenURL() const = 0;
  // The page address for the default browser: it holds a one-use code, never
  // the token, since any user can read a program's command line.
  virtual std::string BrowserURL() = 0;
  // Quits the whole program; safe to call more than once.
  virtual void Quit() = 0;
  // Remembers the window's place, saved at once.
  virtual void SetWindowRect(const mods::WindowRect& r) = 0;
  virtual void ShowWindow() = 0;
  // ShowWindow with the page switched to the named view first.
  virtual void ShowWindowAt(const std::string& page) = 0;
  virtual std::optional<mods::WindowRect> WindowRect() = 0;
  // Whether mods are switched on (the tray menu's check mark).
  virtual bool ModsOn() = 0;
  // Switches mods on or off for the tray menu; a failure shows as the
  // page's last error.
  virtual void SetModsOnFromTray(bool on) = 0;
  // Asks the update loop for a check now (the tray menu's entry).
  virtual void CheckFromTray() = 0;
  // Adds the files dropped on the window as mods, one after the other, the
  // way an upload adds them; the page hears how it went through its toasts.
  // Runs as long as the files take to unpack: never on the UI loop.
  virtual void AddDroppedFiles(const std::vector<std::string>& paths) = 0;
};

// The window and tray as the application drives them. Both calls come from
// any thread; an implementation hands the work to its own UI thread.
class WindowLayer {
 public:
  virtual ~WindowLayer() = default;
  // Opens the window for host, or raises the open one.
  virtual void Show(Host& host) = 0;
  // Closes window and tray for good: the program is quitting.
  virtual void Quit() = 0;
  // Whether a window is open or opening (a loader that restarts itself
  // opens one again only then).
  virtual bool IsOpen() { return false; }
};

// A loader without a desktop shell: there is nothing to show or close.
std::shared_ptr<WindowLayer> NoWindow();

}  // namespace tov::app
