/*
 * Replaces the global operator new and delete with versions over malloc and free that keep two
 * shared counters, the live heap bytes and their highest value. Each allocation adds the block's
 * usable size and each release subtracts it again, so no header is stored in front of a block. To
 * measure a span, read the live count, reset the peak, run the work and subtract the first reading
 * from the peak.
 */
#include "bench/heap_accounting.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both counters are constant-initialized, so they are ready even for allocations made by other
// static initializers.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void account(long long delta) {
  const long long now = liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its count or
  // another has stored one at least as high. With a peak of 120, going from 100 to 150 live bytes
  // stores 150.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size) {
  // malloc(0) may return null, which would be taken for a failure, so an empty request asks for
  // one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  account(static_cast<long long>(malloc_usable_size(p)));
  return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 128.
  void* p = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  account(static_cast<long long>(malloc_usable_size(p)));
  return p;
}

void release(void* p) {
  if (p != nullptr) {
    // The size has to be read before free, after which the pointer may no longer be queried.
    account(-static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
// The size passed by the compiler is ignored: release asks the allocator, which gives the same
// figure that was added.
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}

namespace mailtally::bench {

long long liveHeapBytes() {
  return liveBytes.load();
}
long long peakHeapBytes() {
  return peakBytes.load();
}
void resetPeakHeapBytes() {
  // Starting from the live count rather than zero keeps the peak from falling below what is
  // already allocated.
  peakBytes.store(liveBytes.load());
}

}  // namespace mailtally::bench
