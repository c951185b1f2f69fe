#pragma once

#include <cstdint>

// Every malloc, calloc and realloc of the benchmark process is counted (operator new and
// OpenSSL's allocations go through them), so a benchmark can show what one datagram allocates.
extern "C" {
uint64_t benchThreadAllocations(void);   // made by the calling thread so far
uint64_t benchProcessAllocations(void);  // made by all threads so far
}
