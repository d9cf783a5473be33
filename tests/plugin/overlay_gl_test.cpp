// On-screen overlays on hosts without a draw suite, drawn with OpenGL into a real offscreen
// context that the viewer makes current for the draw action: every kind of every overlay test
// effect, labels included, lands where the draw-suite path draws it (within a pixel) at pixel
// scales 1 and 2, and nothing is drawn anywhere else; a host with neither a draw suite nor a
// context draws nothing and says so once; the plug-in itself needs no OpenGL library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ofx/api/OfxApi.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/Host.h"
#include "ofxhost/Instance.h"
#include "ofxhost/OffscreenGL.h"
#include "ofxhost/Overlay.h"
#include "ofxhost/Plugin.h"
#include "overlays/OverlayFont.h"

using namespace ofxhost;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::string bundlePath(const std::string& word) {
    return std::string(LUMIVANE_TEST_BUNDLES) + "/" + word + ".ofx.bundle";
}

HostConfig drawSuiteHost() { return HostConfig::named("DaVinciResolve"); }

// A viewer that draws overlays only the OpenGL way.
HostConfig openGLHost() {
    HostConfig config = HostConfig::named("org.lumivane.glviewer");
    config.withheldSuites = {kOfxDrawSuite};
    return config;
}

struct OverlayEffect {
    OverlayEffect(const std::string& word, HostConfig config)
        : bundle(bundlePath(word)), host(std::move(config)), plugin(host, bundle) {
        instance = plugin.createInstance(kOfxImageEffectContextFilter);
        instance->connect("Source", Image::create(kWidth, kHeight));
    }
    ~OverlayEffect() { instance.reset(); }

    Bundle bundle;
    Host host;
    Plugin plugin;
    std::unique_ptr<Instance> instance;
};

ViewerArgs viewer(double pixelScale, OffscreenGL* gl = nullptr) {
    ViewerArgs args;
    args.pixelScale[0] = args.pixelScale[1] = pixelScale;
    args.viewportSize[0] = static_cast<int>(kWidth / pixelScale);
    args.viewportSize[1] = static_cast<int>(kHeight / pixelScale);
    args.openGL = gl;
    return args;
}

// ---- a reference picture of what the draw-suite path drew, in screen pixels -------------------

bool lit(const RGBA8& c) { return c.r || c.g || c.b; }

