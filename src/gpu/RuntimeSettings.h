#pragma once
// Settings and diagnostics of the CPU runtime. When the CUDA runtime was chosen (gpu/Runtime.h)
// they still act on the CPU runtime, which then does no work: the GPU decides these matters.

#include <cstddef>
#include <cstdint>

namespace lumivane::gpu {

// True when the CPU runtime was chosen, where "device" work runs on this machine's processor.
bool isCpuRuntime();

// Threads that run a kernel launch, the launching thread included. 0 (the default) uses every
// hardware thread. Takes effect for the next launch; safe to call while launches run.
void setWorkerThreads(unsigned count);
unsigned workerThreads();

// Cap on the memory the runtime hands out for device allocations (cudaMalloc, cudaMallocPitch,
// cudaMallocManaged) and arrays (cudaMallocArray); pinned host memory is not counted. A request
// beyond the cap fails with cudaErrorMemoryAllocation, as on a full GPU. Lowering the cap below
// what is in use frees nothing; later requests fail until enough is released. The environment
// variable LUMIVANE_DEVICE_MEMORY_LIMIT (bytes), read at every allocation, caps it further.
constexpr size_t kNoMemoryLimit = SIZE_MAX;
void setMemoryLimit(size_t bytes);
size_t memoryLimit();
size_t deviceMemoryInUse();  // bytes counted against the cap

// Live objects, for checking that owners release what they create.
struct ResourceCounts {
    size_t deviceAllocations = 0;  // cudaMalloc, cudaMallocPitch, cudaMallocManaged
    size_t hostAllocations = 0;    // cudaMallocHost, cudaHostAlloc
    size_t arrays = 0;
    size_t textures = 0;
    size_t surfaces = 0;
    size_t streams = 0;
    size_t events = 0;
};
ResourceCounts liveResources();

}  // namespace lumivane::gpu
