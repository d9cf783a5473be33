#include "OffscreenGL.h"

#include <dlfcn.h>

#include <type_traits>

#include "Error.h"

namespace ofxhost {

namespace {

// The few OSMesa and OpenGL 1.x declarations the viewer needs (values from the OpenGL and
// OSMesa headers).
using GLenum = unsigned int;
constexpr GLenum kRGBA = 0x1908;           // GL_RGBA, also OSMESA_RGBA
constexpr GLenum kUnsignedByte = 0x1401;   // GL_UNSIGNED_BYTE
constexpr GLenum kProjection = 0x1701;     // GL_PROJECTION
constexpr GLenum kModelView = 0x1700;      // GL_MODELVIEW
constexpr unsigned kColourBufferBit = 0x4000;  // GL_COLOR_BUFFER_BIT

struct Api {
    void* (*createContextExt)(GLenum format, int depthBits, int stencilBits, int accumBits, void* share);
    unsigned char (*makeCurrent)(void* context, void* buffer, GLenum type, int width, int height);
    void (*destroyContext)(void* context);
    void (*viewport)(int x, int y, int width, int height);
    void (*matrixMode)(GLenum mode);
    void (*loadIdentity)();
    void (*ortho)(double left, double right, double bottom, double top, double zNear, double zFar);
    void (*clearColor)(float r, float g, float b, float a);
    void (*clear)(unsigned mask);
    void (*finish)();
};

struct Loaded {
    Api api{};
    std::string problem;
};

const Loaded& loaded() {
    static const Loaded l = [] {
        Loaded out;
        // Global: the plug-in finds OpenGL in the process, as it would in a host linked against it.
        void* lib = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) {
            const char* e = dlerror();
            out.problem = std::string("no OSMesa library: ") + (e ? e : "libOSMesa.so.8 not found");
            return out;
        }
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn) {
                ok = false;
                out.problem = std::string("OSMesa lacks ") + name;
            }
        };
        get(out.api.createContextExt, "OSMesaCreateContextExt");
        get(out.api.makeCurrent, "OSMesaMakeCurrent");
        get(out.api.destroyContext, "OSMesaDestroyContext");
        get(out.api.viewport, "glViewport");
        get(out.api.matrixMode, "glMatrixMode");
        get(out.api.loadIdentity, "glLoadIdentity");
        get(out.api.ortho, "glOrtho");
        get(out.api.clearColor, "glClearColor");
        get(out.api.clear, "glClear");
        get(out.api.finish, "glFinish");
        if (!ok) out.api = Api{};
        return out;  // the library stays loaded: plug-ins may hold its functions
    }();
    return l;
}

} // namespace

std::string OffscreenGL::unavailableReason() { return loaded().problem; }

OffscreenGL::OffscreenGL(int width, int height) : width_(width), height_(height) {
    const Loaded& l = loaded();
    if (!l.problem.empty()) throw Error("offscreen OpenGL: " + l.problem);
    if (width <= 0 || height <= 0) throw Error("offscreen OpenGL: the viewport needs a positive size");
    buffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    context_ = l.api.createContextExt(kRGBA, 0, 0, 0, nullptr);
    if (!context_) throw Error("offscreen OpenGL: OSMesa could not create a context");
}

OffscreenGL::~OffscreenGL() {
    if (context_) loaded().api.destroyContext(context_);
}

void OffscreenGL::beginDraw(const double pixelScale[2]) {
    const Api& gl = loaded().api;
    if (!gl.makeCurrent(context_, buffer_.data(), kUnsignedByte, width_, height_))
        throw Error("offscreen OpenGL: OSMesa could not make the context current");
    gl.viewport(0, 0, width_, height_);
    gl.matrixMode(kProjection);
    gl.loadIdentity();
    gl.ortho(0.0, width_ * pixelScale[0], 0.0, height_ * pixelScale[1], -1.0, 1.0);
    gl.matrixMode(kModelView);
    gl.loadIdentity();
    gl.clearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.clear(kColourBufferBit);
}

void OffscreenGL::endDraw() {
    const Api& gl = loaded().api;
    gl.finish();
    gl.makeCurrent(nullptr, nullptr, 0, 0, 0);
}

RGBA8 OffscreenGL::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const uint8_t* p = &buffer_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

} // namespace ofxhost
