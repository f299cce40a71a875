// Yes/no questions in a message box that the program's quit can answer:
// a box left open would keep its thread, and so the quitting loader,
// waiting for a user who may have signed out already.
#pragma once

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

namespace tov::ui {

class Questions {
 public:
  // Asks on the calling thread; false when the answer was No, or when the
  // questions were closed before or while it was asked.
  bool AskYesNo(const std::string& title, const std::string& text);
  // Answers the open questions No, and every later one at once.
  void Close();

 private:
  static LRESULT CALLBACK onWindowCreated(int code, WPARAM wp, LPARAM lp);

  std::mutex mu_;
  bool closed_ = false;   // mu_
  std::set<HWND> open_;   // mu_
};

}  // namespace tov::ui
