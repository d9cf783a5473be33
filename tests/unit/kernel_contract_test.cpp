// The check of a definition against the parameter tables of the kernels it names.
#include <gtest/gtest.h>

#include <string>

#include "DefinitionTestUtil.h"
#include "definition/XMLEffectDefinition.h"
#include "host/KernelContractCheck.h"
#include "plugin/EmbeddedDefinition.h"

namespace {

std::string param(const std::string& name, const std::string& type) {
    return "<parameter name=\"" + name + "\" type=\"" + type + "\"/>";
}

std::string floats(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += param("f" + std::to_string(i), "float");
    return out;
}

const char* const kEdgeBlur =
    "<pipeline><process name=\"blur\"><cuda file=\"edge_blur.cu\" executions=\"2\"/>"
    "<metal file=\"edge_blur.metal\"/></process></pipeline>";

}  // namespace

TEST(KernelContract, TheProductKeepsEveryContract) {
    deftest::LogCapture log;
    XMLEffectDefinition definition;
    ASSERT_TRUE(definition.parseFromEmbeddedXML(EMBEDDED_XML)) << log.take();
    EXPECT_EQ(checkKernelContracts(definition), "");
}

// The edge blur reads "edge_blur" as float slot 6.
TEST(KernelContract, EachBrokenContractIsNamedWithBothSlots) {
    const std::string prefix = "Effect 'Test FX', kernel 'edge_blur': parameter 'edge_blur' must be float slot 6, ";
    struct Case {
        std::string parameters;
        std::string pipeline;
        std::string expected;
    };
    const Case cases[] = {
        {floats(6) + param("edge_blur", "float"), kEdgeBlur, ""},
        {floats(6) + param("edge_blur", "double") + param("extra", "float") + param("mode", "int"), kEdgeBlur, ""},
        {param("edge_blur", "float") + floats(6), kEdgeBlur, prefix + "but the definition gives it float slot 0"},
        {floats(6) + param("edge_blur", "int"), kEdgeBlur, prefix + "but the definition gives it int slot 0"},
        {floats(6) + param("edge_blur", "string"), kEdgeBlur,
         prefix + "but the definition gives it a type kernels do not receive"},
        {floats(7), kEdgeBlur, prefix + "but the definition has no such parameter"},
        {floats(64) + param("edge_blur", "float"), kEdgeBlur,
         prefix + "but the definition gives it no float slot (the array is full)"},
        {floats(7), "<pipeline><process name=\"glow\"><cuda file=\"bloom.cu\"/></process></pipeline>",
         "Effect 'Test FX': process 'glow' runs the kernel 'bloom.cu', which this plug-in does not have"},
        // Kernels of other platforms are not run here and not checked.
        {floats(2), "<pipeline><process name=\"p\"><opencl file=\"bloom.cl\"/></process></pipeline>", ""},
    };
    for (const Case& c : cases) {
        deftest::LogCapture log;
        XMLEffectDefinition definition;
        ASSERT_TRUE(definition.parseFromEmbeddedXML(
            deftest::effectDoc("<parameters>" + c.parameters + "</parameters>", c.pipeline).c_str()))
            << log.take();
        EXPECT_EQ(checkKernelContracts(definition), c.expected) << c.parameters << c.pipeline;
    }
}
