// Textures of an effect instance and the binding of a frame's inputs.
#include <stdexcept>

#include "host/AuxRouting.h"
#include "plugin/Logger.h"
#include "render/GenericEffect.h"
#include "plugin/FrameworkControls.h"

void GenericEffect::cleanupTextures() { inputTextures.cleanupTextures(); }

void GenericEffect::checkHostImageFormat(const OFX::Image& image, const std::string& name) const {
    if (image.getPixelDepth() == OFX::eBitDepthFloat && image.getPixelComponents() == OFX::ePixelComponentRGBA) return;
    Logger::getInstance().logMessage(LogLevel::Error, "Unsupported pixel format");
    Logger::getInstance().logMessage(LogLevel::Error, "Image of '%s' is %s %s; only RGBA 32-bit float is supported",
                                     name.c_str(), OFX::mapPixelComponentEnumToString(image.getPixelComponents()),
                                     OFX::mapBitDepthEnumToString(image.getPixelDepth()));
    throw OFX::Exception::Suite(kOfxStatErrUnsupported, "unsupported pixel format of '" + name + "'");
}

cudaTextureObject_t GenericEffect::bindImageTexture(const std::string& name, OFX::Image* image,
                                                    const OfxRectI& outputBounds, bool reportPointerChange,
                                                    bool alwaysCreate, InputTextureCache::Placed* placed) {
    const OfxRectI& b = image->getBounds();
    const OfxRectI& o = outputBounds;
    return inputTextures.bindPlaced(name, render::FrameRect{b.x1, b.y1, b.x2, b.y2}, image->getPixelData(),
                                    image->getRowBytes(), render::FrameRect{o.x1, o.y1, o.x2, o.y2},
                                    reportPointerChange, alwaysCreate, placed);
}

namespace {

// An input image whose texture could not be made.
lumivane::RenderStatus bindingFailed(const std::string& name, const OfxRectI& bounds, cudaError_t error) {
    const int width = bounds.x2 - bounds.x1, height = bounds.y2 - bounds.y1;
    return lumivane::RenderStatus::allocationFailed(
        "the texture of input '" + name + "'", width, height,
        static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 16,
        error == cudaSuccess ? cudaErrorInvalidValue : error);
}

}  // namespace

