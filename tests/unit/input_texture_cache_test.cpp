// The input texture cache: zero-copy views over device memory versus array copies, updates
// versus re-creation when the source address or size changes, the default 1 x 1 textures, and
// that everything is released.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DefinitionTestUtil.h"
#include "gpu/DeviceRuntime.h"
#include "gpu/RuntimeSettings.h"
#include "render/InputTextureCache.h"

namespace {

using deftest::LogCapture;
using lumivane::gpu::liveResources;

// Pixel (x, y) of a test image tagged `tag`.
float4 pixel(int x, int y, float tag) { return make_float4(tag, float(x), float(y), 0.5f); }

// A w x h RGBA float image with rows rowBytes apart, in host memory or device memory; padding
// holds NaN so that a texture reading it would show.
class TestImage {
public:
    TestImage(int w, int h, int rowBytes, bool device, float tag) : w_(w), h_(h), rowBytes_(rowBytes) {
        std::vector<unsigned char> bytes(static_cast<size_t>(rowBytes) * h);
        const float nan = std::nanf("");
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(&bytes[i], &nan, 4);
        fill(bytes, tag);
        if (device) {  // the runtime's device allocations are 512-byte aligned, as on a GPU
            EXPECT_EQ(cudaMalloc(&device_, bytes.size()), cudaSuccess);
            EXPECT_EQ(cudaMemcpy(device_, bytes.data(), bytes.size(), cudaMemcpyHostToDevice), cudaSuccess);
        }
        host_ = std::move(bytes);
    }
    ~TestImage() {
        if (device_) cudaFree(device_);
    }
    void retag(float tag) {
        fill(host_, tag);
        if (device_) cudaMemcpy(device_, host_.data(), host_.size(), cudaMemcpyHostToDevice);
    }
    const void* pixels() const { return device_ ? device_ : static_cast<const void*>(host_.data()); }
    int rowBytes() const { return rowBytes_; }

private:
    void fill(std::vector<unsigned char>& bytes, float tag) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const float4 p = pixel(x, y, tag);
                std::memcpy(&bytes[static_cast<size_t>(y) * rowBytes_ + x * 16], &p, 16);
            }
    }
    int w_, h_, rowBytes_;
    std::vector<unsigned char> host_;
    void* device_ = nullptr;
};

// Every texel centre of the texture shows the image tagged `tag`.
void expectTexture(cudaTextureObject_t t, int w, int h, float tag) {
    ASSERT_NE(t, 0u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float4 s = tex2D<float4>(t, (x + 0.5f) / w, (y + 0.5f) / h);
            const float4 e = pixel(x, y, tag);
            EXPECT_TRUE(s.x == e.x && s.y == e.y && s.z == e.z && s.w == e.w)
                << "texel " << x << "," << y << " is " << s.x << "," << s.y << "," << s.z << "," << s.w;
        }
}

} // namespace

TEST(InputTextureCache, ZeroCopyOnlyForPitchableDeviceMemoryWithoutFallback) {
    struct Case {
        const char* what;
        bool device;
        int rowBytes;
        bool fallback;
        bool linear;
    };
    const Case cases[] = {
        {"host memory, padded rows", false, 3 * 16 + 16, false, false},
        {"device memory", true, 64, false, true},
        {"device memory on a fallback host", true, 64, true, false},
        {"device memory with a pitch no texture takes", true, 3 * 16, false, false},
    };
    const auto before = liveResources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage image(3, 2, c.rowBytes, c.device, 1.0f);
        InputTextureCache cache(c.fallback);
        ASSERT_TRUE(cache.createTexture("Source", 3, 2, image.pixels(), image.rowBytes()));
        InputTextureCache::TextureCache entry;
        ASSERT_TRUE(cache.findEntry("Source", entry));
        EXPECT_EQ(entry.linear, c.linear);
        EXPECT_EQ(entry.array == nullptr, c.linear);
        EXPECT_EQ(entry.sourcePointer, image.pixels());
        EXPECT_EQ(entry.platform, "cuda");
        expectTexture(entry.textureObject, 3, 2, 1.0f);
        // A copied texture keeps its pixels when the source changes; a view shows the change.
        image.retag(2.0f);
        expectTexture(entry.textureObject, 3, 2, c.linear ? 2.0f : 1.0f);
    }
    EXPECT_EQ(liveResources().arrays, before.arrays);
    EXPECT_EQ(liveResources().textures, before.textures);
}

