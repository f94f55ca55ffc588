#include "platform/base/allocator_tuning.h"

#include <malloc.h>

namespace mailtally {

bool keepFreedMemoryForReuse() {
  // The largest threshold glibc accepts on 64-bit systems; a fixed threshold also stops its
  // own adjusting, which would lower the trim threshold again.
  constexpr int kMmapThreshold = 32 * 1024 * 1024;
  constexpr int kTrimThreshold = 1024 * 1024 * 1024;
  const bool mmapSet = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
  const bool trimSet = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
  return mmapSet && trimSet;
}

}  // namespace mailtally
