#pragma once
// The two overlay interfaces bound to OpenFX: drawing through the host's draw suite (or, on
// hosts without one, OpenGL), and parameter access through an effect instance. Neither raises:
// a missing suite, context, parameter or clip makes a call do nothing (draw) or return false
// (parameters).
#include <map>
#include <optional>
#include <string>

#include "ofx/support/OfxSupport.h"
#include "overlays/GlDrawSurface.h"
#include "overlays/OverlayBase.h"

namespace OFX {

class OfxDrawSurface : public OverlayDrawSurface {
public:
    OfxDrawSurface(const OfxDrawSuiteV1* suite, OfxDrawContextHandle context) : suite(suite), context(context) {}

    void setColor(float r, float g, float b, float a) override;
    void setLineWidth(float width) override;
    void drawLines(const OverlayPoint* points, int count) override;
    void drawEllipse(const OverlayPoint& p1, const OverlayPoint& p2) override;
    void fillRect(const OverlayPoint& p1, const OverlayPoint& p2) override;
    void drawText(const char* text, const OverlayPoint& position) override;

private:
    bool usable() const { return suite && context; }

    const OfxDrawSuiteV1* suite;
    OfxDrawContextHandle context;
};

// Where one draw action draws: the host's draw suite when it offers one with a draw context,
// else OpenGL when the host made a context current; with neither, nowhere (the first such draw
// of an interact logs it, through the interact's `noPathLogged`).
class OverlayDrawTarget {
public:
    OverlayDrawTarget(const DrawArgs& args, bool& noPathLogged);
    OverlayDrawTarget(const OverlayDrawTarget&) = delete;
    OverlayDrawTarget& operator=(const OverlayDrawTarget&) = delete;

    // Null when there is nowhere to draw.
    OverlayDrawSurface* surface() { return active; }

private:
    std::optional<OfxDrawSurface> suiteSurface;
    std::optional<GlDrawSurface> glSurface;
    OverlayDrawSurface* active = nullptr;
};

class OfxOverlayParamHost : public OverlayParamHost {
public:
    explicit OfxOverlayParamHost(ImageEffect* effect) : effect(effect) {}

    bool getVec2(const std::string& name, double time, double& x, double& y) override;
    bool setVec2(const std::string& name, double x, double y) override;
    bool getDouble(const std::string& name, double time, double& value) override;
    bool setDouble(const std::string& name, double value) override;
    bool getNumeric(const std::string& name, double time, double& value) override;
    bool getBool(const std::string& name, double time, bool& value) override;
    bool beginEdit(const std::string& undoLabel) override;
    bool endEdit() override;
    bool getImageSize(double time, double& width, double& height) override;

private:
    enum class NumericKind { Unknown, Absent, Choice, Integer, Double, Boolean };

    Double2DParam* vec2Param(const std::string& name);
    DoubleParam* doubleParam(const std::string& name);
    BooleanParam* boolParam(const std::string& name);

    ImageEffect* effect;
    // Fetched once per name; null records a parameter that could not be fetched.
    std::map<std::string, Double2DParam*> vec2Params;
    std::map<std::string, DoubleParam*> doubleParams;
    std::map<std::string, BooleanParam*> boolParams;
    std::map<std::string, NumericKind> numericKinds;
};

// Pen arguments of the overlay code from the host's.
OverlayPenArgs toPenArgs(const PenArgs& args);

} // namespace OFX