TEST(InputTextureCache, BindingUpdatesInPlaceAndRecreatesOnNewAddressOrSize) {
    LogCapture log(LogLevel::Debug);
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "device memory" : "host memory");
        InputTextureCache cache;
        TestImage first(4, 2, 64, device, 1.0f);
        TestImage second(4, 2, 64, device, 3.0f);
        TestImage larger(8, 2, 128, device, 4.0f);
        log.take();

        expectTexture(cache.bindImage("Source", 4, 2, first.pixels(), 64, true), 4, 2, 1.0f);
        EXPECT_NE(log.take().find("Created texture for: Source"), std::string::npos);

        first.retag(2.0f);
        expectTexture(cache.bindImage("Source", 4, 2, first.pixels(), 64, true), 4, 2, 2.0f);
        std::string text = log.take();
        EXPECT_NE(text.find("updateTextureData: Source"), std::string::npos);
        EXPECT_EQ(text.find("createTexture:"), std::string::npos);
        EXPECT_EQ(text.find("Source pointer changed"), std::string::npos);

        expectTexture(cache.bindImage("Source", 4, 2, second.pixels(), 64, true), 4, 2, 3.0f);
        text = log.take();
        EXPECT_NE(text.find("Source pointer changed for 'Source'"), std::string::npos);
        EXPECT_NE(text.find("Recreated texture for dimension change: Source"), std::string::npos);

        expectTexture(cache.bindImage("Matte", 4, 2, first.pixels(), 64, false), 4, 2, 2.0f);
        expectTexture(cache.bindImage("Matte", 4, 2, second.pixels(), 64, false), 4, 2, 3.0f);
        EXPECT_EQ(log.take().find("Source pointer changed"), std::string::npos) << "the matte reports no change";

        expectTexture(cache.bindImage("Source", 8, 2, larger.pixels(), 128, true), 8, 2, 4.0f);
        EXPECT_NE(log.take().find("Recreated texture for dimension change: Source"), std::string::npos);
        EXPECT_EQ(cache.entryCount(), 2u);
    }
}

TEST(InputTextureCache, DeviceMemoryMeetingACopiedEntryGetsAZeroCopyView) {
    InputTextureCache cache;
    TestImage host(4, 2, 64, false, 1.0f);
    TestImage device(4, 2, 64, true, 2.0f);
    cache.bindImage("Source", 4, 2, host.pixels(), 64, true);
    expectTexture(cache.bindImage("Source", 4, 2, device.pixels(), 64, true), 4, 2, 2.0f);
    InputTextureCache::TextureCache entry;
    ASSERT_TRUE(cache.findEntry("Source", entry));
    EXPECT_TRUE(entry.linear);

    // Device memory no view can be made of (here rows no texture pitch takes; for a window of a
    // larger image, an unaligned first pixel) keeps its array, refreshed in place each frame.
    LogCapture log(LogLevel::Debug);
    TestImage unpitched(4, 2, 4 * 16 + 8, true, 5.0f);
    expectTexture(cache.bindImage("Source", 4, 2, unpitched.pixels(), 4 * 16 + 8, true), 4, 2, 5.0f);
    ASSERT_TRUE(cache.findEntry("Source", entry));
    EXPECT_FALSE(entry.linear);
    log.take();
    unpitched.retag(6.0f);
    expectTexture(cache.bindImage("Source", 4, 2, unpitched.pixels(), 4 * 16 + 8, true), 4, 2, 6.0f);
    const std::string text = log.take();
    EXPECT_NE(text.find("Updating cudaArray texture for 'Source'"), std::string::npos) << text;
    EXPECT_EQ(text.find("createTexture:"), std::string::npos) << text;
}

