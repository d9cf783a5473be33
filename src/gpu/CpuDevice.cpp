// CPU runtime: errors, device, streams and events.
#include "gpu/CpuRuntime.h"
#include "gpu/CpuRuntimeState.h"

#include <cstdlib>

namespace lumivane::gpu::detail {

CpuRuntimeState& CpuRuntimeState::instance() {
    static CpuRuntimeState state;
    return state;
}

namespace {

// A cap from the environment (LUMIVANE_DEVICE_MEMORY_LIMIT, bytes), read at every allocation so
// that a test or a support session can make allocations fail as on a full GPU; none when unset.
size_t environmentLimit() {
    const char* text = std::getenv("LUMIVANE_DEVICE_MEMORY_LIMIT");
    if (text == nullptr || *text == '\0') return kNoMemoryLimit;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' ? static_cast<size_t>(value) : kNoMemoryLimit;
}

}  // namespace

bool CpuRuntimeState::reserve(size_t bytes) {
    const size_t fromEnvironment = environmentLimit();
    const size_t cap = fromEnvironment < limit ? fromEnvironment : limit;
    if (bytes > cap || counted > cap - bytes) return false;
    counted += bytes;
    return true;
}

const Allocation* CpuRuntimeState::find(const void* p, uintptr_t* start) const {
    const auto address = reinterpret_cast<uintptr_t>(p);
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin()) return nullptr;
    --it;
    if (address - it->first >= it->second.size) return nullptr;
    if (start) *start = it->first;
    return &it->second;
}

void CpuRuntimeState::releaseAll() {
    for (auto& [address, allocation] : allocations) std::free(reinterpret_cast<void*>(address));
    allocations.clear();
    for (cudaArray* a : arrays) {
        std::free(a->data);
        delete a;
    }
    arrays.clear();
    for (auto* t : textures) delete t;
    textures.clear();
    for (auto* s : surfaces) delete s;
    surfaces.clear();
    for (auto* s : streams) delete s;
    streams.clear();
    for (auto* e : events) delete e;
    events.clear();
    counted = 0;
}

cudaError_t& lastError() {
    thread_local cudaError_t error = cudaSuccess;
    return error;
}

cudaError_t fail(cudaError_t error) {
    if (error != cudaSuccess) lastError() = error;
    return error;
}

cudaError_t checkSticky() {
    const int sticky = CpuRuntimeState::instance().sticky.load(std::memory_order_acquire);
    return sticky == cudaSuccess ? cudaSuccess : fail(static_cast<cudaError_t>(sticky));
}

void raiseSticky(cudaError_t error) {
    int expected = cudaSuccess;
    CpuRuntimeState::instance().sticky.compare_exchange_strong(expected, error);
    lastError() = static_cast<cudaError_t>(CpuRuntimeState::instance().sticky.load());
}

bool streamIsValid(const CpuRuntimeState& state, cudaStream_t stream) {
    return stream == nullptr || state.streams.count(stream) != 0;
}

cudaError_t checkStream(cudaStream_t stream) {
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    return streamIsValid(state, stream) ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

}  // namespace lumivane::gpu::detail

using namespace lumivane::gpu::detail;

namespace lumivane::gpu::cpu {

namespace {

struct ErrorText {
    cudaError_t code;
    const char* name;
    const char* text;
};

const ErrorText kErrorTexts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
    {cudaErrorInvalidHostPointer, "cudaErrorInvalidHostPointer", "invalid host pointer"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidTexture, "cudaErrorInvalidTexture", "invalid texture reference"},
    {cudaErrorInvalidChannelDescriptor, "cudaErrorInvalidChannelDescriptor", "invalid channel descriptor"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorInvalidFilterSetting, "cudaErrorInvalidFilterSetting",
     "linear filtering not supported for non-float type"},
    {cudaErrorInvalidNormSetting, "cudaErrorInvalidNormSetting",
     "read as normalized float not supported for data type"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources", "too many resources requested for launch"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

const ErrorText* findErrorText(cudaError_t error) {
    for (const auto& e : kErrorTexts)
        if (e.code == error) return &e;
    return nullptr;
}

}  // namespace

cudaError_t cudaGetLastError() {
    if (cudaError_t sticky = checkSticky()) return sticky;
    const cudaError_t error = lastError();
    lastError() = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() {
    if (cudaError_t sticky = checkSticky()) return sticky;
    return lastError();
}

const char* cudaGetErrorString(cudaError_t error) {
    const ErrorText* e = findErrorText(error);
    return e ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error) {
    const ErrorText* e = findErrorText(error);
    return e ? e->name : "unrecognized error code";
}

// --- device -------------------------------------------------------------------------------------

cudaError_t cudaGetDeviceCount(int* count) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    return device == 0 ? cudaSuccess : fail(cudaErrorInvalidDevice);
}

cudaError_t cudaGetDevice(int* device) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() { return checkSticky(); }

cudaError_t cudaDeviceReset() {
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.releaseAll();
    state.sticky.store(cudaSuccess, std::memory_order_release);
    lastError() = cudaSuccess;
    return cudaSuccess;
}

// --- streams ------------------------------------------------------------------------------------

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cpu::cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (pStream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) return fail(cudaErrorInvalidValue);
    auto& state = CpuRuntimeState::instance();
    auto* stream = new CUstream_st;
    stream->flags = flags;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.streams.insert(stream);
    *pStream = stream;
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (stream == nullptr || state.streams.erase(stream) == 0) return fail(cudaErrorInvalidResourceHandle);
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    return checkStream(stream);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    return checkStream(stream);
}

// --- events -------------------------------------------------------------------------------------

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cpu::cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (event == nullptr || (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming)) != 0)
        return fail(cudaErrorInvalidValue);
    auto& state = CpuRuntimeState::instance();
    auto* e = new CUevent_st;
    e->flags = flags;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.events.insert(e);
    *event = e;
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (event == nullptr || state.events.erase(event) == 0) return fail(cudaErrorInvalidResourceHandle);
    delete event;
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (event == nullptr || state.events.count(event) == 0 || !streamIsValid(state, stream))
        return fail(cudaErrorInvalidResourceHandle);
    // Everything issued before on the stream has already run, so the event completes now.
    event->recorded = true;
    event->time = std::chrono::steady_clock::now();
    return cudaSuccess;
}

static cudaError_t checkEvent(cudaEvent_t event) {
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    return event != nullptr && state.events.count(event) != 0 ? cudaSuccess : fail(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    return checkEvent(event);
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    return checkEvent(event);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (cudaError_t sticky = checkSticky()) return sticky;
    if (ms == nullptr) return fail(cudaErrorInvalidValue);
    auto& state = CpuRuntimeState::instance();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (cudaEvent_t e : {start, end}) {
        if (e == nullptr || state.events.count(e) == 0 || !e->recorded || (e->flags & cudaEventDisableTiming))
            return fail(cudaErrorInvalidResourceHandle);
    }
    *ms = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return cudaSuccess;
}

}  // namespace lumivane::gpu::cpu