bool sameColour(const RGBA8& a, const RGBA8& b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

RGBA8 to8(const OfxRGBAColourF& c) {
    auto q = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {q(c.r), q(c.g), q(c.b), 255};
}

struct Picture {
    int width, height;
    std::vector<RGBA8> pixels;
    Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    RGBA8 at(int x, int y) const { return x < 0 || y < 0 || x >= width || y >= height ? RGBA8{} : pixels[y * width + x]; }

    // Sets every pixel whose centre `inside` accepts, within the box.
    template <class F>
    void fill(double x0, double y0, double x1, double y1, RGBA8 colour, F inside) {
        const int a = std::max(0, static_cast<int>(std::floor(x0)) - 1), b = std::min(width - 1, static_cast<int>(x1) + 1);
        const int c = std::max(0, static_cast<int>(std::floor(y0)) - 1), d = std::min(height - 1, static_cast<int>(y1) + 1);
        for (int y = c; y <= d; ++y)
            for (int x = a; x <= b; ++x)
                if (inside(x + 0.5, y + 0.5)) pixels[y * width + x] = colour;
    }
};

// Paints the recorded draw-suite commands as the OpenFX draw suite defines them: segments of
// their line width, ellipse outlines in their bounding box, filled rectangles, and text
// centred on its position and hanging from it (alignment 7) in the plug-in's 5 x 7 font at two
// screen pixels per dot, with a dark shadow one pixel right and down.
Picture reference(const std::vector<DrawCommand>& commands, double pixelScale) {
    Picture pic(static_cast<int>(kWidth / pixelScale), static_cast<int>(kHeight / pixelScale));
    auto screen = [&](const OfxPointD& p) { return OfxPointD{p.x / pixelScale, p.y / pixelScale}; };
    for (const DrawCommand& c : commands) {
        const RGBA8 colour = to8(c.colour);
        const double half = std::max(0.5, c.lineWidth / 2.0);
        if (c.kind == DrawCommand::Kind::Text) {
            EXPECT_EQ(c.alignment, 7);
            const OfxPointD at = screen(c.points.at(0));
            const double dot = 2.0, width = (6.0 * c.text.size() - 1.0) * dot;
            auto glyphs = [&](double left, double top, RGBA8 col) {
                for (size_t i = 0; i < c.text.size(); ++i) {
                    const uint8_t* rows = OFX::overlayGlyphRows(c.text[i]);
                    for (int r = 0; r < 7; ++r)
                        for (int k = 0; k < 5; ++k) {
                            if (!OFX::glyphDot(rows, r, k)) continue;
                            const double x0 = left + (6.0 * i + k) * dot, y1 = top - r * dot;
                            pic.fill(x0, y1 - dot, x0 + dot, y1, col, [&](double x, double y) {
                                return x >= x0 && x < x0 + dot && y >= y1 - dot && y < y1;
                            });
                        }
                }
            };
            glyphs(at.x - width / 2.0 + 1.0, at.y - 1.0, RGBA8{0, 0, 0, 255});
            glyphs(at.x - width / 2.0, at.y, colour);
            continue;
        }
        switch (c.primitive) {
        case kOfxDrawPrimitiveLines:
            for (size_t i = 0; i + 1 < c.points.size(); i += 2) {
                const OfxPointD a = screen(c.points[i]), b = screen(c.points[i + 1]);
                const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
                pic.fill(std::min(a.x, b.x) - half, std::min(a.y, b.y) - half, std::max(a.x, b.x) + half,
                         std::max(a.y, b.y) + half, colour, [&](double x, double y) {
                             const double t = len2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
                             return std::hypot(x - a.x - t * dx, y - a.y - t * dy) <= half;
                         });
            }
            break;
        case kOfxDrawPrimitiveRectangle: {
            const OfxPointD a = screen(c.points.at(0)), b = screen(c.points.at(1));
            pic.fill(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), colour,
                     [&](double x, double y) {
                         return x >= std::min(a.x, b.x) && x < std::max(a.x, b.x) && y >= std::min(a.y, b.y) &&
                                y < std::max(a.y, b.y);
                     });
            break;
        }
        case kOfxDrawPrimitiveEllipse: {
            const OfxPointD a = screen(c.points.at(0)), b = screen(c.points.at(1));
            const double cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2, rx = std::fabs(b.x - a.x) / 2,
                         ry = std::fabs(b.y - a.y) / 2;
            pic.fill(cx - rx - half, cy - ry - half, cx + rx + half, cy + ry + half, colour, [&](double x, double y) {
                // Distance to the outline: along the ray from the centre through the pixel.
                const double u = (x - cx) / rx, v = (y - cy) / ry, r = std::hypot(u, v);
                if (r == 0) return false;
                return std::hypot((x - cx) * (1 - 1 / r), (y - cy) * (1 - 1 / r)) <= half;
            });
            break;
        }
        default:
            ADD_FAILURE() << "unexpected primitive " << c.primitive;
        }
    }
    return pic;
}

