#pragma once
// The effect's overlay interact as a viewer would drive it: described and created once per
// instance, then sent draw, pen, key and focus actions. What the overlay draws through the
// draw suite is recorded as a list of commands per draw.
#include <cstdint>
#include <string>
#include <vector>

#include "PropertySet.h"
#include "ofx/api/ofxDrawSuite.h"
#include "ofx/api/ofxImageEffect.h"
#include "ofx/api/ofxInteract.h"

namespace ofxhost {

class Instance;
class OffscreenGL;

// One drawing call of an overlay, with the drawing state in force when it was made.
struct DrawCommand {
    enum class Kind { Primitive, Text };
    Kind kind = Kind::Primitive;
    OfxDrawPrimitive primitive = kOfxDrawPrimitiveLines;
    std::vector<OfxPointD> points;   // primitives: the points; text: its position
    std::string text;
    int alignment = 0;
    OfxRGBAColourF colour{1.0f, 1.0f, 1.0f, 1.0f};
    float lineWidth = 1.0f;
    OfxDrawLineStipplePattern stipple = kOfxDrawLineStipplePatternSolid;
};

// What the viewer passes with every interact action.
struct ViewerArgs {
    double time = 0;
    double renderScale[2] = {1.0, 1.0};
    double pixelScale[2] = {1.0, 1.0};
    double backgroundColour[3] = {0.0, 0.0, 0.0};
    int viewportSize[2] = {1920, 1080};
    // An OpenGL context the viewer makes current for the draw action (the way of hosts without
    // a draw suite), or none.
    OffscreenGL* openGL = nullptr;
};

// The target of an OfxInteractHandle (descriptor or instance of the overlay).
struct InteractObject {
    static constexpr uint32_t kMagic = 0x494e5452;  // 'INTR'
    uint32_t magic = kMagic;
    PropertySet props{"interact"};
    int redraws = 0;
    int swaps = 0;
    static InteractObject* fromHandle(OfxInteractHandle h) {
        auto* o = reinterpret_cast<InteractObject*>(h);
        return o && o->magic == kMagic ? o : nullptr;
    }
    OfxInteractHandle handle() { return reinterpret_cast<OfxInteractHandle>(this); }
};

// The target of an OfxDrawContextHandle during one draw action.
struct DrawContext {
    static constexpr uint32_t kMagic = 0x44524157;  // 'DRAW'
    uint32_t magic = kMagic;
    std::vector<DrawCommand>* commands = nullptr;
    OfxRGBAColourF colour{1.0f, 1.0f, 1.0f, 1.0f};
    float lineWidth = 1.0f;
    OfxDrawLineStipplePattern stipple = kOfxDrawLineStipplePatternSolid;
    static DrawContext* fromHandle(OfxDrawContextHandle h) {
        auto* c = reinterpret_cast<DrawContext*>(h);
        return c && c->magic == kMagic ? c : nullptr;
    }
};

class Overlay {
public:
    // Runs describe and create-instance on the interact's entry point; throws on failure.
    Overlay(Instance& instance, OfxPluginEntryPoint* entry);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    PropertySet& descriptorProperties() { return descriptor_.props; }
    PropertySet& properties() { return instance_.props; }

    // kOfxStatOK when the overlay handled the event, kOfxStatReplyDefault when it did not.
    OfxStatus draw(const ViewerArgs& args = ViewerArgs());
    OfxStatus penDown(double x, double y, const ViewerArgs& args = ViewerArgs(), double pressure = 1.0);
    OfxStatus penMotion(double x, double y, const ViewerArgs& args = ViewerArgs(), double pressure = 1.0);
    OfxStatus penUp(double x, double y, const ViewerArgs& args = ViewerArgs(), double pressure = 1.0);
    OfxStatus keyDown(int keySym, const std::string& keyString = std::string(), const ViewerArgs& args = ViewerArgs());
    OfxStatus keyUp(int keySym, const std::string& keyString = std::string(), const ViewerArgs& args = ViewerArgs());
    OfxStatus keyRepeat(int keySym, const std::string& keyString = std::string(),
                        const ViewerArgs& args = ViewerArgs());
    OfxStatus gainFocus(const ViewerArgs& args = ViewerArgs());
    OfxStatus loseFocus(const ViewerArgs& args = ViewerArgs());

    // The commands of the last draw action.
    const std::vector<DrawCommand>& drawCommands() const { return commands_; }
    int redrawRequests() const { return instance_.redraws; }
    int swapBufferRequests() const { return instance_.swaps; }
    // Forgets the interact instance without the destroy action (its plug-in is gone).
    void abandon() { created_ = false; }

private:
    Instance* owner_;
    OfxPluginEntryPoint* entry_;
    InteractObject descriptor_;
    InteractObject instance_;
    std::vector<DrawCommand> commands_;
    bool created_ = false;

    PropertySet common(const ViewerArgs& args) const;
    OfxStatus pen(const char* action, double x, double y, const ViewerArgs& args, double pressure);
    OfxStatus key(const char* action, int keySym, const std::string& keyString, const ViewerArgs& args);
    OfxStatus call(const char* action, PropertySet* in);
};

} // namespace ofxhost
