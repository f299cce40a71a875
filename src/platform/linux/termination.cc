// SIGINT and SIGTERM become an orderly quit: they are blocked in every
// thread and received by one waiting thread instead of interrupting work.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/platform.h"

namespace tov::platform {

void WatchTermination(std::function<void()> onSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onSignal = std::move(onSignal)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) onSignal();
    }
  }).detach();
}

}  // namespace tov::platform