// Compares what OpenGL drew with the reference: every pixel OpenGL lit has a reference pixel of
// its colour within one pixel, and every reference pixel away from other colours (where the
// drawing order decides nothing) has an OpenGL pixel of its colour within one pixel.
void expectSamePicture(const Picture& ref, const OffscreenGL& gl) {
    ASSERT_EQ(ref.width, gl.width());
    ASSERT_EQ(ref.height, gl.height());
    auto near = [](auto get, int x, int y, const RGBA8& c) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (sameColour(get(x + dx, y + dy), c)) return true;
        return false;
    };
    auto glAt = [&](int x, int y) { return gl.pixel(x, y); };
    auto refAt = [&](int x, int y) { return ref.at(x, y); };
    int stray = 0, missing = 0, litRef = 0;
    std::ostringstream where;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const RGBA8 g = gl.pixel(x, y);
            if (lit(g) && !near(refAt, x, y, g)) {
                if (++stray <= 5) where << " stray (" << x << "," << y << ")";
            }
            const RGBA8 r = ref.at(x, y);
            if (!lit(r)) continue;
            ++litRef;
            bool alone = true;
            for (int dy = -2; dy <= 2 && alone; ++dy)
                for (int dx = -2; dx <= 2 && alone; ++dx) {
                    const RGBA8 o = ref.at(x + dx, y + dy);
                    alone = !(lit(o) && !sameColour(o, r));  // background and text shadows are fine
                }
            if (alone && !near(glAt, x, y, r)) {
                if (++missing <= 5) where << " missing (" << x << "," << y << ")";
            }
        }
    EXPECT_EQ(stray, 0) << where.str();
    EXPECT_EQ(missing, 0) << where.str();
    EXPECT_GT(litRef, 0);
}

// The plug-in's log file for an effect; error lines reach it at once.
std::string readLog(const std::string& effectWord) {
    std::ifstream in("/tmp/" + effectWord + "_plugin_log.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

class OverlayOpenGL : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = OffscreenGL::unavailableReason();
        ASSERT_TRUE(why.empty()) << why << " (scripts/install-deps.sh installs libosmesa6-dev)";
    }
};

} // namespace

TEST_F(OverlayOpenGL, EveryKindAndLabelLandsWhereTheDrawSuiteDrawsIt) {
    const char* const effects[] = {"overlay_kinds",    "overlay_center_param", "overlay_centered",
                                   "overlay_aspect",   "overlay_visibility",   "overlay_audio"};
    for (const double scale : {1.0, 2.0}) {
        OffscreenGL gl(static_cast<int>(kWidth / scale), static_cast<int>(kHeight / scale));
        for (const char* word : effects) {
            SCOPED_TRACE(std::string(word) + " at pixel scale " + std::to_string(scale));
            OverlayEffect suite(word, drawSuiteHost());
            suite.instance->overlay().draw(viewer(scale));
            const std::vector<DrawCommand> commands = suite.instance->overlay().drawCommands();

            OverlayEffect viaGL(word, openGLHost());
            Overlay& overlay = viaGL.instance->overlay();
            const OfxStatus drawn = overlay.draw(viewer(scale, &gl));
            EXPECT_TRUE(overlay.drawCommands().empty());  // nothing through a draw suite
            EXPECT_EQ(drawn, commands.empty() ? kOfxStatReplyDefault : kOfxStatOK);
            if (commands.empty()) continue;
            expectSamePicture(reference(commands, scale), gl);
        }
    }
}

TEST_F(OverlayOpenGL, HandlesInTheirColoursAtTheirPositions) {
    // Positions from the parameters of overlay_kinds on 1920 x 1080 (min side 1080: the oval's
    // x radius is 0.15 x 1080), in
    // canonical pixels; screen offsets are multiplied by the pixel scale.
    struct Spot {
        const char* what;
        double x, y, screenDx;
        RGBA8 colour;
    };
    const Spot spots[] = {
        {"radius handle on the rim", 684, 756, 0, {255, 128, 0, 255}},
        {"scale corner handle", 1536, 864, 0, {0, 255, 0, 255}},
        {"scale x handle", 1536, 756, 0, {0, 255, 0, 255}},
        {"slider handle at half height", 1824, 540, 0, {0, 255, 255, 255}},
        {"vector shaft", 438, 324, 0, {255, 255, 0, 255}},
        {"ellipse x tick", 1122, 324, 0, {255, 0, 255, 255}},
        {"line", 100, 86.4, 0, {51, 153, 255, 255}},
        {"crosshair arm", 192, 972, 10, {255, 255, 255, 255}},
        {"sun ray", 1152, 162, 16, {255, 0, 0, 255}},
    };
    for (const double scale : {1.0, 2.0}) {
        OffscreenGL gl(static_cast<int>(kWidth / scale), static_cast<int>(kHeight / scale));
        OverlayEffect fx("overlay_kinds", openGLHost());
        ASSERT_EQ(fx.instance->overlay().draw(viewer(scale, &gl)), kOfxStatOK);
        for (const Spot& s : spots) {
            SCOPED_TRACE(std::string(s.what) + " at pixel scale " + std::to_string(scale));
            const int x = static_cast<int>(s.x / scale + s.screenDx), y = static_cast<int>(s.y / scale);
            const RGBA8 got = gl.pixel(x, y);
            EXPECT_TRUE(sameColour(got, s.colour))
                << int(got.r) << "," << int(got.g) << "," << int(got.b) << " at " << x << "," << y;
        }
        // Empty image corners: nothing drawn there.
        EXPECT_FALSE(lit(gl.pixel(2, gl.height() - 3)));
        EXPECT_FALSE(lit(gl.pixel(gl.width() / 2, gl.height() / 2)));
    }
}

