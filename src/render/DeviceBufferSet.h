#pragma once
// Device buffers of an effect instance: the typed scratch arrays a definition declares, sized by
// a constant, by the image or by a parameter, kept across frames while their sizes hold, and
// handed to every kernel in the DeviceBuffers block.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "kernels/RenderStatus.h"
#include "gpu/DeviceImage.h"
#include "kernels/KernelParameters.h"

class DeviceBufferSet {
public:
    // An integer parameter's value at the render time ("param:" counts).
    using IntParameterLookup = std::function<int(const std::string& name)>;

    DeviceBufferSet() = default;
    ~DeviceBufferSet();
    DeviceBufferSet(const DeviceBufferSet&) = delete;
    DeviceBufferSet& operator=(const DeviceBufferSet&) = delete;

    // Once per frame: resolves the declared counts for a width x height output, reallocates when
    // a count or (for image-sized buffers) the size changed, and fills the block. A failed
    // allocation (returned: the frame fails), or a count that is not a usable element count,
    // leaves no buffers and an empty block; the next frame tries again.
    lumivane::RenderStatus prepare(const XMLEffectDefinition& definition, int width, int height, const IntParameterLookup& intParameter);

    // The block the processors receive (bufferCount 0 when nothing is allocated).
    const DeviceBuffers& block() const { return block_; }

    // Frees every buffer and empties the block.
    void release();

    std::vector<void*> pointers() const;
    const std::vector<int32_t>& counts() const { return counts_; }
    const std::vector<int32_t>& elementSizes() const { return elementSizes_; }
    const std::vector<std::string>& names() const { return names_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Bytes per element of a declared type; 0 for a type the definition does not admit.
    static int32_t elementSize(const std::string& type);

private:
    // Element count of one declaration; -1 when it cannot be used (logged).
    int64_t resolveCount(const XMLEffectDefinition::DeviceBufferDef& declaration, int width, int height,
                         const IntParameterLookup& intParameter) const;
    lumivane::RenderStatus allocate(const XMLEffectDefinition& definition, const std::vector<int64_t>& counts, int width,
                                    int height);
    void fillBlock();

    std::vector<lumivane::gpu::DeviceMemory> memory_;
    std::vector<int32_t> counts_;
    std::vector<int32_t> elementSizes_;
    std::vector<std::string> names_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    DeviceBuffers block_{};
};