lumivane::RenderStatus GenericEffect::bindInputs(const OFX::RenderArguments& args, OFX::Image* outputImage,
                                                 render::FrameDescription& frame,
                                                 std::vector<std::unique_ptr<OFX::Image>>& fetched) {
    Logger& log = Logger::getInstance();
    const double time = args.time;
    OFX::Image* sourceImage = nullptr;  // the first input image fetched: what the final pass blends with
    InputTextureCache::Placed blendSource;  // its pixels in the output's pixel space
    int images = 1;                     // the output's
    const OfxRectI& outputBounds = outputImage->getBounds();

    // Fetches an image of a clip; the frame owns it until the render ends.
    auto fetch = [&](OFX::Clip& clip) -> OFX::Image* {
        OFX::Image* image = clip.fetchImage(time);
        if (image) fetched.emplace_back(image);
        return image;
    };
    auto record = [&](const std::string& name, OFX::Image* image) {
        frame.inputImages[name] = render::FrameImage{image->getPixelData(), image->getRowBytes(),
                                                     render::FrameRect{image->getBounds().x1, image->getBounds().y1,
                                                                       image->getBounds().x2, image->getBounds().y2}};
        ++images;
        if (!sourceImage) sourceImage = image;
    };

    if (definition.isTransition()) {
        log.logMessage("Fetching transition clip images");
        OFX::Image* from = nullptr;
        OFX::Image* to = nullptr;
        for (const char* name : {controls::kSourceFromClip, controls::kSourceToClip}) {
            OFX::Clip* clip = findClip(name);
            if (!clip || !clip->isConnected()) continue;
            render::FrameInput& input = frame.inputs[name];
            input.connected = true;
            OFX::Image* image = fetch(*clip);
            if (!image) continue;
            checkHostImageFormat(*image, name);
            record(name, image);
            InputTextureCache::Placed placed;
            input.texture = bindImageTexture(name, image, outputBounds, false, true, &placed);
            if (input.texture == 0) return bindingFailed(name, outputBounds, inputTextures.lastError());
            if (image == sourceImage) blendSource = placed;
            if (std::string(name) == controls::kSourceFromClip) {
                from = image;
                log.logMessage("Fetched SourceFrom image");
            } else {
                to = image;
                log.logMessage("Fetched SourceTo image");
            }
        }
        log.logMessage("Transition inputs: SourceFrom=%p, SourceTo=%p", static_cast<void*>(from), static_cast<void*>(to));
    } else {
        for (const auto& input : definition.getInputs()) {
            log.logMessage("Processing input: %s", input.name.c_str());
            OFX::Clip* clip = findClip(input.name);
            if (!clip) {
                if (!input.optional) throw std::runtime_error("Required input " + input.name + " not available");
                continue;
            }
            render::FrameInput& bound = frame.inputs[input.name];
            bound.connected = clip->isConnected();
            if (!input.optional || bound.connected) {
                OFX::Image* image = fetch(*clip);
                if (image) {
                    checkHostImageFormat(*image, input.name);
                    record(input.name, image);
                    InputTextureCache::Placed placed;
                    bound.texture = bindImageTexture(input.name, image, outputBounds, true, false, &placed);
                    if (bound.texture == 0)
                        return bindingFailed(input.name, outputBounds, inputTextures.lastError());
                    if (image == sourceImage) blendSource = placed;
                } else if (!input.optional) {
                    log.logMessage(LogLevel::Error,
                                   "fetchImage returned NULL for required input '%s' at time %f — aborting render",
                                   input.name.c_str(), time);
                    throw std::runtime_error("Failed to fetch input image: " + input.name);
                } else {
                    log.logMessage(LogLevel::Error,
                                   "fetchImage returned NULL for optional input '%s' at time %f — falling back to "
                                   "noinput default texture",
                                   input.name.c_str(), time);
                    bound.connected = false;
                }
            } else {
                log.logMessage("Optional input %s not connected", input.name.c_str());
            }
        }
    }

    frame.input2Feeds = 0;
    frame.auxRoutingActive = ::auxRouterExists(definition, hostCapabilities, getContext());
    if (frame.auxRoutingActive) {
        try {
            frame.input2Feeds = fetchChoiceParam(controls::kAuxInput2Feeds)->getValueAtTime(time);
        } catch (const std::exception& e) {
            log.logMessage(LogLevel::Error, "Aux routing: could not read _aux_input2_feeds: %s", e.what());
        }
    }

    // The alpha/matte state of this frame, read once.
    const AlphaMatteState alpha = fetchAlphaMatteState();
    frame.alphaSource = alpha.alphaSource;
    frame.matteConnected = alpha.matteConnected;
    frame.premultiplyOutput = alpha.premultiplyOutput;
    if (alpha.matteConnected &&
        (alpha.alphaSource == render::kAlphaAuto || alpha.alphaSource == render::kAlphaMatteLuminance)) {
        OFX::Clip* matte = nullptr;
        try {
            matte = fetchClip(controls::kMatteClip);
        } catch (const std::exception& e) {
            log.logMessage("Alpha/Matte: could not fetch Matte clip: %s", e.what());
        }
        if (matte && matte->isConnected()) {
            OFX::Image* image = fetch(*matte);
            if (image) {
                checkHostImageFormat(*image, controls::kMatteClip);
                ++images;
                frame.matteTexture = bindImageTexture(controls::kMatteClip, image, outputBounds, false);
                if (frame.matteTexture == 0)
                    return bindingFailed(controls::kMatteClip, outputBounds, inputTextures.lastError());
            } else {
                log.logMessage("fetchImage returned NULL for 'Matte' at time %f — skipping injection this frame", time);
            }
        } else if (matte) {
            log.logMessage("Matte clip not connected — skipping image fetch");
        }
    }

    int textures = frame.matteTexture != 0 ? 1 : 0;
    for (const auto& kv : frame.inputs) textures += kv.second.texture != 0 ? 1 : 0;
    log.logMessage("Images: %d, Textures: %d (base inputs only)", images, textures);

    // The final pass blends with the first input image in the output's pixel space, read row by
    // row from the output's first pixel on: its own pixels when it covers the output, else the
    // placed copy its texture was made from.
    if (sourceImage) {
        frame.blendSource = blendSource.pixels;
        frame.blendSourceRowBytes = blendSource.rowBytes;
        if (!blendSource.pixels) log.logMessage(LogLevel::Error, "Source image could not be bound; output not blended");
    }
    return {};
}

// ---- Bundled textures ---------------------------------------------------------------------------

bool GenericEffect::loadBundledResources(cudaStream_t /*stream*/) {
    Logger& log = Logger::getInstance();
    log.logMessage("[loadBundledResources] ENTRY");
    if (bundledResourcesLoaded) {
        log.logMessage("[loadBundledResources] Already loaded, returning true");
        return true;
    }
    // Uploads are synchronous: the textures are complete before any pass samples them.
    tvfxLoadBundledResources(definition, bundledResourceList);
    bundledResourcesLoaded = true;
    return true;
}

void GenericEffect::populateBundledResources(BundledResources& block) const {
    tvfxPopulateBundledResources(bundledResourceList, block);
}

void GenericEffect::freeBundledResources() {
    if (bundledResourceList.empty()) return;
    Logger::getInstance().logMessage("Freeing %zu bundled resources", bundledResourceList.size());
    tvfxFreeBundledResources(bundledResourceList);
    bundledResourcesLoaded = false;
}
