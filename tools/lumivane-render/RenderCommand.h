#pragma once
// The render mode of lumivane-render: the job the options describe (RenderJob.h) run through the
// test host: source and matte images (or the built-in demo scene), parameter values from a preset
// file and from --set, one frame or a frame range rendered by the plug-in, the results written
// in the formats the output names choose.
#include <iosfwd>

#include "Options.h"

namespace lumivane_render {

int runRender(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace lumivane_render
