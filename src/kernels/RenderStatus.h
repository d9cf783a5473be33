#pragma once
// The outcome of a step of a render: success, or a failure with a reason a user can read (which
// kernel, which image of which size). Every step of the render path returns one; the effect
// turns a failure into a failed render action and a message the host shows. The log records.
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "gpu/CudaRuntime.h"

namespace lumivane {

class RenderStatus {
public:
    enum class Kind { Ok, Failed, OutOfMemory };

    RenderStatus() = default;
    static RenderStatus failed(std::string reason) { return RenderStatus(Kind::Failed, std::move(reason)); }
    static RenderStatus outOfMemory(std::string reason) { return RenderStatus(Kind::OutOfMemory, std::move(reason)); }

    // An allocation of `what` (width x height, `bytes`) that the runtime refused with `error`:
    // out of memory for cudaErrorMemoryAllocation, a plain failure for any other error.
    static RenderStatus allocationFailed(const std::string& what, int width, int height, size_t bytes,
                                         cudaError_t error) {
        char size[96];
        std::snprintf(size, sizeof size, "%dx%d, %.1f MiB", width, height,
                      static_cast<double>(bytes) / (1024.0 * 1024.0));
        const std::string text = "Could not allocate " + what + " (" + size + "): " + cudaGetErrorString(error);
        return error == cudaErrorMemoryAllocation ? outOfMemory(text) : failed(text);
    }

    bool ok() const { return kind_ == Kind::Ok; }
    explicit operator bool() const { return ok(); }
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    RenderStatus(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_ = Kind::Ok;
    std::string message_;
};

}  // namespace lumivane
