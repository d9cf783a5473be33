#include "kernels/ProcessSchedule.h"

#include "kernels/cpu/CpuSchedule.h"

namespace lumivane::kernels {

bool runCpuFinalSchedule(const FinalRun& run) { return cpu::runFinalSchedule(run); }

}  // namespace lumivane::kernels