// Inputs whose bounds are not the output's are seen in the output's pixel space: texel (x, y) of
// the texture is pixel (output x1 + x, output y1 + y), transparent black where the input has none.
TEST(InputTextureCache, InputsArePlacedInTheOutputsPixelSpace) {
    const render::FrameRect output{10, 20, 14, 23};  // 4 x 3
    struct Case {
        const char* what;
        render::FrameRect bounds;
        bool ownImage;    // placed in an image of the cache's own
        bool deviceView;  // on device memory, a view of the input's own pixels (no copy at all; host
                          // memory always gets one on the CPU runtime)
    };
    const Case cases[] = {
        {"the output's bounds", {10, 20, 14, 23}, false, true},
        // A window of the input's pixels: copied into an array, since a texture view needs an
        // aligned first pixel.
        {"bounds around the output", {9, 19, 15, 24}, false, false},
        {"bounds offset from the output", {12, 21, 16, 24}, true, false},
        {"a box inside the output", {11, 21, 13, 22}, true, false},
        {"bounds apart from the output", {0, 0, 4, 3}, true, false},
    };
    const auto before = liveResources();
    for (bool device : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (device ? ", device memory" : ", host memory"));
            const int w = c.bounds.x2 - c.bounds.x1, h = c.bounds.y2 - c.bounds.y1;
            TestImage image(w, h, w * 16 + 32, device, 1.0f);
            InputTextureCache cache;
            InputTextureCache::Placed placed;
            cudaTextureObject_t t = cache.bindPlaced("Matte", c.bounds, image.pixels(), image.rowBytes(), output, false,
                                                    false, &placed);
            ASSERT_NE(t, 0u);
            for (int pass = 0; pass < 2; ++pass) {  // the second frame reuses what the first made
                const float tag = pass == 0 ? 1.0f : 2.0f;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 4; ++x) {
                        const int ix = output.x1 + x - c.bounds.x1, iy = output.y1 + y - c.bounds.y1;
                        const bool inside = ix >= 0 && ix < w && iy >= 0 && iy < h;
                        const float4 e = inside ? pixel(ix, iy, tag) : make_float4(0, 0, 0, 0);
                        const float4 s = tex2D<float4>(t, (x + 0.5f) / 4, (y + 0.5f) / 3);
                        EXPECT_TRUE(s.x == e.x && s.y == e.y && s.z == e.z && s.w == e.w)
                            << "texel " << x << "," << y << " is " << s.x << "," << s.y << "," << s.z << "," << s.w;
                    }
                image.retag(2.0f);
                t = cache.bindPlaced("Matte", c.bounds, image.pixels(), image.rowBytes(), output, false, false, &placed);
            }
            InputTextureCache::TextureCache entry;
            ASSERT_TRUE(cache.findEntry("Matte", entry));
            EXPECT_EQ(entry.width, 4u);
            EXPECT_EQ(entry.height, 3u);
            if (c.ownImage) {
                EXPECT_FALSE(entry.linear);
                EXPECT_NE(placed.pixels, nullptr);
            } else {
                // The input's own pixels, bound as they are: host rows are read in place by the
                // CPU runtime (no array at all), device memory is viewed where a texture takes it.
                EXPECT_EQ(entry.linear, !device || c.deviceView);
                EXPECT_EQ(entry.array == nullptr, entry.linear);
                const auto* first = static_cast<const unsigned char*>(image.pixels()) +
                                    (output.y1 - c.bounds.y1) * image.rowBytes() + (output.x1 - c.bounds.x1) * 16;
                EXPECT_EQ(placed.pixels, first);
                EXPECT_EQ(placed.rowBytes, image.rowBytes());
            }
            // Back to the output's bounds: the input's own pixels again.
            TestImage same(4, 3, 64, device, 3.0f);
            expectTexture(cache.bindPlaced("Matte", output, same.pixels(), 64, output, false), 4, 3, 3.0f);
        }
    }
    EXPECT_EQ(liveResources().deviceAllocations, before.deviceAllocations);
    EXPECT_EQ(liveResources().arrays, before.arrays);
    EXPECT_EQ(liveResources().textures, before.textures);
}

