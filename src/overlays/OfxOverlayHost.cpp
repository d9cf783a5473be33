#include "overlays/OfxOverlayHost.h"

#include <vector>

#include "plugin/Logger.h"

namespace OFX {

// ---- OfxDrawSurface --------------------------------------------------------------------------

namespace {
// Text drawn centred horizontally, hanging from its position.
constexpr int kTextAlignment = 7;
} // namespace

void OfxDrawSurface::setColor(float r, float g, float b, float a) {
    if (!usable()) return;
    const OfxRGBAColourF colour{r, g, b, a};
    suite->setColour(context, &colour);
}

void OfxDrawSurface::setLineWidth(float width) {
    if (!usable()) return;
    suite->setLineWidth(context, width);
    suite->setLineStipple(context, kOfxDrawLineStipplePatternSolid);
}

void OfxDrawSurface::drawLines(const OverlayPoint* points, int count) {
    if (!usable() || !points || count < 2) return;
    std::vector<OfxPointD> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pts[static_cast<size_t>(i)] = OfxPointD{points[i].x, points[i].y};
    suite->draw(context, kOfxDrawPrimitiveLines, pts.data(), count);
}

void OfxDrawSurface::drawEllipse(const OverlayPoint& p1, const OverlayPoint& p2) {
    if (!usable()) return;
    const OfxPointD pts[2] = {{p1.x, p1.y}, {p2.x, p2.y}};
    suite->draw(context, kOfxDrawPrimitiveEllipse, pts, 2);
}

void OfxDrawSurface::fillRect(const OverlayPoint& p1, const OverlayPoint& p2) {
    if (!usable()) return;
    const OfxPointD pts[2] = {{p1.x, p1.y}, {p2.x, p2.y}};
    suite->draw(context, kOfxDrawPrimitiveRectangle, pts, 2);
}

void OfxDrawSurface::drawText(const char* text, const OverlayPoint& position) {
    if (!usable() || !text || !*text) return;
    const OfxPointD pos{position.x, position.y};
    suite->drawText(context, text, &pos, kTextAlignment);
}

// ---- OverlayDrawTarget -----------------------------------------------------------------------

OverlayDrawTarget::OverlayDrawTarget(const DrawArgs& args, bool& noPathLogged) {
    if (const OfxDrawSuiteV1* suite = getDrawSuite(); suite && args.drawContext) {
        active = &suiteSurface.emplace(suite, args.drawContext);
        return;
    }
    if (const GlFunctions* gl = hostGlFunctions(); gl && glContextCurrent(*gl)) {
        active = &glSurface.emplace(*gl, OverlayPoint{args.pixelScale.x, args.pixelScale.y});
        return;
    }
    if (!noPathLogged) {
        noPathLogged = true;
        Logger::getInstance().logMessage(LogLevel::Error,
                                         "Overlays not drawn: the host offers neither a draw suite nor a current "
                                         "OpenGL context");
    }
}

// ---- OfxOverlayParamHost ---------------------------------------------------------------------

namespace {

// Runs a host call; false when the host raised an error.
template <class F>
bool guarded(F&& call) {
    try {
        return call();
    } catch (...) {
        return false;
    }
}

// The parameter from the cache, fetched on first use; a failed fetch is remembered as null.
template <class P, class Fetch>
P* cachedParam(std::map<std::string, P*>& cache, ImageEffect* effect, const std::string& name, Fetch fetch) {
    if (!effect || name.empty()) return nullptr;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    P* param = nullptr;
    try {
        if (effect->paramExists(name)) param = (effect->*fetch)(name);
    } catch (...) {
        param = nullptr;
    }
    cache[name] = param;
    return param;
}

} // namespace

Double2DParam* OfxOverlayParamHost::vec2Param(const std::string& name) {
    return cachedParam(vec2Params, effect, name, &ImageEffect::fetchDouble2DParam);
}

DoubleParam* OfxOverlayParamHost::doubleParam(const std::string& name) {
    return cachedParam(doubleParams, effect, name, &ImageEffect::fetchDoubleParam);
}

BooleanParam* OfxOverlayParamHost::boolParam(const std::string& name) {
    return cachedParam(boolParams, effect, name, &ImageEffect::fetchBooleanParam);
}

bool OfxOverlayParamHost::getVec2(const std::string& name, double time, double& x, double& y) {
    Double2DParam* p = vec2Param(name);
    return p && guarded([&] {
               double a = 0.0, b = 0.0;
               p->getValueAtTime(time, a, b);
               x = a;
               y = b;
               return true;
           });
}

bool OfxOverlayParamHost::setVec2(const std::string& name, double x, double y) {
    Double2DParam* p = vec2Param(name);
    return p && guarded([&] {
               p->setValue(x, y);
               return true;
           });
}

bool OfxOverlayParamHost::getDouble(const std::string& name, double time, double& value) {
    DoubleParam* p = doubleParam(name);
    return p && guarded([&] {
               value = p->getValueAtTime(time);
               return true;
           });
}

bool OfxOverlayParamHost::setDouble(const std::string& name, double value) {
    DoubleParam* p = doubleParam(name);
    return p && guarded([&] {
               p->setValue(value);
               return true;
           });
}

bool OfxOverlayParamHost::getNumeric(const std::string& name, double time, double& value) {
    if (!effect || name.empty()) return false;
    NumericKind& kind = numericKinds[name];
    if (kind == NumericKind::Absent) return false;
    // Choice, integer, double, boolean: the first kind that can be fetched and read wins.
    static const NumericKind kOrder[] = {NumericKind::Choice, NumericKind::Integer, NumericKind::Double,
                                         NumericKind::Boolean};
    for (NumericKind candidate : kOrder) {
        if (kind != NumericKind::Unknown && kind != candidate) continue;
        const bool ok = guarded([&] {
            switch (candidate) {
            case NumericKind::Choice: value = effect->fetchChoiceParam(name)->getValueAtTime(time); break;
            case NumericKind::Integer: value = effect->fetchIntParam(name)->getValueAtTime(time); break;
            case NumericKind::Double: value = effect->fetchDoubleParam(name)->getValueAtTime(time); break;
            case NumericKind::Boolean: value = effect->fetchBooleanParam(name)->getValueAtTime(time) ? 1.0 : 0.0; break;
            default: return false;
            }
            return true;
        });
        if (ok) {
            kind = candidate;
            return true;
        }
        if (kind == candidate) return false;  // known kind, failed read this time
    }
    kind = NumericKind::Absent;  // no parameter of that name, or none of the four kinds
    return false;
}

bool OfxOverlayParamHost::getBool(const std::string& name, double time, bool& value) {
    BooleanParam* p = boolParam(name);
    return p && guarded([&] {
               value = p->getValueAtTime(time);
               return true;
           });
}

bool OfxOverlayParamHost::beginEdit(const std::string& undoLabel) {
    return effect && guarded([&] {
               effect->beginEditBlock(undoLabel);
               return true;
           });
}

bool OfxOverlayParamHost::endEdit() {
    return effect && guarded([&] {
               effect->endEditBlock();
               return true;
           });
}

bool OfxOverlayParamHost::getImageSize(double time, double& width, double& height) {
    return effect && guarded([&] {
               Clip* source = effect->fetchClip("Source");
               if (!source || !source->isConnected()) return false;
               const OfxRectD rod = source->getRegionOfDefinition(time);
               const double w = rod.x2 - rod.x1, h = rod.y2 - rod.y1;
               width = w > 0.0 ? w : 1920.0;
               height = h > 0.0 ? h : 1080.0;
               return true;
           });
}

OverlayPenArgs toPenArgs(const PenArgs& args) {
    OverlayPenArgs pen;
    pen.time = args.time;
    pen.penPosition = {args.penPosition.x, args.penPosition.y};
    pen.pixelScale = {args.pixelScale.x, args.pixelScale.y};
    return pen;
}

} // namespace OFX