TEST_F(OverlayOpenGL, DraggedHandleTurnsToItsDragColour) {
    OffscreenGL gl(kWidth, kHeight);
    OverlayEffect fx("overlay_kinds", openGLHost());
    Overlay& overlay = fx.instance->overlay();
    overlay.draw(viewer(1.0, &gl));
    ASSERT_EQ(overlay.penDown(684, 756, viewer(1.0)), kOfxStatOK);  // the radius handle
    ASSERT_EQ(overlay.penMotion(576 + 216, 756, viewer(1.0)), kOfxStatOK);
    overlay.draw(viewer(1.0, &gl));
    // Orange (mean 0.5) brightened while dragged: (1, 0.9, 0.2), its handle now at radius 0.2.
    EXPECT_TRUE(sameColour(gl.pixel(576 + 216, 756), RGBA8{255, 230, 51, 255}));
    EXPECT_FALSE(lit(gl.pixel(684 - 2, 756)));
    overlay.penUp(576 + 216, 756, viewer(1.0));
}

TEST_F(OverlayOpenGL, NeitherDrawSuiteNorContextDrawsNothingAndSaysSoOnce) {
    const std::string line = "Overlays not drawn: the host offers neither a draw suite nor a current OpenGL context";
    size_t before = 0;
    {
        OffscreenGL gl(kWidth, kHeight);  // OpenGL in the process, but not current for the draw
        OverlayEffect fx("overlay_kinds", openGLHost());
        before = count(readLog("overlay_kinds"), line);  // the plug-in's log session has begun
        Overlay& overlay = fx.instance->overlay();
        EXPECT_EQ(overlay.draw(viewer(1.0)), kOfxStatReplyDefault);
        EXPECT_EQ(overlay.draw(viewer(2.0)), kOfxStatReplyDefault);
        // Picking needs no drawing.
        ASSERT_EQ(overlay.penDown(192, 972, viewer(1.0)), kOfxStatOK);
        EXPECT_EQ(overlay.penUp(192, 972, viewer(1.0)), kOfxStatOK);
        // With a context the same instance draws again.
        EXPECT_EQ(overlay.draw(viewer(1.0, &gl)), kOfxStatOK);
    }
    EXPECT_EQ(count(readLog("overlay_kinds"), line), before + 1);

    OverlayEffect crosshair("overlay_center_param", openGLHost());
    EXPECT_EQ(crosshair.instance->overlay().draw(viewer(1.0)), kOfxStatReplyDefault);
}

// The plug-in links no OpenGL library (it finds the host's at run time), so it loads and
// renders where none is installed.
TEST(OverlayOpenGLLinkage, PluginNeedsNoOpenGLLibrary) {
    const std::string plugin = std::string(LUMIVANE_BUNDLE) + "/Contents/Linux-x86-64/lumivane_v2_3.ofx";
    const CommandRun run = runCommand("readelf -d '" + plugin + "'");
    ASSERT_TRUE(run.exited && run.status == 0) << run.err;
    EXPECT_NE(run.out.find("(NEEDED)"), std::string::npos) << run.out;
    for (const char* library : {"libGL", "libOpenGL", "libGLX", "libEGL", "libOSMesa"})
        EXPECT_EQ(run.out.find(library), std::string::npos) << library << " in\n" << run.out;
}
