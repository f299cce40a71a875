// The Windows heap gives whole free regions back on its own; _heapmin also
// returns the committed free pages of the C runtime's heap.
#include <malloc.h>

#include "base/memory.h"

namespace tov {

void ReleaseFreeMemory() { _heapmin(); }

}  // namespace tov
