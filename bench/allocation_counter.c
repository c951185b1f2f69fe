// Counting allocator for the benchmarks: glibc lets a program define malloc itself; these forward
// to glibc's own, so free, memalign and malloc_usable_size stay glibc's and match.
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);

static _Thread_local uint64_t threadCount;
static atomic_uint_fast64_t processCount;

static void noteAllocation(void) {
    ++threadCount;
    atomic_fetch_add_explicit(&processCount, 1, memory_order_relaxed);
}

void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
    noteAllocation();
    return __libc_realloc(old, size);
}

uint64_t benchThreadAllocations(void) { return threadCount; }

uint64_t benchProcessAllocations(void) {
    return atomic_load_explicit(&processCount, memory_order_relaxed);
}
