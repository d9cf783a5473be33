#include "render/DeviceBufferSet.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gpu/CudaRuntime.h"
#include "plugin/Logger.h"

namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;
const char* const kParamPrefix = "param:";

// A decimal integer filling the whole text (blanks around it allowed); false otherwise.
bool parseInteger(const std::string& text, long long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

}  // namespace

DeviceBufferSet::~DeviceBufferSet() { release(); }

int32_t DeviceBufferSet::elementSize(const std::string& type) {
    if (type == "float" || type == "int" || type == "uint32") return 4;
    if (type == "float2" || type == "uint64") return 8;
    if (type == "float3") return 12;
    if (type == "float4") return 16;
    return 0;
}

std::vector<void*> DeviceBufferSet::pointers() const {
    std::vector<void*> out;
    for (const auto& memory : memory_) out.push_back(memory.get());
    return out;
}

void DeviceBufferSet::release() {
    memory_.clear();
    counts_.clear();
    elementSizes_.clear();
    names_.clear();
    block_ = DeviceBuffers{};
}

int64_t DeviceBufferSet::resolveCount(const XMLEffectDefinition::DeviceBufferDef& declaration, int width, int height,
                                      const IntParameterLookup& intParameter) const {
    Logger& log = Logger::getInstance();
    int64_t count = 0;
    if (declaration.count == "image") {
        count = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    } else if (declaration.count.compare(0, std::strlen(kParamPrefix), kParamPrefix) == 0) {
        const std::string parameter = declaration.count.substr(std::strlen(kParamPrefix));
        const int value = intParameter ? intParameter(parameter) : 0;
        if (value < 1) {
            log.logMessage(LogLevel::Error, "Device buffer '%s': param '%s' resolved to %d (must be > 0)",
                           declaration.name.c_str(), parameter.c_str(), value);
            return 1;
        }
        count = value;
    } else {
        long long value = 0;
        if (!parseInteger(declaration.count, value)) {
            log.logMessage(LogLevel::Error, "Device buffer '%s': count '%s' is not a number", declaration.name.c_str(),
                           declaration.count.c_str());
            return -1;
        }
        if (value < 1) {
            log.logMessage(LogLevel::Error, "Device buffer '%s': count '%s' resolved to %lld (must be > 0)",
                           declaration.name.c_str(), declaration.count.c_str(), value);
            return 1;
        }
        count = value;
    }
    // Element counts travel to the kernels as signed 32-bit values; a larger count would wrap.
    if (count < 1 || count > INT32_MAX) {
        log.logMessage(LogLevel::Error, "Device buffer '%s': %lld elements x %d bytes is too large - refused",
                       declaration.name.c_str(), static_cast<long long>(count), elementSize(declaration.type));
        return -1;
    }
    return count;
}

lumivane::RenderStatus DeviceBufferSet::prepare(const XMLEffectDefinition& definition, int width, int height,
                                                const IntParameterLookup& intParameter) {
    block_ = DeviceBuffers{};
    const auto& declarations = definition.getDeviceBuffers();
    if (declarations.empty()) return {};

    std::vector<int64_t> counts;
    counts.reserve(declarations.size());
    bool imageSized = false;
    for (const XMLEffectDefinition::DeviceBufferDef& declaration : declarations) {
        counts.push_back(resolveCount(declaration, width, height, intParameter));
        imageSized = imageSized || declaration.count == "image";
    }

    bool reallocate = memory_.empty() || memory_.size() != declarations.size();
    for (size_t i = 0; !reallocate && i < counts.size(); ++i) reallocate = counts[i] != counts_[i];
    if (!reallocate && imageSized && (width != width_ || height != height_)) reallocate = true;

    if (reallocate) {
        const lumivane::RenderStatus allocated = allocate(definition, counts, width, height);
        if (!allocated || memory_.empty()) return allocated;
    }
    fillBlock();
    return {};
}

lumivane::RenderStatus DeviceBufferSet::allocate(const XMLEffectDefinition& definition, const std::vector<int64_t>& counts, int width,
                               int height) {
    Logger& log = Logger::getInstance();
    release();
    const auto& declarations = definition.getDeviceBuffers();
    double totalMiB = 0.0;
    bool failed = false;
    lumivane::RenderStatus failure;
    for (size_t i = 0; i < declarations.size() && i < counts.size(); ++i) {
        const XMLEffectDefinition::DeviceBufferDef& declaration = declarations[i];
        const int32_t size = elementSize(declaration.type);
        if (counts[i] < 1 || size == 0) {
            failed = true;
            break;
        }
        const size_t bytes = static_cast<size_t>(counts[i]) * static_cast<size_t>(size);
        void* pointer = nullptr;
        const cudaError_t status = cudaMalloc(&pointer, bytes);
        if (status != cudaSuccess) {
            log.logMessage(LogLevel::Error, "Failed to allocate device buffer '%s' (%zu bytes): %s",
                           declaration.name.c_str(), bytes, cudaGetErrorString(status));
            const std::string reason = "Could not allocate the device buffer '" + declaration.name + "' (" +
                                       std::to_string(bytes) + " bytes): " + cudaGetErrorString(status);
            failure = status == cudaErrorMemoryAllocation ? lumivane::RenderStatus::outOfMemory(reason)
                                                          : lumivane::RenderStatus::failed(reason);
            cudaGetLastError();
            failed = true;
            break;
        }
        memory_.emplace_back(pointer);
        counts_.push_back(static_cast<int32_t>(counts[i]));
        elementSizes_.push_back(size);
        names_.push_back(declaration.name);
        const double mib = static_cast<double>(bytes) / kBytesPerMiB;
        totalMiB += mib;
        log.logMessage(LogLevel::Info, "Device buffer '%s': %d elements x %d bytes = %.2f MB (%s)",
                       declaration.name.c_str(), counts_.back(), size, mib, declaration.type.c_str());
    }
    if (failed) {
        release();
        log.logMessage(LogLevel::Error, "Device buffer allocation failed");
        return failure;
    }
    width_ = width;
    height_ = height;
    log.logMessage(LogLevel::Info, "Device buffers ready: %zu buffer(s), %.2f MB total", memory_.size(), totalMiB);
    return {};
}

void DeviceBufferSet::fillBlock() {
    block_ = DeviceBuffers{};
    const size_t n = memory_.size() < static_cast<size_t>(MAX_DEVICE_BUFFERS) ? memory_.size()
                                                                             : static_cast<size_t>(MAX_DEVICE_BUFFERS);
    for (size_t i = 0; i < n; ++i) {
        DeviceBufferEntry& entry = block_.buffers[i];
        entry.pointer = memory_[i].get();
        entry.elementCount = counts_[i];
        entry.elementSize = elementSizes_[i];
        entry.name = names_[i].c_str();
    }
    block_.bufferCount = static_cast<int32_t>(n);
}
