// The Windows desktop shell: the notification-area icon with its menu and
// balloon notifications on the main thread, and the window layer. The
// window itself hosts WebView2; the loader does not carry WebView2's loader
// library yet, so the layer checks for the runtime (asking to install it
// when it is missing) and shows the page in the default browser.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "base/wide_windows.h"
#include "ui/shell.h"
#include "ui/win32/webview_runtime.h"

namespace tov::ui {

namespace {

constexpr UINT kIconEvent = WM_APP + 10;
constexpr UINT kCloseTray = WM_APP + 11;
constexpr UINT kRunJobs = WM_APP + 12;
constexpr wchar_t kTitle[] = L"Tovrik Mod Loader";

enum Command : UINT { kOpen = 1, kCheck = 2, kQuit = 3, kModsOn = 4 };

// Copies text into a fixed UTF-16 field, cut to fit, always terminated.
template <size_t N>
void copyField(wchar_t (&field)[N], const std::string& text) {
  std::wstring w = Widen(text);
  if (w.size() > N - 1) w.resize(N - 1);
  std::copy(w.begin(), w.end(), field);
  field[w.size()] = L'\0';
}

// Background tasks the tray starts, joined before RunUI returns.
class Tasks {
 public:
  void Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
  }
  void JoinAll() {
    std::list<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }

 private:
  std::mutex mu_;
  std::list<std::thread> threads_;
};

class Win32Shell final : public Shell, public app::WindowLayer {
 public:
  explicit Win32Shell(ShellDeps deps) : deps_(std::move(deps)) {}

  std::shared_ptr<app::WindowLayer> Layer() override {
    // Shares the shell's life: the program keeps the shell to the end.
    return std::shared_ptr<app::WindowLayer>(std::shared_ptr<void>(), this);
  }

  // --- The window layer ---
  void Show(app::Host& host) override {
    if (quitting_) return;
    tasks_.Start([this, &host] { openWindow(host); });
  }
  void Quit() override {
    quitting_ = true;
    // An open question would hold its task, and so the quit, until answered.
    questions_.Close();
    std::lock_guard lock(mu_);
    if (hwnd_ != nullptr) PostMessageW(hwnd_, kCloseTray, 0, 0);
  }

  // --- The tray ---
  void RunUI(app::Host& host) override {
    {
      std::lock_guard lock(mu_);
      host_ = &host;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = trayProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TovLoaderTray";
    RegisterClassExW(&wc);
    HWND w = quitting_ ? nullptr
                       : CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, this);
    const DWORD createError = GetLastError();
    if (w == nullptr) {
      if (!quitting_) deps_.log("tray: CreateWindowEx: " + Win32Message(createError));
      while (!host.Done().WaitFor(std::chrono::hours(1))) {
      }
      tasks_.JoinAll();
      return;
    }
    {
      std::lock_guard lock(mu_);
      hwnd_ = w;
      restart_ = RegisterWindowMessageW(L"TaskbarCreated");
    }
    addIcon();
    if (quitting_) PostMessageW(w, kCloseTray, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    tasks_.JoinAll();
  }

  void Notify(const std::string& title, const std::string& text, const std::string& nav) override {
    notify(title, text, nav, NIIF_INFO | NIIF_RESPECT_QUIET_TIME);
  }
  // Match alerts show during quiet hours too.
  void NotifyAlert(const std::string& title, const std::string& text) override { notify(title, text, "", NIIF_INFO); }

 private:
  static LRESULT CALLBACK trayProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(w, msg, wp, lp);
    return self->handle(w, msg, wp, lp);
  }

  LRESULT handle(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    app::Host* host;
    UINT restart;
    {
      std::lock_guard lock(mu_);
      host = host_;
      restart = restart_;
    }
    switch (msg) {
      case kIconEvent:
        switch (LOWORD(lp)) {
          case WM_CONTEXTMENU:
          case WM_RBUTTONUP:
            showMenu(w, *host);
            break;
          case WM_LBUTTONUP:
          case NIN_SELECT:
          case NIN_KEYSELECT:
            tasks_.Start([host] { host->ShowWindow(); });
            break;
          case NIN_BALLOONUSERCLICK: {
            std::string nav;
            {
              std::lock_guard lock(mu_);
              nav = nav_;
            }
            tasks_.Start([host, nav] { host->ShowWindowAt(nav); });
            break;
          }
          default:
            break;
        }
        return 0;
      case kRunJobs: {
        std::list<std::function<void()>> jobs;
        {
          std::lock_guard lock(mu_);
          jobs.swap(pending_);
        }
        for (auto& job : jobs) job();
        return 0;
      }
      case kCloseTray: {
        {
          std::lock_guard lock(mu_);
          Shell_NotifyIconW(NIM_DELETE, &nid_);
          hwnd_ = nullptr;
        }
        DestroyWindow(w);
        return 0;
      }
      // Signing out or shutting down. A windowed program hears of it only
      // here (the console handler gets no such event once user32 is
      // loaded): the loader quits in order at once, as from the menu. Its
      // files are written atomically, so a system that ends the process
      // before the quit is through loses nothing but the quit's tidying.
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wp != FALSE) host->Quit();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        if (restart != 0 && msg == restart) {
          addIcon();  // Explorer restarted and lost the icon
          return 0;
        }
        return DefWindowProcW(w, msg, wp, lp);
    }
  }

