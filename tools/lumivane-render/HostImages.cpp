#include "HostImages.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <vector>

#include "DemoScene.h"
#include "ofx/api/ofxImageEffect.h"

namespace lumivane_render {

std::shared_ptr<ofxhost::Image> readHostImage(const std::string& path, ColourRule colour, RgbaImage& file) {
    std::shared_ptr<ofxhost::Image> host;
    file = readImage(path, colour, [&host](const RgbaImage& image) {
        const OfxRectI bounds{image.left, image.frameHeight - (image.top + image.height), image.left + image.width,
                              image.frameHeight - image.top};
        host = std::make_shared<ofxhost::Image>(bounds);
        return MutableRows{host->pixel(bounds.x1, bounds.y2 - 1), -static_cast<ptrdiff_t>(host->rowBytes() / sizeof(float))};
    });
    host->premultiplication = file.alpha == RgbaImage::Alpha::None       ? kOfxImageOpaque
                              : file.alpha == RgbaImage::Alpha::Straight ? kOfxImageUnPreMultiplied
                                                                         : kOfxImagePreMultiplied;
    return host;
}

RgbaImage fromHostImage(const ofxhost::Image& host) {
    RgbaImage image;
    image.width = image.frameWidth = host.width();
    image.height = image.frameHeight = host.height();
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float* p = host.pixel(host.bounds().x1 + x, host.bounds().y1 + y);
            std::copy(p, p + 4, image.pixel(x, image.height - 1 - y));
        }
    return image;
}

DemoImages demoHostImages(int width, int height, bool withMatte) {
    DemoImages images;
    images.source = ofxhost::Image::create(width, height);
    if (withMatte) images.matte = ofxhost::Image::create(width, height);
    // Without a matte of its own the scene's matte goes to a row buffer that is dropped at once.
    std::vector<float> unused(withMatte ? 0 : static_cast<size_t>(width) * 4);
    float* matte = withMatte ? images.matte->pixel(0, 0) : unused.data();
    const ptrdiff_t matteStride = withMatte ? static_cast<ptrdiff_t>(images.matte->rowBytes() / sizeof(float)) : 0;
    lumivane::demo::fillDemoScene(width, height, images.source->pixel(0, 0),
                                  static_cast<ptrdiff_t>(images.source->rowBytes() / sizeof(float)), matte, matteStride);
    images.source->premultiplication = kOfxImagePreMultiplied;
    if (images.matte) images.matte->premultiplication = kOfxImagePreMultiplied;
    return images;
}

RgbaRows rowsOf(const ofxhost::Image& host) {
    const ptrdiff_t stride = static_cast<ptrdiff_t>(host.rowBytes() / sizeof(float));
    return RgbaRows{host.pixel(host.bounds().x1, host.bounds().y2 - 1), -stride, host.width(), host.height()};
}

std::string selectMatteChannel(ofxhost::Image& matte, const RgbaImage& file, const std::string& choice) {
    const OfxRectI b = matte.bounds();
    auto eachPixel = [&](auto&& step) {
        for (int y = b.y1; y < b.y2; ++y) {
            float* p = matte.pixel(b.x1, y);
            for (int x = b.x1; x < b.x2; ++x, p += 4)
                if (!step(p)) return;
        }
    };
    std::string channel = choice;
    if (channel == "auto") {
        bool anyRed = false;
        eachPixel([&anyRed](const float* p) { return !(anyRed = p[0] != 0.0f); });
        channel = anyRed || file.alpha == RgbaImage::Alpha::None ? "r" : "a";
    }
    if (channel != "r") {
        const int c = channel == "g" ? 1 : channel == "b" ? 2 : channel == "a" ? 3 : -1;
        eachPixel([c](float* p) {
            const float v = c >= 0 ? p[c] : 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            p[0] = p[1] = p[2] = p[3] = v;
            return true;
        });
    }
    return channel;
}

}  // namespace lumivane_render
