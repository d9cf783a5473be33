// lumivane-render: runs an OpenFX bundle through the test host from the command line.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "ImageIO.h"
#include "Options.h"
#include "RenderCommand.h"

int main(int argc, char** argv) {
    using namespace lumivane_render;
    Options options;
    try {
        options = Options::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "lumivane-render: " << printable(e.what()) << " (see --help)\n";
        return kExitUsage;
    }
    try {
        switch (options.mode) {
        case Options::Mode::Help: std::cout << usageText(); return 0;
        case Options::Mode::Version: return runVersion(options, std::cout, std::cerr);
        case Options::Mode::ListPresets: return runListPresets(options, std::cout, std::cerr);
        case Options::Mode::Info: return runInfo(options, std::cout, std::cerr);
        case Options::Mode::Describe: return runDescribe(options, std::cout, std::cerr);
        case Options::Mode::Render: return runRender(options, std::cout, std::cerr);
        }
    } catch (const std::exception& e) {
        std::cerr << "lumivane-render: error: " << printable(e.what()) << "\n";
        return kExitError;
    }
    return kExitError;
}
