#include "overlays/GlFunctions.h"

#include <dlfcn.h>

#include <mutex>

namespace OFX {

namespace {

// Libraries a host may have loaded privately (without exporting their symbols to the process);
// opened only if already loaded.
const char* const kGlLibraries[] = {"libGL.so.1", "libOpenGL.so.0", "libGLX.so.0", "libEGL.so.1", "libOSMesa.so.8"};

void* lookUp(const char* name) {
    if (void* p = dlsym(RTLD_DEFAULT, name)) return p;
    for (const char* library : kGlLibraries) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) continue;
        void* p = dlsym(handle, name);
        dlclose(handle);  // only our reference: the host keeps the library loaded
        if (p) return p;
    }
    return nullptr;
}

template <class F>
bool resolve(F& fn, const char* name) {
    fn = reinterpret_cast<F>(lookUp(name));
    return fn != nullptr;
}

bool resolveAll(GlFunctions& gl) {
    bool ok = resolve(gl.begin, "glBegin");
    ok = resolve(gl.end, "glEnd") && ok;
    ok = resolve(gl.vertex2d, "glVertex2d") && ok;
    ok = resolve(gl.color4f, "glColor4f") && ok;
    ok = resolve(gl.lineWidth, "glLineWidth") && ok;
    ok = resolve(gl.enable, "glEnable") && ok;
    ok = resolve(gl.disable, "glDisable") && ok;
    ok = resolve(gl.pushAttrib, "glPushAttrib") && ok;
    ok = resolve(gl.popAttrib, "glPopAttrib") && ok;
    ok = resolve(gl.getString, "glGetString") && ok;
    resolve(gl.glxCurrentContext, "glXGetCurrentContext");
    resolve(gl.eglCurrentContext, "eglGetCurrentContext");
    resolve(gl.osmesaCurrentContext, "OSMesaGetCurrentContext");
    return ok;
}

std::mutex g_glMutex;
GlFunctions g_gl;
bool g_glResolved = false;

} // namespace

const GlFunctions* hostGlFunctions() {
    std::lock_guard<std::mutex> lock(g_glMutex);
    if (!g_glResolved) {
        GlFunctions found;
        if (!resolveAll(found)) return nullptr;
        g_gl = found;
        g_glResolved = true;
    }
    return &g_gl;
}

bool glContextCurrent(const GlFunctions& gl) {
    bool asked = false;
    for (void* (*current)() : {gl.glxCurrentContext, gl.eglCurrentContext, gl.osmesaCurrentContext}) {
        if (!current) continue;
        asked = true;
        if (current()) return true;
    }
    // A library without any of those queries: without a current context it answers nothing.
    return !asked && gl.getString(GL_VERSION) != nullptr;
}

} // namespace OFX
