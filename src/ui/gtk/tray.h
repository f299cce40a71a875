// The tray icon (a StatusNotifierItem through Ayatana AppIndicator), its
// menu, and the desktop notifications. Without a tray host or a
// notification service the loader says so once in the log and goes on.
#pragma once

#include <gtk/gtk.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/host.h"
#include "ui/gtk/main_thread.h"
#include "ui/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace tov::ui {

class Tray {
 public:
  Tray(const ShellDeps& deps, Tasks& tasks) : deps_(deps), tasks_(tasks) {}

  // Main thread: puts the icon up and starts the notifications.
  void Start(app::Host& host);
  // Takes the icon down; notifications only log from then on. Main thread.
  void Stop();

  // Any thread. Before Start, a notification is held (at most kHeld) and
  // shown once the notifications have started: a check that runs while the
  // shell is still starting must not lose what it found.
  void Notify(const std::string& title, const std::string& text, const std::string& nav, bool critical);

 private:
  void buildMenu();
  void refreshModsOn();
  std::string writeIcons(const std::string& dataDir);
  void show(const std::string& title, const std::string& text, const std::string& nav, bool critical);

  const ShellDeps& deps_;
  Tasks& tasks_;

  struct Notice {
    std::string title, text, nav;
    bool critical = false;
  };
  static constexpr size_t kHeld = 20;

  std::mutex mu_;
  app::Host* host_ = nullptr;  // mu_
  bool started_ = false;       // mu_: Start has run (nothing is held after)
  bool up_ = false;            // mu_: the tray exists (notifications shown)
  bool notifying_ = false;     // mu_: a notification service answered
  std::vector<Notice> held_;   // mu_: raised before Start

  // Main thread only.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* modsItem_ = nullptr;
  bool settingModsItem_ = false;
};

}  // namespace tov::ui
