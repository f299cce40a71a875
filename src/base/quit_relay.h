// Hands a quit request from the signal thread to the application object,
// which exists only part-way through start-up. One lock covers both the
// request and the object, so a request is delivered exactly once whichever
// side comes first.
#pragma once

#include <functional>
#include <mutex>

namespace tov {

class QuitRelay {
 public:
  // A quit request (any thread). Delivered now when a receiver is attached,
  // else kept for Attach.
  void Request();
  // Sets the receiver; delivers a request that came before it.
  void Attach(std::function<void()> quit);

 private:
  std::mutex mu_;
  bool requested_ = false;
  std::function<void()> quit_;
};

}  // namespace tov
