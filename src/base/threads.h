// Starting threads without exceptions, and running a batch of work on a few
// threads. Nothing here throws: a thread the system cannot give is an error
// value, and work meant for it is done by the threads that did start.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "base/error.h"

namespace tov {

// Runs f on a new thread, or says why none could be started.
Result<std::thread> StartThread(std::function<void()> f);

// Calls f(i) once for every i below n and returns when all calls are done.
// The calling thread works too, with at most maxHelpers more threads, so at
// most maxHelpers + 1 calls run at once. When a helper cannot be started the
// others take its share; the first such failure is returned (the work is
// done all the same).
Error ForEachLimited(size_t n, size_t maxHelpers, const std::function<void(size_t)>& f);

}  // namespace tov