TEST(InputTextureCache, UnusableImagesAreRefusedWithoutLeaks) {
    const auto before = liveResources();
    InputTextureCache cache;
    TestImage image(4, 2, 64, false, 1.0f);
    EXPECT_FALSE(cache.createTexture("Source", 4, 2, image.pixels(), 32));   // rows shorter than a row of pixels
    EXPECT_FALSE(cache.createTexture("Source", 4, 2, image.pixels(), -64));  // bottom-up rows
    EXPECT_FALSE(cache.createTexture("Source", 0, 2, image.pixels(), 64));
    EXPECT_FALSE(cache.createTexture("Source", 4, 2, nullptr, 64));
    EXPECT_EQ(cache.bindImage("Source", 4, 2, image.pixels(), 16, true), 0u);
    EXPECT_FALSE(cache.updateTextureData("Unknown", image.pixels(), 64));
    ASSERT_NE(cache.bindImage("Source", 4, 2, image.pixels(), 64, true), 0u);
    EXPECT_FALSE(cache.updateTextureData("Source", image.pixels(), 8));
    cache.cleanupTextures();
    EXPECT_EQ(liveResources().arrays, before.arrays);
    EXPECT_EQ(liveResources().textures, before.textures);
}

TEST(InputTextureCache, DefaultTexturesPerNoInputMode) {
    const auto before = liveResources();
    {
        InputTextureCache cache;
        EXPECT_EQ(cache.getDefaultTexture(InputTextureCache::kModeBlack), 0u) << "before creation";
        ASSERT_TRUE(cache.createDefaultTextures(1920, 1080));
        struct Case {
            int mode;
            float4 colour;
        };
        const Case cases[] = {{1, make_float4(0, 0, 0, 1)}, {2, make_float4(1, 1, 1, 1)}, {3, make_float4(0, 0, 0, 0)}};
        for (const Case& c : cases) {
            const cudaTextureObject_t t = cache.getDefaultTexture(c.mode);
            ASSERT_NE(t, 0u) << "mode " << c.mode;
            for (float u : {0.0f, 0.5f, 0.99f}) {
                const float4 s = tex2D<float4>(t, u, 1.0f - u);
                EXPECT_TRUE(s.x == c.colour.x && s.y == c.colour.y && s.z == c.colour.z && s.w == c.colour.w)
                    << "mode " << c.mode << " at " << u;
            }
        }
        EXPECT_EQ(cache.getDefaultTexture(0), 0u);  // "error": nothing stands in
        EXPECT_EQ(cache.getDefaultTexture(4), 0u);
        TestImage image(2, 2, 32, false, 1.0f);
        cache.createTexture("Source", 2, 2, image.pixels(), 32);
    }
    EXPECT_EQ(liveResources().arrays, before.arrays);
    EXPECT_EQ(liveResources().textures, before.textures);
}

TEST(InputTextureCache, DefaultTexturesAreRetriedAfterAFailure) {
    InputTextureCache cache;
    {
        lumivane::gpu::setMemoryLimit(lumivane::gpu::deviceMemoryInUse() + 16);  // room for one texel array
        EXPECT_FALSE(cache.createDefaultTextures(8, 8));
        lumivane::gpu::setMemoryLimit(lumivane::gpu::kNoMemoryLimit);
    }
    EXPECT_FALSE(cache.defaultTexturesExist());
    EXPECT_TRUE(cache.createDefaultTextures(8, 8));
    EXPECT_NE(cache.getDefaultTexture(2), 0u);
}
