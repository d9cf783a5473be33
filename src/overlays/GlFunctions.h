#pragma once
// The few OpenGL 1.x calls overlays draw with where the host offers no draw suite, looked up at
// run time in the host's process. The plug-in links no OpenGL library: it loads and renders
// where none is installed, and draws with OpenGL only when the host made a context current.
#include <GL/gl.h>

namespace OFX {

struct GlFunctions {
    void (*begin)(GLenum mode) = nullptr;
    void (*end)() = nullptr;
    void (*vertex2d)(GLdouble x, GLdouble y) = nullptr;
    void (*color4f)(GLfloat r, GLfloat g, GLfloat b, GLfloat a) = nullptr;
    void (*lineWidth)(GLfloat width) = nullptr;
    void (*enable)(GLenum cap) = nullptr;
    void (*disable)(GLenum cap) = nullptr;
    void (*pushAttrib)(GLbitfield mask) = nullptr;
    void (*popAttrib)() = nullptr;
    const GLubyte* (*getString)(GLenum name) = nullptr;
    // The window systems' "current context" queries; each is null when its library is not
    // loaded in the host.
    void* (*glxCurrentContext)() = nullptr;
    void* (*eglCurrentContext)() = nullptr;
    void* (*osmesaCurrentContext)() = nullptr;
};

// The host process's OpenGL calls, or null when it holds no OpenGL library (looked up again at
// the next call until found).
const GlFunctions* hostGlFunctions();

// Whether an OpenGL context is current on the calling thread.
bool glContextCurrent(const GlFunctions& gl);

} // namespace OFX