  HICON icon() {
    if (icon_ != nullptr) return icon_;
    const int size = GetSystemMetrics(SM_CXSMICON);
    icon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
    if (icon_ != nullptr) return icon_;
    // No icon resource in this build: the rendered PNG nearest the size.
    const std::string* best = nullptr;
    for (const auto& [px, png] : deps_.iconPNGs) {
      if (best == nullptr || px <= size) best = &png;
    }
    if (best != nullptr) {
      icon_ = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(best->data())),
                                       static_cast<DWORD>(best->size()), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
    }
    return icon_;
  }

  void addIcon() {
    NOTIFYICONDATAW copy;
    {
      std::lock_guard lock(mu_);
      nid_ = NOTIFYICONDATAW{};
      nid_.cbSize = sizeof(nid_);
      nid_.hWnd = hwnd_;
      nid_.uID = 1;
      nid_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
      nid_.uCallbackMessage = kIconEvent;
      nid_.hIcon = icon();
      copyField(nid_.szTip, "Tovrik Mod Loader");
      copy = nid_;
    }
    if (!Shell_NotifyIconW(NIM_ADD, &copy)) deps_.log("tray: Shell_NotifyIcon: " + Win32Message(GetLastError()));
    copy.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &copy);
    std::lock_guard lock(mu_);
    nid_.uVersion = NOTIFYICON_VERSION_4;
  }

  void notify(const std::string& title, const std::string& text, const std::string& nav, DWORD flags) {
    deps_.log("notification: " + title + ": " + text);
    std::lock_guard lock(mu_);
    if (hwnd_ == nullptr) return;
    pending_.push_back([this, title, text, nav, flags] {
      std::lock_guard lock(mu_);
      nav_ = nav;
      NOTIFYICONDATAW n = nid_;
      n.uFlags = NIF_INFO;
      n.dwInfoFlags = flags;
      copyField(n.szInfoTitle, title);
      copyField(n.szInfo, text);
      Shell_NotifyIconW(NIM_MODIFY, &n);
    });
    PostMessageW(hwnd_, kRunJobs, 0, 0);
  }

  void showMenu(HWND w, app::Host& host) {
    HMENU m = CreatePopupMenu();
    if (m == nullptr) return;
    AppendMenuW(m, MF_STRING, kOpen, L"Open");
    AppendMenuW(m, MF_STRING | (host.ModsOn() ? MF_CHECKED : 0), kModsOn, L"Mods on");
    AppendMenuW(m, MF_STRING, kCheck, L"Check for updates");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, kQuit, L"Quit");
    SetMenuDefaultItem(m, kOpen, FALSE);
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(w);
    const UINT cmd = static_cast<UINT>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, w, nullptr));
    PostMessageW(w, WM_NULL, 0, 0);
    DestroyMenu(m);
    app::Host* h = &host;
    switch (cmd) {
      case kOpen:
        tasks_.Start([h] { h->ShowWindow(); });
        break;
      case kModsOn:
        tasks_.Start([h] { h->SetModsOnFromTray(!h->ModsOn()); });
        break;
      case kCheck:
        tasks_.Start([this, h] {
          deps_.log("update check requested from tray");
          h->CheckFromTray();
        });
        break;
      case kQuit:
        tasks_.Start([h] { h->Quit(); });
        break;
      default:
        break;
    }
  }

  // The window's way in: the runtime's version first; without it the user
  // is asked to install it, and the program then goes on in the tray or
  // quits as a closed window would.
  void openWindow(app::Host& host) {
    const WebViewRuntime rt = FindWebViewRuntime();
    if (!rt.error.empty()) deps_.log("WebView2 runtime: " + rt.error);
    if (rt.version.empty()) {
      if (AskInstallRuntime(questions_)) deps_.openURL(kWebViewDownloadURL);
      if (!quitting_ && !host.KeepInTray()) host.Quit();
      return;
    }
    deps_.log("opening the page in the browser (WebView2 " + rt.version + " is not embedded in this build)");
    deps_.openURL(host.BrowserURL());
  }

  const ShellDeps deps_;
  Tasks tasks_;
  Questions questions_;
  std::atomic<bool> quitting_{false};
  HICON icon_ = nullptr;  // the tray thread's

  std::mutex mu_;
  app::Host* host_ = nullptr;                   // mu_
  HWND hwnd_ = nullptr;                         // mu_
  NOTIFYICONDATAW nid_{};                       // mu_
  std::string nav_;                             // mu_
  UINT restart_ = 0;                            // mu_
  std::list<std::function<void()>> pending_;    // mu_
};

}  // namespace

std::unique_ptr<Shell> LoadShell(ShellDeps deps) { return std::make_unique<Win32Shell>(std::move(deps)); }

}  // namespace tov::ui
