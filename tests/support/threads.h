// What the test process holds of threads and memory, read from the
// kernel's view of it.
#pragma once

#include <cstddef>

namespace tov::testing {

// Threads of this process that are running (or blocked), not yet ended.
size_t LiveThreads();
// Memory regions mapped into this process. A thread that ended but was
// never joined keeps its stack and guard page mapped, so unjoined threads
// show here even though LiveThreads no longer counts them.
size_t MappedRegions();
// Bytes of this process's memory resident in RAM (its working set).
size_t ResidentBytes();

}  // namespace tov::testing
