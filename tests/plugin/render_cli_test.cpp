// lumivane-render's render mode run as a user runs it: images in and out, parameter values from
// --set and presets, frame ranges, and the errors that must stop it before anything is written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>
#include <tinyexr.h>

#include <OpenImageIO/imageio.h>

#include "TestSupport.h"
#include "glow_reference.h"

namespace {

using CliRun = CommandRun;

// Runs lumivane-render with arguments passed as separate words (single-quoted for the shell).
CliRun run(const std::vector<std::string>& args) {
    std::string cmd = std::string(LUMIVANE_RENDER_EXE);
    for (const std::string& a : args) {
        std::string quoted = "'";
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " " + quoted + "'";
    }
    return runCommand(cmd);
}

// A folder of the current test's own (the binary's scratch folder is shared by its tests).
std::string dir() {
    const std::string path =
        testScratchDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::mkdir(path.c_str(), 0700);
    return path;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A picture in file order (top row first) as floats.
struct Picture {
    int w = 0, h = 0;
    std::vector<float> px;
    const float* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

Picture readExr(const std::string& path) {
    Picture p;
    float* data = nullptr;
    const char* err = nullptr;
    if (LoadEXR(&data, &p.w, &p.h, path.c_str(), &err) != TINYEXR_SUCCESS) {
        ADD_FAILURE() << "cannot read " << path << ": " << (err ? err : "?");
        if (err) FreeEXRErrorMessage(err);
        return p;
    }
    p.px.assign(data, data + size_t(p.w) * p.h * 4);
    std::free(data);
    return p;
}

Picture readPng(const std::string& path) {
    Picture p;
    int channels = 0;
    if (stbi_is_16_bit(path.c_str())) {
        stbi_us* data = stbi_load_16(path.c_str(), &p.w, &p.h, &channels, 4);
        if (!data) return p;
        for (size_t i = 0; i < size_t(p.w) * p.h * 4; ++i) p.px.push_back(data[i] / 65535.0f);
        stbi_image_free(data);
    } else {
        stbi_uc* data = stbi_load(path.c_str(), &p.w, &p.h, &channels, 4);
        if (!data) return p;
        for (size_t i = 0; i < size_t(p.w) * p.h * 4; ++i) p.px.push_back(data[i] / 255.0f);
        stbi_image_free(data);
    }
    return p;
}

void writeExr(const std::string& path, const Picture& p) {
    const char* err = nullptr;
    ASSERT_EQ(SaveEXR(p.px.data(), p.w, p.h, 4, 0, path.c_str(), &err), TINYEXR_SUCCESS) << (err ? err : "");
}

void writePng8(const std::string& path, const Picture& p) {
    std::vector<unsigned char> bytes;
    for (float v : p.px) bytes.push_back(static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
    ASSERT_NE(stbi_write_png(path.c_str(), p.w, p.h, 4, bytes.data(), p.w * 4), 0);
}

// File-order picture of a reference image (memory rows bottom first).
Picture fromReference(const glowref::Image& img) {
    Picture p;
    p.w = img.w;
    p.h = img.h;
    p.px.resize(size_t(p.w) * p.h * 4);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            for (int c = 0; c < 4; ++c) p.px[(size_t(p.h - 1 - y) * p.w + x) * 4 + c] = float(img.at(x, y)[c]);
    return p;
}

glowref::Image toReference(const Picture& p) {
    glowref::Image img(p.w, p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const float* v = p.at(x, p.h - 1 - y);
            img.at(x, y) = {v[0], v[1], v[2], v[3]};
        }
    return img;
}

const std::vector<std::string> kPlainSets = {
    "--set", "use_advanced_noise=false", "--set", "radius=0", "--set", "glow_blur=120", "--set", "edge_blur=0",
    "--set", "inner_color=1,0.5,0.25",   "--set", "outer_color=1, 0.5, 0.25", "--set", "inner_density=0.1",
    "--set", "outer_density=0.1"};

// The rendered file `out` against the reference glow of the plain settings (kPlainSets, output
// "Glow Only / Alpha") over the same source and matte.
void expectPlainGlowOnly(const glowref::Image& source, const glowref::Image& matte, const std::string& out) {
    glowref::Params p;
    p.advancedNoise = false;
    p.radius = 0;
    p.glowBlur = 120;
    p.edgeBlur = 0;
    p.inner = p.outer = {1.0, 0.5, 0.25};
    p.innerDensity = p.outerDensity = 0.1;
    p.outputMode = 2;
    const glowref::Image expected = glowref::render(source, matte, p);
    const glowref::Image actual = toReference(readExr(out));
    ASSERT_EQ(actual.w, source.w);
    ASSERT_EQ(actual.h, source.h);
    for (int y = 0; y < source.h; ++y)
        for (int x = 0; x < source.w; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(actual.at(x, y)[c], expected.at(x, y)[c], 2e-5 + 2e-4 * std::fabs(expected.at(x, y)[c]))
                    << x << "," << y << " channel " << c;
}

// The sRGB encoding (IEC 61966-2-1) of a linear value in 0..1, and its inverse.
float srgbEncode(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }
float srgbDecode(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The demo scene, both formats from one render: the glow lights the background just outside the
// subject's edge.
TEST(RenderCli, DemoSceneShowsTheGlowInBothFormats) {
    const std::string png = dir() + "/demo.png", exr = dir() + "/demo.exr";
    CliRun r = run({"--size", "192x108", "--out", png, "--out", exr});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "wrote " + png + " (192x108)\nwrote " + exr + " (192x108)\n");
    const Picture a = readPng(png), b = readExr(exr);
    ASSERT_EQ(a.w, 192);
    ASSERT_EQ(a.h, 108);
    ASSERT_EQ(b.w, 192);
    ASSERT_EQ(b.h, 108);
    // The PNG holds the same picture sRGB-encoded (alpha as it is).
    for (size_t i = 0; i < a.px.size(); ++i) {
        const float v = std::clamp(b.px[i], 0.0f, 1.0f);
        ASSERT_NEAR(a.px[i], i % 4 == 3 ? v : srgbEncode(v), 0.5f / 255.0f + 1e-5f) << "value " << i;
    }
    // The disc of the demo scene: centre (0.36 W, 0.5 H), radius 0.2 H. Just outside its left
    // edge the background (below 0.2 in red) is lit; far away it is not.
    const float* glowing = b.at(int(0.36 * 192 - 0.2 * 108 - 2), 54);
    const float* far = b.at(5, 54);
    EXPECT_GT(glowing[0], 0.4f);
    EXPECT_LT(far[0], 0.2f);
    EXPECT_EQ(filesIn(dir()).size(), 2u) << "only the two pictures";
}

// Files in and out with values set on the command line: the picture is the one the formulas
// give, rows in file order, a 16-bit PNG source and an 8-bit PNG matte.
TEST(RenderCli, FilesInAndOutWithSetValues) {
    const int W = 32, H = 18;
    glowref::Image source(W, H), matte(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            source.at(x, y) = {x / 64.0, y / 36.0, 0.5, 1.0};
            const double m = x < 16 && y < 12 ? 1.0 : 0.0;  // a corner block, so that up and down differ
            matte.at(x, y) = {m, m, m, m};
        }
    const std::string src = dir() + "/source.exr", mat = dir() + "/matte.png", out = dir() + "/out.exr";
    writeExr(src, fromReference(source));
    writePng8(mat, fromReference(matte));
    CliRun r = run(concat({"--source", src, "--matte", mat, "--out", out, "--set", "output_mode=Glow Only / Alpha"},
                          kPlainSets));
    ASSERT_EQ(r.status, 0) << r.err;

    expectPlainGlowOnly(source, matte, out);
}

// A preset file gives values, --set overrides them: the same picture as the values set directly.
TEST(RenderCli, PresetValuesThenSetValues) {
    const std::string preset = dir() + "/look.xml";
    std::ofstream(preset) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preset>\n"
                             "\t<meta><effect>TVFX Lumivane</effect><version>2.3.2</version><created>x</created></meta>\n"
                             "\t<parameters>\n"
                             "\t\t<param name=\"radius\" type=\"float\" value=\"9\"/>\n"
                             "\t\t<param name=\"output_mode\" type=\"choice\" value=\"2\"/>\n"
                             "\t\t<param name=\"outer_color\" type=\"vec3\" value=\"0,0.5,1\"/>\n"
                             "\t\t<param name=\"use_advanced_noise\" type=\"bool\" value=\"false\"/>\n"
                             "\t\t<param name=\"Blend\" type=\"float\" value=\"50\"/>\n"
                             "\t</parameters>\n</preset>\n";
    const std::string a = dir() + "/a.exr", b = dir() + "/b.exr";
    CliRun ra = run({"--size", "64x36", "--preset", preset, "--set", "output_mode=3", "--out", a});
    ASSERT_EQ(ra.status, 0) << ra.err;
    // Framework controls are not taken from presets (as in the plug-in): Blend keeps its default,
    // neither set nor clamped.
    EXPECT_EQ(ra.err,
              "lumivane-render: note: preset value 'Blend' is a framework control, which presets do not set; skipped\n");
    CliRun rb = run({"--size", "64x36", "--set", "radius=9", "--set", "output_mode=3", "--set", "outer_color=0,0.5,1",
                     "--set", "use_advanced_noise=off", "--out", b});
    ASSERT_EQ(rb.status, 0) << rb.err;
    const Picture pa = readExr(a), pb = readExr(b);
    ASSERT_EQ(pa.px.size(), pb.px.size());
    EXPECT_TRUE(pa.px == pb.px);
    // Mode 3 keeps the background transparent.
    EXPECT_EQ(pa.at(0, 0)[3], 0.0f);
}

namespace {

std::string bundlePresets() { return std::string(LUMIVANE_BUNDLE) + "/Contents/Resources/presets"; }

// The shipped factory presets, sorted by file name.
std::vector<std::string> factoryPresetFiles() {
    std::vector<std::string> files;
    for (const std::string& name : filesIn(bundlePresets()))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) files.push_back(name);
    std::sort(files.begin(), files.end());
    return files;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A preset text with its time of writing blanked out.
std::string withoutCreated(std::string text) {
    const size_t start = text.find("<created>"), end = text.find("</created>");
    if (start != std::string::npos && end != std::string::npos) text.erase(start + 9, end - start - 9);
    return text;
}

}  // namespace

// --save-preset writes what the instance holds after --preset and --set, in the very form the
// plug-in writes its presets: a factory preset comes back unchanged but for the values set.
TEST(RenderCli, SavePresetWritesTheValuesAfterPresetAndSet) {
    const std::vector<std::string> files = factoryPresetFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string saved = dir() + "/" + file;
        const CliRun r = run({"--preset", bundlePresets() + "/" + file, "--size", "16x9", "--save-preset", saved});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "wrote preset " + saved + "\n");  // and no picture
        EXPECT_EQ(withoutCreated(readText(saved)), withoutCreated(readText(bundlePresets() + "/" + file)));
    }

    // Values set on the command line win; an existing file is replaced; a picture is rendered too.
    const std::string saved = dir() + "/" + files[0], png = dir() + "/look.png";
    std::string expected = withoutCreated(readText(bundlePresets() + "/" + files[0]));
    const size_t radius = expected.find("<param name=\"radius\"");
    ASSERT_NE(radius, std::string::npos);
    const size_t line = expected.find('\n', radius);
    expected.replace(radius, line - radius, "<param name=\"radius\" type=\"float\" value=\"9.25\" />");
    const CliRun r = run({"--preset", bundlePresets() + "/" + files[0], "--set", "radius=9.25", "--save-preset", saved,
                          "--size", "16x9", "--out", png});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote preset " + saved + "\nwrote " + png + " (16x9)\n");
    EXPECT_EQ(withoutCreated(readText(saved)), expected);
    EXPECT_FALSE(exists(saved + ".tmp"));
}

// Preset files that cannot be loaded or written: one line naming the file and the reason, a
// non-zero exit, and neither a picture nor a preset written.
TEST(RenderCli, PresetFilesThatCannotBeUsedStopTheRun) {
    const std::string folder = dir();
    const std::string damaged = folder + "/damaged.xml", notPreset = folder + "/other.xml",
                      empty = folder + "/empty.xml", missing = folder + "/missing.xml", blocker = folder + "/blocker";
    std::ofstream(damaged) << "<preset><parameters>";
    std::ofstream(notPreset) << "<?xml version=\"1.0\"?><look><param name=\"radius\" value=\"3\"/></look>";
    std::ofstream(empty) << "<preset><meta><effect>TVFX Lumivane</effect></meta><parameters/></preset>";
    std::ofstream(blocker) << "a file where a folder would have to be";
    const std::string out = folder + "/never.png", saved = folder + "/never.xml";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--preset", missing}, "cannot load preset '" + missing + "': no such file"},
        {{"--preset", damaged}, "cannot load preset '" + damaged + "': The file is not valid preset XML."},
        {{"--preset", notPreset},
         "cannot load preset '" + notPreset + "': The file is XML but not a preset (no <preset> root)."},
        {{"--preset", empty}, "cannot load preset '" + empty + "': The preset contains no parameter values."},
        {{"--save-preset", blocker + "/look.xml"},
         "cannot write preset '" + blocker + "/look.xml': folder " + blocker + ": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"--size", "16x9", "--out", out};
        if (c.args[0] != "--save-preset") args.insert(args.end(), {"--save-preset", saved});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lumivane-render: error: " + c.message + "\n");
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(saved));
    }
    EXPECT_EQ(filesIn(folder).size(), 4u) << "only the files this test wrote";
}

// Every shipped factory preset renders from the command line, and no two look alike.
TEST(RenderCli, EveryFactoryPresetRendersItsOwnLook) {
    const std::vector<std::string> files = factoryPresetFiles();
    ASSERT_GE(files.size(), 4u);
    std::vector<Picture> looks;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string png = dir() + "/" + file.substr(0, file.size() - 4) + ".png";
        const CliRun r = run({"--preset", bundlePresets() + "/" + file, "--size", "64x36", "--out", png});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        looks.push_back(readPng(png));
        ASSERT_EQ(looks.back().w, 64);
        ASSERT_EQ(looks.back().h, 36);
    }
    for (size_t i = 0; i < looks.size(); ++i)
        for (size_t j = i + 1; j < looks.size(); ++j) {
            double difference = 0;
            for (size_t k = 0; k < looks[i].px.size(); ++k) difference += std::fabs(looks[i].px[k] - looks[j].px[k]);
            difference /= static_cast<double>(looks[i].px.size());
            EXPECT_GT(difference, 0.02) << files[i] << " and " << files[j] << " look alike";
        }
}

TEST(RenderCli, FrameRangeNumbersTheFilesAndTimesThePasses) {
    const std::string pattern = dir() + "/glow.%04d.png";
    CliRun r = run({"--size", "48x27", "--frames", "9-11", "--out", pattern, "--timing", "--png-bits", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"/glow.0009.png", "/glow.0010.png", "/glow.0011.png"}) {
        ASSERT_TRUE(exists(dir() + name)) << name;
        const Picture p = readPng(dir() + name);
        EXPECT_EQ(p.w, 48);
        EXPECT_EQ(p.h, 27);
    }
    EXPECT_FALSE(exists(dir() + "/glow.0012.png"));
    EXPECT_NE(r.out.find("frame 9: render "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 11: render "), std::string::npos) << r.out;
    // On the CPU runtime each of the glow's processes is one step of its CPU schedule.
    EXPECT_NE(r.out.find("matte_blur matte_blur.cu (all passes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("edge_blur edge_blur.cu (all passes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("glow_render glow_render.cu (all passes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("final final_processing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote 3 frames"), std::string::npos) << r.out;
    // The animated noise moves: the frames differ.
    EXPECT_FALSE(readPng(dir() + "/glow.0009.png").px == readPng(dir() + "/glow.0011.png").px);
}

// A sequence renders into output images that go round while earlier frames are written: every
// file of every output holds its own frame, the same as that frame rendered alone.
TEST(RenderCli, EachFrameOfASequenceIsThatFrameAlone) {
    const std::string exrs = dir() + "/seq.%04d.exr", pngs = dir() + "/seq.%04d.png";
    ASSERT_EQ(run({"--size", "96x54", "--frames", "1-6", "--out", exrs, "--out", pngs}).status, 0);
    for (int frame = 1; frame <= 6; ++frame) {
        SCOPED_TRACE(frame);
        const std::string alone = dir() + "/alone.exr", alonePng = dir() + "/alone.png";
        ASSERT_EQ(run({"--size", "96x54", "--time", std::to_string(frame), "--out", alone, "--out", alonePng}).status, 0);
        char name[32];
        std::snprintf(name, sizeof name, "/seq.%04d", frame);
        EXPECT_TRUE(readExr(dir() + name + ".exr").px == readExr(alone).px);
        EXPECT_TRUE(readPng(dir() + name + ".png").px == readPng(alonePng).px);
    }
}

// Every mistake is one line on stderr, a non-zero exit and no file written.
TEST(RenderCli, MistakesStopBeforeAnythingIsWritten) {
    const std::string small = dir() + "/small.png", big = dir() + "/big.png";
    Picture p;
    p.w = 8;
    p.h = 4;
    p.px.assign(8 * 4 * 4, 0.5f);
    writePng8(small, p);
    p.w = 16;
    p.px.assign(16 * 4 * 4, 0.5f);
    writePng8(big, p);
    const std::string out = dir() + "/never.exr";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string demo = "--size";
    const std::vector<Case> cases = {
        {{"--source", dir() + "/missing.png"}, "cannot read image '" + dir() + "/missing.png'"},
        {{"--source", small, "--matte", big}, "size mismatch: source is 8x4, matte is 16x4"},
        {{"--source", small, "--size", "16x9"}, "--size 16x9 differs from the source image (8x4)"},
        {{demo, "16x9", "--set", "brightness=2"}, "unknown parameter 'brightness'"},
        {{demo, "16x9", "--set", "radius=wide"}, "malformed value 'wide' for parameter 'radius'"},
        {{demo, "16x9", "--set", "radius=500"},
         "malformed value '500' for parameter 'radius': expected a value from 0 to 100"},
        {{demo, "16x9", "--set", "inner_color=1,2"}, "malformed value '1,2' for parameter 'inner_color'"},
        {{demo, "16x9", "--set", "output_mode=Sideways"}, "malformed value 'Sideways' for parameter 'output_mode'"},
        {{demo, "16x9", "--set", "use_advanced_noise=maybe"},
         "malformed value 'maybe' for parameter 'use_advanced_noise'"},
        {{demo, "16x9", "--set", "radius"}, "malformed --set 'radius': expected name=value"},
        {{demo, "16x9", "--frames", "1-3"}, "needs a frame number field such as %04d"},
        {{demo, "16x9", "--preset", dir() + "/missing.xml"}, "cannot load preset"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err.rfind("lumivane-render: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(out)) << c.message;
    }
    const CliRun wrongType = run({"--size", "16x9", "--out", dir() + "/picture.xyz"});
    EXPECT_EQ(wrongType.status, 1);
    EXPECT_NE(wrongType.err.find("unsupported image type"), std::string::npos) << wrongType.err;
    // Only the inputs this test wrote are there.
    EXPECT_EQ(filesIn(dir()).size(), 2u);
}

// Plug-ins that nobody here wrote get what the standard promises them: an 8-bit-only effect gets
// 8-bit frames (and the file gets floats back), a default given in normalised coordinates is
// placed with the frame's size.
TEST(RenderCli, ForeignPluginsGetTheirPixelDepthAndProjectSize) {
    const std::string bundle = std::string(LUMIVANE_TEST_BUNDLES) + "/conformance_fixture.ofx.bundle";
    Picture src;
    src.w = 8;
    src.h = 4;
    for (int i = 0; i < src.w * src.h; ++i) src.px.insert(src.px.end(), {0.2f, 0.3f, 1.5f, 1.0f});
    writeExr(dir() + "/in.exr", src);

    CliRun r = run({"--bundle", bundle, "--plugin", "org.lumivane.tests.invert8", "--source", dir() + "/in.exr",
                    "--out", dir() + "/inverted.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture inverted = readExr(dir() + "/inverted.exr");
    ASSERT_EQ(inverted.w, 8);
    EXPECT_EQ(inverted.at(3, 1)[0], float(255 - 51) / 255.0f);   // 0.2 is 51 in 8 bits
    EXPECT_EQ(inverted.at(3, 1)[1], float(255 - 77) / 255.0f);   // 0.3 is 76.5, rounded up
    EXPECT_EQ(inverted.at(3, 1)[2], 0.0f);
    EXPECT_EQ(inverted.at(3, 1)[3], 1.0f);

    // The box's corner is at (0.25, 0.5) and its size (0.5, 0.25) of the frame: x 2..5, y 2
    // counted upward, which is file row 1.
    r = run({"--bundle", bundle, "--plugin", "org.lumivane.tests.box", "--source", dir() + "/in.exr", "--out",
             dir() + "/box.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture box = readExr(dir() + "/box.exr");
    ASSERT_EQ(box.h, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(box.at(x, row)[0], x >= 2 && x < 6 && row == 1 ? 1.0f : 0.2f) << x << "," << row;
}

// ---- files that must not be lost, inputs that must not crash ---------------------------------------

namespace {

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A clean failure: exit status 1 (3: a frame that failed to render or be written) and one line
// on stderr that starts as every error does.
void expectOneErrorLine(const CliRun& r, const std::string& contains, int status = 1) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.err.rfind("lumivane-render: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(contains), std::string::npos) << r.err;
}

}  // namespace

// On a full disk every write fails with the system's reason, and the good file that was there
// before stays as it was: images of each kind and presets alike, and no temporary file is left.
TEST(RenderCli, AFullDiskNeverReplacesAGoodFile) {
    SmallFilesystem disk(dir() + "/disk", 512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::string png = dir() + "/disk/glow.png", exr = dir() + "/disk/glow.exr", preset = dir() + "/disk/look.xml";
    ASSERT_EQ(run({"--size", "64x36", "--out", png, "--out", exr, "--save-preset", preset}).status, 0);
    const std::string goodPng = readBytes(png), goodExr = readBytes(exr), goodPreset = readBytes(preset);
    ASSERT_GT(goodPng.size(), 100u);
    disk.fill(1024);
    for (const std::string& out : {png, exr}) {
        SCOPED_TRACE(out);
        expectOneErrorLine(run({"--size", "64x36", "--set", "radius=9", "--out", out}),
                           "cannot write image '" + out + "': No space left on device", 3);
    }
    expectOneErrorLine(run({"--size", "64x36", "--set", "radius=9", "--save-preset", preset}),
                       "cannot write preset '" + preset + "': No space left on device");
    EXPECT_EQ(readBytes(png), goodPng);
    EXPECT_EQ(readBytes(exr), goodExr);
    EXPECT_EQ(readBytes(preset), goodPreset);
    std::vector<std::string> names = filesIn(dir() + "/disk");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "glow.exr", "glow.png", "look.xml"}));
}

// Damaged and foreign files are one line each, never a crash.
TEST(RenderCli, DamagedImagesAreOneLineErrors) {
    const std::string good = dir() + "/good.png";
    Picture p;
    p.w = 16;
    p.h = 8;
    p.px.assign(16 * 8 * 4, 0.5f);
    writePng8(good, p);
    const std::string bytes = readBytes(good);
    ASSERT_GT(bytes.size(), 40u);
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::string chunkLength = bytes;
    chunkLength[33] = '\x7f';  // the length of the chunk after the header: far beyond the file
    std::string header = bytes;
    header[16] = '\x7f';  // the width in the header chunk, its checksum no longer matching
    const std::vector<Case> cases = {
        {"chunk-length.png", chunkLength},        {"header.png", header},
        {"truncated.png", bytes.substr(0, bytes.size() / 2)}, {"signature.png", bytes.substr(0, 8)},
        {"empty.png", ""},                        {"text.png", "not an image at all\n"},
        {"text.exr", "v/1\x01\x00\x00\x00 garbage"}, {"png-named.exr", bytes.substr(0, 30)},
    };
    // Under the address sanitizer: whole stacks for allocations, so that the suppression of the
    // image library's own leak on damaged PNG files (tests/lsan.supp) can see the library.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const char* leaks = std::getenv("LSAN_OPTIONS");
    const std::string previous = sanitizer ? sanitizer : "", previousLeaks = leaks ? leaks : "";
    ::setenv("ASAN_OPTIONS", (previous + (previous.empty() ? "" : ":") + "fast_unwind_on_malloc=0").c_str(), 1);
    ::setenv("LSAN_OPTIONS", (previousLeaks + (previousLeaks.empty() ? "" : ":") + "print_suppressions=0").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir() + "/" + c.name;
        writeBytes(file, c.bytes);
        const CliRun r = run({"--source", file, "--out", dir() + "/never.png"});
        expectOneErrorLine(r, "cannot read image '" + file + "': ");
        EXPECT_FALSE(exists(dir() + "/never.png"));
    }
    if (sanitizer)
        ::setenv("ASAN_OPTIONS", previous.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    if (leaks)
        ::setenv("LSAN_OPTIONS", previousLeaks.c_str(), 1);
    else
        ::unsetenv("LSAN_OPTIONS");
}

// --save-preset follows the rules of --out: the folder must exist, the path must be a regular
// file or absent, and it is checked before anything renders; nothing beside it is touched.
TEST(RenderCli, SavePresetRefusesWhatIsNotAPresetFile) {
    const std::string folder = dir();
    const std::string link = folder + "/link.xml", target = folder + "/target.txt", tmp = folder + "/look.xml.tmp";
    writeBytes(target, "the link's target");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    writeBytes(tmp, "someone else's file");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/dev/null", "cannot write preset '/dev/null': is not a regular file"},
        {link, "cannot write preset '" + link + "': is a symbolic link"},
        {folder, "cannot write preset '" + folder + "': is a folder"},
        {folder + "/missing/look.xml",
         "cannot write preset '" + folder + "/missing/look.xml': folder " + folder + "/missing: No such file or directory"},
        {"", "cannot write preset '': empty file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expectOneErrorLine(run({"--size", "16x9", "--save-preset", c.path, "--out", folder + "/never.png"}), c.message);
        EXPECT_FALSE(exists(folder + "/never.png"));  // refused before rendering
    }
    EXPECT_EQ(readBytes(target), "the link's target");
    const CliRun ok = run({"--size", "16x9", "--save-preset", folder + "/look.xml"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(readBytes(tmp), "someone else's file");
    std::vector<std::string> names = filesIn(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.xml", "look.xml", "look.xml.tmp", "target.txt"}));
}

// Sizes beyond what the renderer handles are refused before any pixel is read or rendered,
// naming the limit; frame ranges and times that cannot be rendered are usage errors.
TEST(RenderCli, HugeSizesAndImpossibleRangesAreRefused) {
    const std::string wide = dir() + "/wide.png", out = dir() + "/never.png";
    Picture p;
    p.w = 1000000;
    p.h = 1;
    p.px.assign(size_t(p.w) * 4, 0.25f);
    writePng8(wide, p);
    expectOneErrorLine(run({"--source", wide, "--out", out}),
                       "cannot read image '" + wide + "': the image is 1000000x1; at most 16384 pixels each way");
    expectOneErrorLine(run({"--matte", wide, "--out", out}), "at most 16384 pixels each way");
    const CliRun huge = run({"--size", "16384x16384", "--out", out});
    expectOneErrorLine(huge, "a 16384x16384 frame needs about ");
    EXPECT_NE(huge.err.find(" GB of memory; "), std::string::npos) << huge.err;
    EXPECT_FALSE(exists(out));

    // Usage errors: one line that points to --help, status 2, control bytes shown escaped.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--frames", "9223372036854775806-9223372036854775807"},
         "--frames 9223372036854775806-9223372036854775807: frame numbers run from -9007199254740992 to 9007199254740992"},
        {{"--time", "nan"}, "--time needs a finite number, not 'nan'"},
        {{"--time", "inf"}, "--time needs a finite number, not 'inf'"},
        {{"--time", "1e300"}, "--time 1e300: times run from -9007199254740992 to 9007199254740992"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--size", "12\x1b[2Jx9"}, "--size needs an integer, not '12\\x1b[2J'"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, "lumivane-render: " + c.line + " (see --help)\n");
        EXPECT_EQ(r.out, "");
    }
    // A value with control bytes in an error line of its own.
    const CliRun escaped = run({"--size", "16x9", "--set", "radius=\x1b[31mred", "--out", out});
    expectOneErrorLine(escaped, "malformed value '\\x1b[31mred' for parameter 'radius'");
    EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos);
}

// A missing output folder is found before the first frame renders: no other output is written.
TEST(RenderCli, OutputFoldersAreCheckedBeforeRendering) {
    const std::string ok = dir() + "/ok.%04d.png", missing = dir() + "/missing/glow.%04d.png";
    expectOneErrorLine(run({"--size", "16x9", "--frames", "1-2", "--out", ok, "--out", missing}),
                       "cannot write image '" + dir() + "/missing/glow.0001.png': folder " + dir() +
                           "/missing: No such file or directory");
    expectOneErrorLine(run({"--size", "16x9", "--out", dir()}), "unsupported image type '" + dir() + "'");
    EXPECT_TRUE(filesIn(dir()).empty());
}

// ---- formats and colour ------------------------------------------------------------------------------

namespace {

// An image file read with OpenImageIO as RGBA floats (the values as stored).
Picture readWithLibrary(const std::string& path) {
    Picture p;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return p;
    }
    p.w = in->spec().width;
    p.h = in->spec().height;
    const int n = in->spec().nchannels;
    std::vector<float> data(size_t(p.w) * p.h * n);
    EXPECT_TRUE(in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, data.data())) << in->geterror();
    for (size_t i = 0; i < size_t(p.w) * p.h; ++i)
        for (int c = 0; c < 4; ++c) p.px.push_back(c < n ? data[i * n + c] : (c == 3 ? 1.0f : data[i * n]));
    return p;
}

void writeWithLibrary(const std::string& path, const Picture& p, OIIO::TypeDesc type, const std::string& compression = "") {
    OIIO::ImageSpec spec(p.w, p.h, 4, type);
    if (!compression.empty()) spec.attribute("compression", compression);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, p.px.data()) && out->close())
        << OIIO::geterror();
}

}  // namespace

// OpenEXR files of the channel sets compositing tools write are read as the RGBA the host gets:
// grey (Y) expands to RGB, a missing alpha is 1, alpha alone is black with that alpha, extra
// channels are ignored, half values and tiled files read as stored. The box test effect passes
// every row but one through, so the output's first row is the file's first row as read.
TEST(RenderCli, OpenExrChannelSetsReadAsRgba) {
    const std::string bundle = std::string(LUMIVANE_TEST_BUNDLES) + "/conformance_fixture.ofx.bundle";
    struct Case {
        std::string name;
        std::vector<std::string> channels;
        OIIO::TypeDesc type;
        bool tiled;
        std::vector<float> values;    // one pixel, in the channels' order
        std::array<float, 4> rgba;    // what the host gets
    };
    const std::vector<Case> cases = {
        {"rgba.exr", {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT, false, {0.2f, 3.5f, -1.0f, 0.5f}, {0.2f, 3.5f, -1.0f, 0.5f}},
        {"rgb-half.exr", {"R", "G", "B"}, OIIO::TypeDesc::HALF, false, {0.25f, 2.0f, 0.125f}, {0.25f, 2.0f, 0.125f, 1.0f}},
        {"y.exr", {"Y"}, OIIO::TypeDesc::FLOAT, false, {0.7f}, {0.7f, 0.7f, 0.7f, 1.0f}},
        {"ya.exr", {"Y", "A"}, OIIO::TypeDesc::FLOAT, false, {0.3f, 0.6f}, {0.3f, 0.3f, 0.3f, 0.6f}},
        {"a.exr", {"A"}, OIIO::TypeDesc::FLOAT, false, {0.4f}, {0.0f, 0.0f, 0.0f, 0.4f}},
        {"rgbaz.exr", {"R", "G", "B", "A", "Z"}, OIIO::TypeDesc::FLOAT, false, {0.1f, 0.2f, 0.3f, 0.9f, 7.0f},
         {0.1f, 0.2f, 0.3f, 0.9f}},
        {"tiled.exr", {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT, true, {1.5f, 0.5f, 0.25f, 1.0f}, {1.5f, 0.5f, 0.25f, 1.0f}},
    };
    const int w = 8, h = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir() + "/" + c.name, out = dir() + "/out-" + c.name;
        OIIO::ImageSpec spec(w, h, static_cast<int>(c.channels.size()), c.type);
        spec.channelnames = c.channels;
        spec.alpha_channel = -1;
        for (size_t i = 0; i < c.channels.size(); ++i)
            if (c.channels[i] == "A") spec.alpha_channel = static_cast<int>(i);
        if (c.tiled) spec.tile_width = spec.tile_height = 2;
        std::vector<float> px;
        for (int i = 0; i < w * h; ++i) px.insert(px.end(), c.values.begin(), c.values.end());
        auto writer = OIIO::ImageOutput::create(file);
        ASSERT_TRUE(writer && writer->open(file, spec) && writer->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                    writer->close())
            << OIIO::geterror();
        const CliRun r = run({"--bundle", bundle, "--plugin", "org.lumivane.tests.box", "--source", file, "--out", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = readExr(out);
        ASSERT_EQ(p.w, w);
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(p.at(x, 0)[ch], c.rgba[static_cast<size_t>(ch)]) << x << " " << ch;
    }
}

// The general image library is a module beside the program, loaded only for formats other than
// OpenEXR: without it, OpenEXR files are still read and written, and any other file is refused
// with one line saying why (status 1, nothing written).
TEST(RenderCli, WithoutTheImageLibraryOpenExrStillWorks) {
    const std::string alone = dir() + "/lumivane-render";
    {
        std::ifstream from(LUMIVANE_RENDER_EXE, std::ios::binary);
        std::ofstream to(alone, std::ios::binary);
        to << from.rdbuf();
    }
    ASSERT_EQ(::chmod(alone.c_str(), 0755), 0);
    const std::string exr = dir() + "/plate.exr", again = dir() + "/again.exr", png = dir() + "/plate.png";
    ASSERT_EQ(runCommand("'" + alone + "' --size 32x18 --out '" + exr + "'").status, 0);
    const CliRun r = runCommand("'" + alone + "' --source '" + exr + "' --out '" + again + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readExr(again).w, 32);
    expectOneErrorLine(runCommand("'" + alone + "' --size 32x18 --out '" + png + "'"),
                       "cannot write image '" + png + "': the image library could not be loaded");
    EXPECT_FALSE(exists(png));
}

namespace {

// Mean and largest absolute difference of two pictures, colour channels only when asked.
std::pair<double, double> difference(const Picture& a, const Picture& b, bool colourOnly = false) {
    double sum = 0, most = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size() && i < b.px.size(); ++i) {
        if (colourOnly && i % 4 == 3) continue;
        const double d = std::fabs(double(a.px[i]) - double(b.px[i]));
        sum += d;
        most = std::max(most, d);
        ++n;
    }
    return {n ? sum / double(n) : 0.0, most};
}

}  // namespace

// Every format compositors use is written, read back by the library as the same picture: integer
// formats sRGB-encoded within their quantisation, OpenEXR with each compression (the lossy ones
// close), and each of them is accepted again as a source.
TEST(RenderCli, EveryFormatAndCompression) {
    const std::string reference = dir() + "/reference.exr";
    ASSERT_EQ(run({"--size", "64x36", "--out", reference}).status, 0);
    const Picture linear = readExr(reference);
    Picture encoded = linear;
    for (size_t i = 0; i < encoded.px.size(); ++i)
        encoded.px[i] = i % 4 == 3 ? std::clamp(encoded.px[i], 0.0f, 1.0f) : srgbEncode(std::clamp(encoded.px[i], 0.0f, 1.0f));
    struct Case {
        std::vector<std::string> args;
        std::string file;
        bool srgb;
        double meanError, maxError;  // the lossy ones are judged on the mean
    };
    const std::vector<Case> cases = {
        {{}, "a.tif", true, 0.0, 0.5 / 65535 + 1e-5},
        {{"--compression", "lzw"}, "b.tif", true, 0.0, 0.5 / 65535 + 1e-5},
        {{}, "a.dpx", true, 0.0, 1.0 / 1023 + 1e-5},
        {{"--png-bits", "16"}, "a.png", true, 0.0, 0.5 / 65535 + 1e-5},
        {{}, "a.jpg", true, 0.01, 0.5},
        {{"--compression", "none"}, "none.exr", false, 0.0, 0.0},
        {{"--compression", "rle"}, "rle.exr", false, 0.0, 0.0},
        {{"--compression", "zips"}, "zips.exr", false, 0.0, 0.0},
        {{"--compression", "piz"}, "piz.exr", false, 0.0, 0.0},
        {{"--compression", "pxr24"}, "pxr24.exr", false, 0.0, 2e-4},
        {{"--compression", "b44"}, "b44.exr", false, 0.0, 2e-3},
        {{"--compression", "dwaa"}, "dwaa.exr", false, 0.01, 0.5},
        {{"--compression", "dwab:90"}, "dwab.exr", false, 0.01, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = dir() + "/" + c.file;
        const CliRun r = run(concat({"--size", "64x36", "--out", file}, c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture back = readWithLibrary(file);
        ASSERT_EQ(back.w, 64);
        ASSERT_EQ(back.h, 36);
        // JPEG keeps no alpha: colour only.
        const auto [mean, most] = difference(back, c.srgb ? encoded : linear, c.file == "a.jpg");
        if (c.meanError > 0) {
            EXPECT_LE(mean, c.meanError);
        }
        EXPECT_LE(most, c.maxError);
        // The kinds the renderer could not read before are sources now.
        if (c.file == "none.exr" || c.file == "rle.exr" || c.file == "zips.exr" || c.file == "piz.exr") continue;
        const CliRun again = run({"--source", file, "--matte", reference, "--out", dir() + "/again.exr"});
        EXPECT_EQ(again.status, 0) << again.err;
    }
    expectOneErrorLine(run({"--size", "16x9", "--out", dir() + "/x.exr", "--compression", "lzma"}),
                       "unknown openexr compression 'lzma'");
    expectOneErrorLine(run({"--size", "16x9", "--out", dir() + "/x.png", "--compression", "zip"}),
                       "--compression applies to OpenEXR and TIFF output, not to png");
}

// A glow on an sRGB-encoded 16-bit PNG is the glow on the same picture in linear OpenEXR; taken
// as linear (--colorspace linear) it is another picture.
TEST(RenderCli, IntegerFilesAreLinearisedOnInput) {
    Picture plate;
    plate.w = 48;
    plate.h = 27;
    for (int y = 0; y < plate.h; ++y)
        for (int x = 0; x < plate.w; ++x)
            for (float v : {x / 60.0f, y / 40.0f, 0.3f, 1.0f}) plate.px.push_back(v);
    Picture encoded = plate;
    for (size_t i = 0; i < encoded.px.size(); ++i)
        if (i % 4 != 3) encoded.px[i] = srgbEncode(encoded.px[i]);
    const std::string exr = dir() + "/plate.exr", png = dir() + "/plate.png";
    writeExr(exr, plate);
    writeWithLibrary(png, encoded, OIIO::TypeDesc::UINT16);
    // The file holds what the encoding gives: its decoding is the plate.
    const Picture stored = readWithLibrary(png);
    for (size_t i = 0; i < stored.px.size(); ++i)
        ASSERT_NEAR(i % 4 == 3 ? stored.px[i] : srgbDecode(stored.px[i]), plate.px[i], 1e-4) << i;

    const std::vector<std::string> look = {"--size", "48x27", "--set", "use_advanced_noise=false"};
    ASSERT_EQ(run(concat({"--source", exr, "--out", dir() + "/from-exr.exr"}, look)).status, 0);
    ASSERT_EQ(run(concat({"--source", png, "--out", dir() + "/from-png.exr"}, look)).status, 0);
    ASSERT_EQ(run(concat({"--source", png, "--colorspace", "linear", "--out", dir() + "/as-linear.exr"}, look)).status, 0);
    const Picture fromExr = readExr(dir() + "/from-exr.exr");
    EXPECT_LE(difference(readExr(dir() + "/from-png.exr"), fromExr).second, 2e-4);
    EXPECT_GE(difference(readExr(dir() + "/as-linear.exr"), fromExr).first, 0.02);
}

// ---- sequences, mattes and presets by name -----------------------------------------------------------

// Numbered inputs: each frame reads its own files (%04d and ####); the result of a frame equals
// rendering that frame's files alone. An output that would replace an input is refused.
TEST(RenderCli, NumberedInputsGiveEachFrameItsOwnFiles) {
    for (int frame = 1; frame <= 3; ++frame) {
        Picture plate, matte;
        plate.w = matte.w = 32;
        plate.h = matte.h = 18;
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 32; ++x) {
                for (float v : {0.1f * frame, 0.2f, 0.3f, 1.0f}) plate.px.push_back(v);
                const float m = x >= 4 * frame && x < 4 * frame + 10 && y > 4 && y < 14 ? 1.0f : 0.0f;
                for (int c = 0; c < 4; ++c) matte.px.push_back(m);
            }
        char name[64];
        std::snprintf(name, sizeof name, "/plate.%04d.exr", frame);
        writeExr(dir() + name, plate);
        std::snprintf(name, sizeof name, "/matte.%04d.exr", frame);
        writeExr(dir() + name, matte);
    }
    const std::vector<std::string> look = {"--set", "use_advanced_noise=false", "--set", "radius=3"};
    const CliRun r = run(concat({"--source", dir() + "/plate.%04d.exr", "--matte", dir() + "/matte.####.exr", "--frames",
                                 "1-3", "--out", dir() + "/glow.####.exr"},
                                look));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Picture> frames;
    for (int frame = 1; frame <= 3; ++frame) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%04d.exr", frame);
        const std::string single = dir() + "/single" + suffix;
        ASSERT_EQ(run(concat({"--source", dir() + "/plate" + suffix, "--matte", dir() + "/matte" + suffix, "--time",
                              std::to_string(frame), "--out", single},
                             look))
                      .status,
                  0);
        frames.push_back(readExr(dir() + "/glow" + suffix));
        EXPECT_TRUE(frames.back().px == readExr(single).px) << frame;
    }
    EXPECT_FALSE(frames[0].px == frames[2].px);

    expectOneErrorLine(run({"--source", dir() + "/plate.%04d.exr", "--frames", "1-3", "--out", dir() + "/plate.####.exr"}),
                       "--out " + dir() + "/plate.####.exr would overwrite the input image '" + dir() + "/plate.0001.exr'");
    expectOneErrorLine(run({"--source", dir() + "/plate.%04d.exr", "--frames", "2-4", "--out", dir() + "/x.%04d.exr"}),
                       "cannot read image '" + dir() + "/plate.0004.exr': No such file or directory");
    EXPECT_FALSE(exists(dir() + "/x.0002.exr"));
}

// A matte is read by default from its red channel when it has any red, else from its alpha (the
// usual cut-out export keeps its shape in alpha alone), with a note; a channel given is used as is.
TEST(RenderCli, MatteChannels) {
    Picture red, cutout, grey, source;
    red.w = cutout.w = grey.w = source.w = 32;
    red.h = cutout.h = grey.h = source.h = 18;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 32; ++x) {
            const float m = x > 8 && x < 20 && y > 4 && y < 12 ? 1.0f : (x == 20 ? 0.5f : 0.0f);
            for (float v : {m, 0.0f, 0.0f, 1.0f}) red.px.push_back(v);
            for (float v : {0.0f, 0.0f, 0.0f, m}) cutout.px.push_back(v);
            for (float v : {m, m, m, 0.0f}) grey.px.push_back(v);
            for (float v : {0.2f, 0.2f, 0.2f, 1.0f}) source.px.push_back(v);
        }
    const std::string src = dir() + "/source.exr", redFile = dir() + "/red.exr", cutFile = dir() + "/cutout.exr",
                      greyFile = dir() + "/grey.exr";
    writeExr(src, source);
    writeExr(redFile, red);
    writeExr(cutFile, cutout);
    writeExr(greyFile, grey);
    const std::vector<std::string> look = {"--source", src, "--set", "use_advanced_noise=false", "--set", "radius=3"};
    ASSERT_EQ(run(concat({"--matte", redFile, "--matte-channel", "r", "--out", dir() + "/red-glow.exr"}, look)).status, 0);
    ASSERT_EQ(run(concat({"--out", dir() + "/no-glow.exr"}, look)).status, 0);
    const Picture withGlow = readExr(dir() + "/red-glow.exr"), withoutGlow = readExr(dir() + "/no-glow.exr");
    ASSERT_FALSE(withGlow.px == withoutGlow.px);

    struct Case {
        std::string matte;
        std::vector<std::string> channel;
        bool glow;
        std::string note;
    };
    const std::string alphaNote = "lumivane-render: note: the matte '" + cutFile +
                                  "' has no red: its alpha is used (--matte-channel auto)\n";
    const std::vector<Case> cases = {
        {redFile, {}, true, ""},
        {cutFile, {}, true, alphaNote},
        {cutFile, {"--matte-channel", "auto"}, true, alphaNote},
        {cutFile, {"--matte-channel", "a"}, true, ""},
        {cutFile, {"--matte-channel", "r"}, false, ""},
        {greyFile, {}, true, ""},  // any red: red, though its alpha is empty
        {greyFile, {"--matte-channel", "a"}, false, ""},
    };
    for (const Case& c : cases) {
        const std::string what = c.matte + (c.channel.empty() ? "" : " " + c.channel[1]);
        const std::string out = dir() + "/glow.exr";
        const CliRun r = run(concat(concat({"--matte", c.matte, "--out", out}, c.channel), look));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.note) << what;
        EXPECT_TRUE(readExr(out).px == (c.glow ? withGlow : withoutGlow).px) << what;
    }
    const CliRun bad = run(concat({"--matte", cutFile, "--matte-channel", "z"}, look));
    EXPECT_EQ(bad.status, 2);
}

// Presets by name from any folder: the bundle's factory presets and the user folder, the user's
// first; --list-presets lists both. Out-of-range values in a preset are clamped with a note.
TEST(RenderCli, PresetsByName) {
    const std::string user = std::string(std::getenv("HOME")) + "/.config/tolvanevfx/presets/TVFX Lumivane v2.3";
    std::string folder;
    for (const char* part : {"/.config", "/tolvanevfx", "/presets", "/TVFX Lumivane v2.3"})
        ::mkdir((folder += (folder.empty() ? std::string(std::getenv("HOME")) : "") + part).c_str(), 0755);
    std::ofstream(user + "/Mine.xml") << "<preset><meta><effect>TVFX Lumivane</effect></meta><parameters>"
                                         "<param name=\"radius\" type=\"float\" value=\"7\"/>"
                                         "<param name=\"min_samples\" type=\"int\" value=\"2000000000\"/>"
                                         "</parameters></preset>";
    const CliRun list = run({"--list-presets"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("factory presets (" + bundlePresets() + "):\n  Cold Backlight\n  Fire Edge\n"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("user presets (" + user + "):\n  Mine\n"), std::string::npos) << list.out;

    // By name (with or without ".xml") the same picture as by path.
    const std::string byPath = dir() + "/path.exr";
    ASSERT_EQ(run({"--size", "32x18", "--preset", bundlePresets() + "/Fire Edge.xml", "--out", byPath}).status, 0);
    for (const std::string name : {"Fire Edge", "Fire Edge.xml"}) {
        const CliRun r = run({"--size", "32x18", "--preset", name, "--out", dir() + "/name.exr"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readExr(dir() + "/name.exr").px == readExr(byPath).px) << name;
    }
    const CliRun mine = run({"--size", "32x18", "--preset", "Mine", "--save-preset", dir() + "/saved.xml"});
    ASSERT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(mine.err, "lumivane-render: note: Preset value for 'min_samples' (2000000000) is outside its range "
                        "32..256; clamped to 256\n");
    const std::string saved = readBytes(dir() + "/saved.xml");
    EXPECT_NE(saved.find("<param name=\"min_samples\" type=\"int\" value=\"256\" />"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<param name=\"radius\" type=\"float\" value=\"7\" />"), std::string::npos) << saved;

    expectOneErrorLine(run({"--size", "16x9", "--preset", "Nope"}), "cannot load preset 'Nope': no such file, nor a preset");
    std::ofstream(dir() + "/other.xml") << "<preset><meta><effect>Other Glow</effect></meta><parameters>"
                                           "<param name=\"radius\" type=\"float\" value=\"7\"/></parameters></preset>";
    expectOneErrorLine(run({"--size", "16x9", "--preset", dir() + "/other.xml"}),
                       "was saved from the effect 'Other Glow', not from 'TVFX Lumivane'");
}

// Plug-ins of other contexts: a transition gets its two clips by name and renders in the
// context it declares without --context; a generator renders without inputs at --size.
TEST(RenderCli, TransitionsAndGeneratorsFromTheCommandLine) {
    const std::string bundle = std::string(LUMIVANE_TEST_BUNDLES) + "/conformance_fixture.ofx.bundle";
    Picture a, b;
    a.w = b.w = 8;
    a.h = b.h = 4;
    for (int i = 0; i < 32; ++i) {
        a.px.insert(a.px.end(), {1.0f, 0.0f, 0.0f, 1.0f});
        b.px.insert(b.px.end(), {0.0f, 0.5f, 1.0f, 1.0f});
    }
    writeExr(dir() + "/a.exr", a);
    writeExr(dir() + "/b.exr", b);
    CliRun r = run({"--bundle", bundle, "--plugin", "org.lumivane.tests.crossfade", "--clip", "SourceFrom=" + dir() + "/a.exr",
                    "--clip", "SourceTo=" + dir() + "/b.exr", "--set", "Transition=0.25", "--out", dir() + "/mix.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture mix = readExr(dir() + "/mix.exr");
    ASSERT_EQ(mix.w, 8);
    ASSERT_EQ(mix.h, 4);
    const std::array<float, 4> expected = {0.75f, 0.125f, 0.25f, 1.0f};
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(mix.at(5, 2)[c], expected[size_t(c)]) << c;
    expectOneErrorLine(run({"--bundle", bundle, "--plugin", "org.lumivane.tests.crossfade", "--source", dir() + "/a.exr",
                            "--out", dir() + "/never.exr"}),
                       "the plug-in has no input clip 'Source' in the OfxImageEffectContextTransition context (its inputs: "
                       "SourceFrom, SourceTo)");

    r = run({"--bundle", bundle, "--plugin", "org.lumivane.tests.ramp", "--size", "10x5", "--set", "level=0.5", "--out",
             dir() + "/ramp.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + dir() + "/ramp.exr (10x5)\n");
    const Picture ramp = readExr(dir() + "/ramp.exr");
    ASSERT_EQ(ramp.w, 10);
    ASSERT_EQ(ramp.h, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            EXPECT_FLOAT_EQ(ramp.at(x, y)[0], x / 10.0f);
            EXPECT_FLOAT_EQ(ramp.at(x, y)[1], (4 - y) / 5.0f);  // rows counted upward in the plug-in
            EXPECT_FLOAT_EQ(ramp.at(x, y)[2], 0.5f);
        }
    EXPECT_FALSE(exists(dir() + "/never.exr"));
}

// An OpenEXR file whose data window is only part of its display window is handed to the plug-in
// at those bounds inside the frame (rows counted upward from the frame's bottom); the frame is
// the display window. The invert fixture paints what lies outside its input transparent black.
TEST(RenderCli, ExrDataWindowsBecomeImageBounds) {
    const std::string box = dir() + "/box.exr";
    {
        OIIO::ImageSpec spec(3, 2, 4, OIIO::TypeDesc::FLOAT);
        spec.x = 2;  // columns 2..4, rows 1..2 from the top of an 8x4 frame
        spec.y = 1;
        spec.full_x = spec.full_y = 0;
        spec.full_width = 8;
        spec.full_height = 4;
        std::vector<float> px;
        for (int i = 0; i < 6; ++i) px.insert(px.end(), {0.25f, 0.5f, 0.75f, 1.0f});
        auto out = OIIO::ImageOutput::create(box);
        ASSERT_TRUE(out && out->open(box, spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) && out->close());
    }
    const CliRun r = run({"--bundle", std::string(LUMIVANE_TEST_BUNDLES) + "/conformance_fixture.ofx.bundle", "--plugin",
                          "org.lumivane.tests.invert8f", "--source", box, "--out", dir() + "/inverted.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + dir() + "/inverted.exr (8x4)\n");
    const Picture inverted = readExr(dir() + "/inverted.exr");
    ASSERT_EQ(inverted.w, 8);
    ASSERT_EQ(inverted.h, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(inverted.at(x, y)[0], inside ? 0.75f : 0.0f) << x << "," << y;
            EXPECT_EQ(inverted.at(x, y)[3], inside ? 1.0f : 0.0f) << x << "," << y;
        }
}

// --overlays draws the effect's overlay over the frame; --drag moves handles first, as a pen in
// a viewer would. On 480 x 270 the slider of the overlay test effect stands at x = 456 with its
// track from y = 27 to 243 and its cyan handle (12 x 6 pixels each way) at the level's height.
TEST(RenderCli, OverlayPictureShowsHandlesWhereDragsLeaveThem) {
    const std::string bundle = std::string(LUMIVANE_TEST_BUNDLES) + "/overlay_kinds.ofx.bundle";
    const std::vector<std::string> common = {"--bundle", bundle, "--size", "480x270", "--set", "Blend=0"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    };
    CliRun r = with({"--out", dir() + "/plain.exr", "--overlays", dir() + "/handles.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture plain = readExr(dir() + "/plain.exr");
    const Picture handles = readExr(dir() + "/handles.exr");
    ASSERT_EQ(handles.w, 480);
    ASSERT_EQ(handles.h, 270);
    auto at = [](const Picture& p, int x, int y) { return p.at(x, p.h - 1 - y); };  // y counted upward
    auto isCyan = [&](const Picture& p, int x, int y) {
        const float* v = at(p, x, y);
        return v[0] == 0.0f && v[1] == 1.0f && v[2] == 1.0f && v[3] == 1.0f;
    };
    EXPECT_TRUE(isCyan(handles, 466, 135));  // level 0.5
    EXPECT_FALSE(isCyan(plain, 466, 135));
    for (int x = 0; x < 480; ++x)  // the top rows hold no handle: the frame shows through
        for (int c = 0; c < 4; ++c) ASSERT_EQ(at(handles, x, 266)[c], at(plain, x, 266)[c]) << x;

    // Dragging the slider's track to a quarter of its height moves the handle there.
    r = with({"--drag", "456,200,456,81", "--overlays", dir() + "/dragged.exr"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture dragged = readExr(dir() + "/dragged.exr");
    EXPECT_TRUE(isCyan(dragged, 466, 81));
    EXPECT_FALSE(isCyan(dragged, 466, 135));

    // Errors: one line each, nothing written.
    r = with({"--drag", "300,260,50,50", "--overlays", dir() + "/missed.exr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumivane-render: error: --drag: no overlay handle at 300,260\n");
    r = run({"--size", "48x27", "--overlays", dir() + "/product.exr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumivane-render: error: the plug-in has no on-screen overlay (--overlays, --drag)\n");
    EXPECT_EQ(with({"--drag", "1,2,3", "--overlays", dir() + "/bad.exr"}).status, 2);
    EXPECT_FALSE(exists(dir() + "/missed.exr"));
    EXPECT_FALSE(exists(dir() + "/product.exr"));
}

// On a terminal the progress bar moves within each frame as the plug-in reports its passes, as
// well as from frame to frame. (Run under script(1), which gives the renderer a terminal.)
TEST(RenderCli, ProgressOnATerminalWithinFrames) {
    if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to give the renderer a terminal";
    const std::string pattern = dir() + "/p.%04d.png";
    const std::string command = std::string(LUMIVANE_RENDER_EXE) + " --size 64x36 --frames 1-2 --out " + pattern;
    FILE* p = ::popen(("/usr/bin/script -qec '" + command + "' /dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << text;
    EXPECT_NE(text.find("] 0/2 frames (frame "), std::string::npos) << text;
    EXPECT_NE(text.find("] 1/2 frames (frame "), std::string::npos) << text;
    EXPECT_NE(text.find("] 2/2 frames"), std::string::npos) << text;
    EXPECT_TRUE(exists(dir() + "/p.0002.png"));
}

// A matte EXR whose data window holds only the subject's box (the usual export of a cut-out)
// gives the glow of the whole matte: outside the box the matte is empty.
TEST(RenderCli, AMatteCutToItsBoxGivesTheWholeMattesGlow) {
    const int W = 32, H = 18;
    glowref::Image source(W, H), matte(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            source.at(x, y) = {x / 64.0, y / 36.0, 0.5, 1.0};
            const double m = x >= 6 && x < 16 && y >= 4 && y < 12 ? 1.0 : 0.0;  // memory rows, bottom first
            matte.at(x, y) = {m, m, m, m};
        }
    // The box with one empty pixel around it, in file coordinates (top row first): columns 5..16,
    // rows H-13 .. H-4.
    const int bx = 5, bw = 12, by = H - 13, bh = 10;
    const std::string src = dir() + "/source.exr", box = dir() + "/box.exr", out = dir() + "/out.exr";
    writeExr(src, fromReference(source));
    {
        OIIO::ImageSpec spec(bw, bh, 4, OIIO::TypeDesc::FLOAT);
        spec.x = bx;
        spec.y = by;
        spec.full_x = spec.full_y = 0;
        spec.full_width = W;
        spec.full_height = H;
        std::vector<float> px;
        for (int fy = by; fy < by + bh; ++fy)
            for (int fx = bx; fx < bx + bw; ++fx)
                for (int c = 0; c < 4; ++c) px.push_back(float(matte.at(fx, H - 1 - fy)[c]));
        auto o = OIIO::ImageOutput::create(box);
        ASSERT_TRUE(o && o->open(box, spec) && o->write_image(OIIO::TypeDesc::FLOAT, px.data()) && o->close());
    }
    CliRun r = run(concat({"--source", src, "--matte", box, "--out", out, "--set", "output_mode=Glow Only / Alpha"},
                          kPlainSets));
    ASSERT_EQ(r.status, 0) << r.err;

    expectPlainGlowOnly(source, matte, out);
}

// A sequence whose files cannot be written stops with the first frame's error (frames render
// while earlier ones are written) and leaves no file behind, not even a temporary one.
TEST(RenderCli, AFailedWriteInASequenceStopsTheRun) {
    SmallFilesystem disk(dir() + "/disk", 512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    disk.fill(1024);
    const std::string pattern = dir() + "/disk/glow.%04d.exr";
    CliRun r = run({"--size", "64x36", "--frames", "1-5", "--out", pattern});
    EXPECT_EQ(r.status, 3) << "a failed frame";
    r.status = 1;  // the rest as every one-line error
    expectOneErrorLine(r, "cannot write image '" + dir() + "/disk/glow.0001.exr': No space left on device");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesIn(dir() + "/disk"), std::vector<std::string>{"filler"});
}

// --half writes OpenEXR half floats: every value is the 32-bit output's value rounded to the
// nearest half (ties to even), computed here from the half format's definition.
TEST(RenderCli, HalfFloatExrIsTheFloatPictureRoundedToHalf) {
    auto toHalf = [](float v) {
        if (v == 0.0f || !std::isfinite(v)) return v;
        int e = 0;
        std::frexp(v, &e);
        // 11 significant bits for normal halves (from 2^-14), a fixed step of 2^-24 below.
        const int step = std::max(e - 11, -24);
        return static_cast<float>(std::ldexp(std::nearbyint(std::ldexp(static_cast<double>(v), -step)), step));
    };
    const std::string full = dir() + "/full.exr", half = dir() + "/half.exr";
    ASSERT_EQ(run({"--size", "96x54", "--out", full}).status, 0);
    ASSERT_EQ(run({"--size", "96x54", "--half", "--out", half}).status, 0);
    auto in = OIIO::ImageInput::open(half);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().format, OIIO::TypeDesc::HALF);
    in->close();
    const Picture a = readExr(full), b = readExr(half);
    ASSERT_EQ(a.px.size(), b.px.size());
    size_t changed = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        ASSERT_EQ(b.px[i], toHalf(a.px[i])) << "value " << i << " of " << a.px[i];
        changed += b.px[i] != a.px[i];
    }
    EXPECT_GT(changed, 0u) << "the picture has values a half cannot hold";
    expectOneErrorLine(run({"--size", "96x54", "--half", "--out", dir() + "/half.png"}),
                       "--half writes OpenEXR only; '" + dir() + "/half.png' is not an .exr file");
}

// ---- a newcomer's first hour ----------------------------------------------------------------------

// One --time renders that frame: a frame field in an output name takes its number (a loop over
// times leaves one file per frame); a fractional time cannot name a frame and is refused.
TEST(RenderCli, OneTimeNumbersItsOutputFiles) {
    struct Case {
        std::string time, pattern, written;
    };
    const std::vector<Case> cases = {
        {"12", "anim.%04d.png", "anim.0012.png"},
        {"12", "anim.####.exr", "anim.0012.exr"},
        {"7", "anim.%d.png", "anim.7.png"},
        {"-3", "anim.%04d.png", "anim.-003.png"},
        {"5", "plain.png", "plain.png"},
    };
    for (const Case& c : cases) {
        const CliRun r = run({"--size", "8x4", "--time", c.time, "--out", dir() + "/" + c.pattern});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "wrote " + dir() + "/" + c.written + " (8x4)\n");
        EXPECT_EQ(filesIn(dir()), std::vector<std::string>{c.written}) << c.pattern;
        removeTree(dir());
    }
    const CliRun overlays = run({"--bundle", std::string(LUMIVANE_TEST_BUNDLES) + "/overlay_kinds.ofx.bundle", "--size",
                                 "48x27", "--time", "3", "--overlays", dir() + "/handles.##.png"});
    ASSERT_EQ(overlays.status, 0) << overlays.err;
    EXPECT_EQ(filesIn(dir()), std::vector<std::string>{"handles.03.png"});
    removeTree(dir());

    for (const std::string option : {"--out", "--overlays"}) {
        const std::string pattern = dir() + "/anim.%04d.png";
        expectOneErrorLine(run({"--size", "8x4", "--time", "2.5", option, pattern}),
                           option + " " + pattern + " numbers its frames: give --frames or a whole --time");
        EXPECT_TRUE(filesIn(dir()).empty());
    }
}

// A file that ends before its image data does is refused in every format, whether or not the
// format's reader notices (DPX, IFF, uncompressed TIFF and JPEG readers fill the rest): one line,
// status 1, nothing written.
TEST(RenderCli, ImagesCutShortAreRefused) {
    struct Case {
        std::string file;
        std::vector<std::string> write;
    };
    const std::vector<Case> cases = {
        {"plate.exr", {}},  {"plate.none.exr", {"--compression", "none"}},
        {"plate.dpx", {}},  {"plate.png", {}},
        {"plate16.png", {"--png-bits", "16"}},
        {"plate.tif", {}},  {"plate.none.tif", {"--compression", "none"}},
        {"plate.jpg", {}},  {"plate.iff", {}},
        {"plate.tga", {}},  {"plate.bmp", {}},
    };
    for (const Case& c : cases) {
        const std::string full = dir() + "/" + c.file, out = dir() + "/out.exr";
        ASSERT_EQ(run(concat({"--size", "48x27", "--out", full}, c.write)).status, 0) << c.file;
        ASSERT_EQ(run({"--source", full, "--out", out}).status, 0) << c.file;
        std::remove(out.c_str());
        const std::string bytes = readBytes(full);
        for (const size_t keep : {bytes.size() / 2, bytes.size() * 8 / 10}) {
            const std::string cut = dir() + "/cut-" + c.file;
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, keep);
            // OpenImageIO's PNG reader leaves a block behind when libpng unwinds past it; under
            // the leak checker the full allocation stack is needed to match its suppression.
            expectOneErrorLine(runCommand("ASAN_OPTIONS=fast_unwind_on_malloc=0 '" + std::string(LUMIVANE_RENDER_EXE) +
                                          "' --source '" + cut + "' --out '" + out + "'"),
                               "cannot read image '" + cut + "': ");
            EXPECT_FALSE(exists(out)) << c.file << " cut to " << keep;
        }
    }
}

// A DPX header that names more user data than the file holds (gigabytes, in a damaged one) is
// refused before the library's reader allocates it: one line, status 1, nothing written.
TEST(RenderCli, ADpxHeaderNamingMoreDataThanItsFileIsRefused) {
    const std::string good = dir() + "/plate.dpx", bad = dir() + "/damaged.dpx", out = dir() + "/out.exr";
    ASSERT_EQ(run({"--size", "48x27", "--out", good}).status, 0);
    std::string bytes = readBytes(good);
    ASSERT_GT(bytes.size(), 36u);
    const bool big = bytes.compare(0, 4, "SDPX") == 0;
    ASSERT_TRUE(big || bytes.compare(0, 4, "XPDS") == 0);
    const unsigned char huge[4] = {0xB7, 0xB7, 0xB7, 0xB7};  // user data size, 3 GB
    bytes.replace(32, 4, reinterpret_cast<const char*>(huge), 4);
    std::ofstream(bad, std::ios::binary) << bytes;
    expectOneErrorLine(run({"--source", bad, "--out", out}),
                       "cannot read image '" + bad + "': the DPX header names more data than the file holds");
    EXPECT_FALSE(exists(out));
}

// Error lines show bytes from outside that are not printable UTF-8 as \xNN; a name in UTF-8
// stays as it is.
TEST(RenderCli, ErrorLinesEscapeBytesFromOutside) {
    const std::string latin1 = dir() + "/plate\xff\xfe.png", utf8 = dir() + "/plat\xc3\xa9.png";
    expectOneErrorLine(run({"--source", latin1, "--out", dir() + "/o.png"}),
                       "cannot read image '" + dir() + "/plate\\xff\\xfe.png'");
    expectOneErrorLine(run({"--source", utf8, "--out", dir() + "/o.png"}), "cannot read image '" + utf8 + "'");
    const CliRun c1 = run({"--source", dir() + "/x\xc2\x9b" "31m.png", "--out", dir() + "/o.png"});
    expectOneErrorLine(c1, "/x\\xc2\\x9b31m.png");
}

// The "/ Alpha" modes hold the light the glow adds, premultiplied by its coverage: added onto
// the source they give the finished picture of the matching full-frame mode, and no colour
// channel exceeds the alpha (where the glow is not brighter than 1).
TEST(RenderCli, AlphaModesHoldTheAddedGlow) {
    const int W = 40, H = 24;
    Picture source, matte;
    source.w = matte.w = W;
    source.h = matte.h = H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float m = std::clamp(1.0f - std::hypot(x - 20.0f, y - 12.0f) / 6.0f, 0.0f, 1.0f);
            for (float v : {0.3f + 0.01f * float(x), 0.2f, 0.1f + 0.02f * float(y), 1.0f}) source.px.push_back(v);
            for (int c = 0; c < 4; ++c) matte.px.push_back(m);
        }
    const std::string src = dir() + "/source.exr", mat = dir() + "/matte.exr";
    writeExr(src, source);
    writeExr(mat, matte);
    int renders = 0;
    auto render = [&](const std::string& mode) {
        const std::string out = dir() + "/out" + std::to_string(renders++) + ".exr";
        const CliRun r = run({"--source", src, "--matte", mat, "--out", out, "--set", "output_mode=" + mode, "--set",
                              "radius=6", "--set", "use_advanced_noise=false"});
        EXPECT_EQ(r.status, 0) << r.err;
        return readExr(out);
    };
    struct Pair {
        std::string element, comp;
    };
    for (const Pair& p : {Pair{"Glow Only / Alpha", "No FG Punchout / Solid Alpha"},
                          Pair{"Glow with Punchout / Alpha", "Full Frame Comp / Solid Alpha"}}) {
        const Picture element = render(p.element), comp = render(p.comp);
        ASSERT_EQ(element.px.size(), source.px.size());
        ASSERT_EQ(comp.px.size(), source.px.size());
        float glowSeen = 0.0f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float *e = element.at(x, y), *c = comp.at(x, y), *s = source.at(x, y);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(s[k] + e[k], c[k], 2e-6f * (1.0f + c[k])) << p.element << " at " << x << "," << y;
                    if (e[3] < 1.0f) {
                        EXPECT_LE(e[k], e[3] + 1e-6f) << p.element << " at " << x << "," << y;
                    }
                    glowSeen = std::max(glowSeen, e[k]);
                }
            }
        EXPECT_GT(glowSeen, 0.05f) << p.element;
    }
}

// An audio control of an effect whose analysis tool is not installed (this test's HOME has
// none) is unknown: the error says how to install the tool.
TEST(RenderCli, AudioControlsWithoutTheToolNameTheInstallCommand) {
    expectOneErrorLine(run({"--bundle", std::string(LUMIVANE_TEST_BUNDLES) + "/audio_routes.ofx.bundle", "--size",
                            "8x8", "--set", "audio_file=song.wav", "--out", dir() + "/audio.exr"}),
                       "unknown parameter 'audio_file' (the audio controls appear once the analysis tool is "
                       "installed: cmake --install build --component tolvane_audio_user)");
    EXPECT_TRUE(filesIn(dir()).empty());
}

// A frame the plug-in cannot render (a kernel this runtime does not have, memory the runtime
// refuses) is one error line with the plug-in's reason, the status of a failed render (3, worth a
// retry on a farm), and no file; a definition whose parameters miss its kernels' slots cannot be
// loaded at all (status 1).
TEST(RenderCli, AFrameThePlugInCannotRenderWritesNothing) {
    const std::string bundles = LUMIVANE_TEST_BUNDLES;
    struct Case {
        std::string environment;
        std::string bundle;
        std::string reason;
        int status;
    };
    const Case cases[] = {
        {"", bundles + "/kernel_gpu_only.ofx.bundle",
         "kOfxStatFailed; The kernel 'fxtest_gpu_only.cu' of effect 'Kernel GPU Only' is not available on the CPU "
         "runtime",
         3},
        {"LUMIVANE_DEVICE_MEMORY_LIMIT=200000 ", LUMIVANE_BUNDLE, "kOfxStatErrMemory; Could not allocate ", 3},
        {"", bundles + "/contract_swapped.ofx.bundle",
         "Effect 'Swapped Glow', kernel 'matte_blur': parameter 'radius' must be float slot 0, but the definition "
         "gives it float slot 1",
         1},
    };
    for (const Case& c : cases) {
        const std::string out = dir() + "/out.exr";
        const CliRun r = runCommand(c.environment + "'" + LUMIVANE_RENDER_EXE + "' --bundle '" + c.bundle +
                                    "' --size 64x64 --out '" + out + "'");
        EXPECT_EQ(r.status, c.status) << c.bundle << r.err;
        EXPECT_EQ(r.err.rfind("lumivane-render: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(out)) << c.bundle;
    }
}
