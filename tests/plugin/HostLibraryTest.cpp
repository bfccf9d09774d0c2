// The instrument library of the built module, driven through our host: a
// first start finds the instruments in the default folder next to the module
// (inside a copy of the bundle), offers them as programs, loads the program
// picked and stores the folder list in a settings file under the home folder.
#include "HostRunner.h"
#include "InstrumentWriter.h"
#include "library/PluginSettings.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace
{
// Silent when it has no zones; otherwise a steady tone over every key.
bool writeInstrument(const std::string& path, const std::string& name, bool sounds)
{
    InstrumentWriter::Instrument instrument;
    instrument.name = name;
    InstrumentWriter::Group group;
    group.name = "G";
    if (sounds)
    {
        InstrumentWriter::Sample sample;
        sample.data.assign(22050, 0.5f);
        instrument.samples["s.wav"] = sample;
        group.zones.push_back({ "s.wav", InstrumentWriter::zoneSettings(60, 0, 127, 1, 127, 22050) });
    }
    instrument.groups.push_back(group);
    return InstrumentWriter::write(path, instrument, true);
}
}

TEST(HostLibraryTest, DefaultFolderProgramsAndPickingTheSecond)
{
    TestHome home;

    // A copy of the bundle, with instruments in the folder next to the module.
    const std::filesystem::path original(PARNAVEL_VST3_BUNDLE);
    const std::filesystem::path bundle = std::filesystem::path(home.path()) / original.filename();
    std::filesystem::copy(original, bundle, std::filesystem::copy_options::recursive);
    const auto module = (bundle / "Contents" / "x86_64-linux" / original.stem()).string() + ".so";
    ASSERT_TRUE(std::filesystem::exists(module)) << module;
    const auto folder = PluginSettings::defaultInstrumentFolder(module.c_str()).toStdString();
    EXPECT_EQ(folder, (bundle / "Contents" / "x86_64-linux" / original.stem()).string() + ".instruments");
    ASSERT_TRUE(writeInstrument(folder + "/1 Quiet.vrx", "Quiet", false));
    ASSERT_TRUE(writeInstrument(folder + "/sub/2 Tone.VRX", "Tone", true));
    EXPECT_FALSE(PluginSettings::settingsFile().exists());

    std::string output;
    const std::string state = home.path() + "/state.bin";
    auto values = HostRunner::runForValues(bundle.string().c_str(),
                          { "--info", "--program", "1", "--render", (home.path() + "/out.wav").c_str(),
                            "--settle", "30000", "--seconds", "1", "--save-state", state.c_str() },
                          output);
    EXPECT_EQ(values["exit code"], "0") << output;
    EXPECT_EQ(values["programs"], "2") << output;
    EXPECT_EQ(values["program 0"], "Quiet");
    EXPECT_EQ(values["program 1"], "Tone");
    EXPECT_EQ(values["picked program"], "1");
    // The first instrument has no zones: sound means the second was loaded.
    EXPECT_GT(std::atof(values["peak pair 0"].c_str()), 0.01) << output;

    // The host's saved state: "VC2!", a size, then XML whose IComponent
    // element holds the plug-in's own state, base64-encoded.
    juce::MemoryBlock saved;
    ASSERT_TRUE(juce::File(state).loadFileAsData(saved));
    ASSERT_GT(saved.getSize(), 8u);
    const auto xml = juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(saved.getData()) + 8,
                                                           static_cast<int>(saved.getSize() - 8)));
    ASSERT_NE(xml, nullptr);
    const auto* component = xml->getChildByName("IComponent");
    ASSERT_NE(component, nullptr);
    juce::MemoryBlock chunk;
    ASSERT_TRUE(chunk.fromBase64Encoding(component->getAllSubText().trim()));
    // The saved state names the second file.
    ASSERT_GT(chunk.getSize(), 1u);
    EXPECT_TRUE(juce::String::fromUTF8(static_cast<const char*>(chunk.getData()),
                                           static_cast<int>(chunk.getSize())).contains("/sub/2 Tone.VRX"));

    // The first start stored the folder it found instruments in.
    ASSERT_TRUE(PluginSettings::settingsFile().existsAsFile());
    auto settings = PluginSettings::open();
    EXPECT_EQ(settings->getValue(PluginSettings::folderListKey("Tovrin DSP", "Tovrin Hestrivan")),
              juce::String(folder));
}
