#pragma once
// The CPU schedule of the glow's three processes. On the CPU runtime a process of the product's
// effect (matte preparation, edge blur, glow) can run all its passes here instead of pixel by
// pixel through the kernel launcher: one-channel planes read directly where a pass reads texel
// centres, blur weights once per pass, maxima as running maxima, the noise hashed once per lattice
// point, the glow's samples once per frame with exact bilinear footprints, vectors across x with
// the widest instruction set the processor offers, on the runtime's worker threads.
//
// The result is the picture the per-pixel kernel functions compute: the same operations in the
// same order for every pixel, bit for bit on frames up to kExactExtent pixels in each direction.
// Beyond that the texture unit's rounding of far-off coordinates can land a tap between two texels
// where the schedule reads the texel the tap is centred on.
#include <cstddef>
#include <string>
#include <vector>

#include "kernels/ProcessSchedule.h"

namespace lumivane::kernels::cpu {

// Widest or tallest frame on which every tap the schedule reads as a texel is one for the
// texture unit too.
constexpr int kExactExtent = 12288;

struct StepTime {
    std::string step;
    double milliseconds = 0.0;
};

// The schedules of the glow's three processes (registered with their kernels): each runs the
// process and writes its result to `run.output`, or declines: not the CPU runtime; several
// kernels in the process; execution counts other than the effect's; an input texture of another
// size than the frame (other than a one-texel default whose value every blend keeps) or other
// settings; output rows narrower than the frame (the pass loop then runs and writes the whole
// result). Memory for the planes that cannot be had fails the run. `steps`, when given,
// receives the time of every step.
ScheduleResult matteBlurSchedule(const ProcessRun& run, std::vector<StepTime>* steps);
ScheduleResult edgeBlurSchedule(const ProcessRun& run, std::vector<StepTime>* steps);
ScheduleResult glowRenderSchedule(const ProcessRun& run, std::vector<StepTime>* steps);

// Runs the process with the schedule its (single) kernel registered; false when it has none, it
// declined or it failed.
bool runProcessSchedule(const ProcessRun& run, std::vector<StepTime>* steps = nullptr);

// Runs the final processing pass in place on `run.output` as final_processing_pixel does, pixel
// for pixel; false when it does not apply: not the CPU runtime, the audio monitor or the status
// banner shown (they run through the kernel), rows narrower than the frame.
bool runFinalSchedule(const FinalRun& run);

enum class InstructionSet { Baseline, Avx2, Avx512 };

// The widest set this processor offers, limited by the environment variable LUMIVANE_CPU_ISA
// ("baseline", "avx2" or "avx512") when it is set.
InstructionSet availableInstructionSet();
// The set the schedule runs with: the available one unless limited further (tests, benchmarks).
InstructionSet activeInstructionSet();
void limitInstructionSet(InstructionSet set);
const char* instructionSetName(InstructionSet set);

}  // namespace lumivane::kernels::cpu
