// The compute runtime is chosen per process, and LUMIVANE_RUNTIME forces it: the product bundle
// run by lumivane-render in a process of its own per case, so that each makes its own choice.
// On a machine without a usable GPU, forcing CUDA must fail the render cleanly (a failed status,
// the runtime's error in the log, no crash): the probe is what keeps such machines rendering.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "gpu/Runtime.h"

namespace {

using CliRun = CommandRun;

CliRun renderWith(const std::string& runtime, const std::string& args) {
    return runCommand("LUMIVANE_RUNTIME=" + runtime + " " + std::string(LUMIVANE_RENDER_EXE) + " " + args);
}

// True when this machine's probe picks CUDA: forcing it would then render.
bool usableGpuHere() {
    const lumivane::gpu::RuntimeChoice& choice = lumivane::gpu::runtimeChoice();
    return !choice.forced && choice.runtime == lumivane::gpu::Runtime::Cuda;
}

TEST(RuntimeChoice, DescribeDeclaresCudaOnlyOnTheCudaRuntime) {
    const bool built = lumivane::gpu::cudaRuntimeBuilt();
    struct Case {
        const char* runtime;
        bool cuda;
    };
    // "cuda" in a build without the CUDA side stays on the CPU runtime.
    for (const Case& c : {Case{"cpu", false}, Case{"cuda", built}, Case{"CUDA", built}}) {
        SCOPED_TRACE(c.runtime);
        const CliRun r = renderWith(c.runtime, "--describe");
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string flag = c.cuda ? "\"true\"" : "\"false\"";
        EXPECT_NE(r.out.find("\"cudaRender\": " + flag), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"cudaStream\": " + flag), std::string::npos);
    }
}

TEST(RuntimeChoice, ForcedCudaWithoutAUsableGpuFailsCleanly) {
    if (!lumivane::gpu::cudaRuntimeBuilt()) GTEST_SKIP() << "built without the CUDA side";
    if (usableGpuHere()) GTEST_SKIP() << "this machine has a usable GPU: forcing CUDA renders";
    const std::string out = testScratchDir() + "/forced.png";

    const CliRun cpu = renderWith("cpu", "--size 64x36 --out '" + out + "'");
    ASSERT_TRUE(cpu.exited);
    EXPECT_EQ(cpu.status, 0) << cpu.err;
    EXPECT_TRUE(std::ifstream(out).good());
    std::remove(out.c_str());

    const CliRun cuda = renderWith("cuda", "--size 64x36 --out '" + out + "'");
    ASSERT_TRUE(cuda.exited) << "lumivane-render crashed";
    EXPECT_EQ(cuda.status, 3) << cuda.err;  // a failed frame: another machine may render it
    EXPECT_NE(cuda.err.find("render failed"), std::string::npos) << cuda.err;
    EXPECT_FALSE(std::ifstream(out).good());
    // The reason names the runtime's own text ("CUDA driver version is insufficient ...", or
    // "no CUDA-capable device ..." where a driver is installed), from the first failed call.
    EXPECT_NE(cuda.err.find("CUDA"), std::string::npos) << cuda.err;
}

}  // namespace
