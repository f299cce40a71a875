// glibc gives pages of free blocks back only from the top of a heap on its
// own; malloc_trim also returns the free pages in the middle of every heap.
#include <malloc.h>

#include "base/memory.h"

namespace tov {

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace tov
