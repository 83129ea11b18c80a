// Giving the process's free heap memory back to the operating system.
#pragma once

namespace trelmora::platform {

// Returns the free memory of the process's heap to the operating system, in every arena, so that
// what a burst of work took and let go no longer counts as the process's resident memory. Takes
// the allocator's locks in turn for a while (milliseconds for a large heap): call it off the paths
// that must answer quickly. May be called from any thread.
void return_free_memory();

}  // namespace trelmora::platform
