#pragma once

// Heap accounting for the benchmarks: heap_accounting.cpp replaces the global operator new and
// delete of the program it is linked into and counts live bytes and their highest count.

namespace mailtally::bench {

long long liveHeapBytes();
// The highest count of live bytes since the last call of resetPeakHeapBytes.
long long peakHeapBytes();
// Starts a new peak at the current count.
void resetPeakHeapBytes();

}  // namespace mailtally::bench
