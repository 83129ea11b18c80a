#include "platform/memory.hpp"

#include <malloc.h>

namespace trelmora::platform {

void return_free_memory() {
  // glibc keeps freed memory in its arenas; this releases the free pages of all of them.
  ::malloc_trim(0);
}

}  // namespace trelmora::platform
