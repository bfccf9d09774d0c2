// The built VST3 module driven through our command-line host, as a host
// application would: factory classes, description, layouts, rendering the
// demo instrument in real time and offline, two instances in one process, and
// instances created and destroyed at once.
#include "HostRunner.h"
#include "TestHome.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace
{
class HostIntegrationTest : public ::testing::Test
{
protected:
    void installDemo() { ASSERT_TRUE(home.installDemo()); }

    // Runs the host; returns its output, lines split into "key: value".
    std::string runHost(const juce::StringArray& arguments, int& exitCode)
    {
        std::string output;
        uint32_t code = 0;
        exitCode = HostRunner::run(PARNAVEL_VST3_BUNDLE, arguments, output, code) ? static_cast<int>(code) : -1;
        return output;
    }

    std::map<std::string, std::string> run(const juce::StringArray& arguments)
    {
        int exitCode = 0;
        const std::string output = runHost(arguments, exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        return HostRunner::values(output);
    }

    static double number(const std::map<std::string, std::string>& values, const std::string& key)
    {
        EXPECT_EQ(values.count(key), 1u) << key;
        return HostRunner::number(values, key);
    }

    TestHome home;
};
}

TEST_F(HostIntegrationTest, FactoryOffersTheComponentAndControllerWithOurCodes)
{
    auto values = run({ "--classes" });
    EXPECT_EQ(values["factory vendor"], "Tovrin DSP");
    EXPECT_EQ(values["classes"], "2");
    int exitCode = 0;
    const juce::String output(runHost({ "--classes" }, exitCode));
    // The class ids end in the manufacturer code "RQ__" and the plug-in code "P7Z1".
    EXPECT_TRUE(output.contains("class: ABCDEF019182FAEB52515F5F50375A31 | Audio Module Class | Tovrin Hestrivan"));
    EXPECT_TRUE(output.contains("class: ABCDEF011234ABCD52515F5F50375A31 | Component Controller Class | Tovrin Hestrivan"));
    EXPECT_TRUE(output.contains("entry point: GetPluginFactory"));
    EXPECT_TRUE(output.contains("entry point: ModuleEntry"));
    EXPECT_TRUE(output.contains("entry point: ModuleExit"));
}

TEST_F(HostIntegrationTest, DescribesAnInstrumentWithSixteenStereoOutputBuses)
{
    auto values = run({ "--info" });
    EXPECT_EQ(values["name"], "Tovrin Hestrivan");
    EXPECT_EQ(values["vendor"], "Tovrin DSP");
    EXPECT_EQ(values["version"], "2.10.0");
    EXPECT_EQ(values["category"], "Instrument");
    EXPECT_EQ(values["instrument"], "yes");
    EXPECT_EQ(values["inputs"], "0");
    EXPECT_EQ(values["outputs"], "32");
    EXPECT_EQ(values["accepts midi"], "yes");
    EXPECT_EQ(values["produces midi"], "no");
    EXPECT_EQ(values["tail seconds"], "0");
    EXPECT_EQ(values["input buses"], "0");
    ASSERT_EQ(values["output buses"], "16");
    EXPECT_EQ(values["output bus 0"], "Main (2 channels, enabled, enabled by default)");
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(values["output bus " + std::to_string(i)],
                  "Aux " + std::to_string(i) + " (2 channels, enabled, enabled by default)");
    EXPECT_EQ(values["programs"], "0");  // no instruments in this home
}

TEST_F(HostIntegrationTest, RefusesAMonoMainAndAcceptsAnyAuxiliaryLayout)
{
    auto values = run({ "--layouts" });
    EXPECT_EQ(values["layout main stereo, aux stereo"], "accepted");
    EXPECT_EQ(values["layout main mono, aux stereo"], "refused");
    EXPECT_EQ(values["layout main mono, aux disabled"], "refused");
    EXPECT_EQ(values["layout main stereo, aux mono"], "accepted");
    EXPECT_EQ(values["layout main stereo, aux disabled"], "accepted");
}

TEST_F(HostIntegrationTest, RendersTheDemoOnTheMainPairOnlyInRealTimeAndOffline)
{
    installDemo();
    for (const bool offline : { false, true })
    {
        const std::string wave = home.path() + (offline ? "/offline.wav" : "/realtime.wav");
        juce::StringArray arguments { "--info", "--render", wave.c_str(), "--all-pairs", "--settle", "30000",
                                      "--rate", "48000", "--block", "300" };
        if (offline)
            arguments.add("--offline");
        auto values = run(arguments);
        EXPECT_EQ(values["programs"], "2");
        EXPECT_EQ(values["program 0"], "Parnavel Demo (embedded)");
        EXPECT_EQ(values["offline"], offline ? "yes" : "no");
        EXPECT_GT(number(values, "peak pair 0"), 0.01);
        for (int k = 1; k < 16; ++k)
            EXPECT_EQ(number(values, "peak pair " + std::to_string(k)), 0.0) << k;

        // The file holds all 32 channels at the chosen rate, as printed.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader(
            format.createReaderFor(new juce::FileInputStream(juce::File(wave)), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, 32u);
        EXPECT_EQ(reader->sampleRate, 48000.0);
        EXPECT_EQ(static_cast<double>(reader->lengthInSamples), number(values, "rendered frames"));
        juce::AudioBuffer<float> data(32, static_cast<int>(reader->lengthInSamples));
        ASSERT_TRUE(reader->read(&data, 0, data.getNumSamples(), 0, true, true));
        EXPECT_GT(data.getMagnitude(0, 0, data.getNumSamples()), 0.01f);
        EXPECT_EQ(data.getMagnitude(6, 0, data.getNumSamples()), 0.0f);
    }
}

TEST_F(HostIntegrationTest, AnOfflineRenderStartedAtOncePlaysTheWholePhrase)
{
    // Exported right after the project opened: the first instrument is still
    // loading when the first block comes. Offline there is no deadline, so
    // the render waits for the load and plays the phrase as a render started
    // once the load had settled does, sample for sample.
    installDemo();
    std::map<std::string, std::string> renders[2];
    for (const int settle : { 0, 30000 })
        renders[settle == 0 ? 0 : 1] = run({ "--render", (home.path() + "/offline.wav").c_str(), "--offline",
                                             "--settle", std::to_string(settle).c_str() });
    EXPECT_GT(number(renders[0], "peak pair 0"), 0.5);
    EXPECT_EQ(renders[0]["checksum"], renders[1]["checksum"]);
    EXPECT_EQ(renders[0]["audible until frame"], renders[1]["audible until frame"]);
}

TEST_F(HostIntegrationTest, TwoInstancesInOneProcessBothPlay)
{
    installDemo();
    auto values = run({ "--render", (home.path() + "/two.wav").c_str(), "--instances", "2", "--settle", "30000",
                        "--seconds", "2" });
    EXPECT_GT(number(values, "instance 0 peak pair 0"), 0.01);
    EXPECT_GT(number(values, "instance 1 peak pair 0"), 0.01);
    EXPECT_EQ(number(values, "instance 1 peak pair 1"), 0.0);
}

TEST_F(HostIntegrationTest, CreatedAndDestroyedAtOnceManyTimesWhileLoading)
{
    installDemo();
    auto values = run({ "--create-destroy", "20", "--info" });
    EXPECT_EQ(values["create-destroy cycles"], "20");
    // A guard against a hang, not a speed figure: every cycle queues a load
    // that the destruction must drop or cancel.
    EXPECT_LT(number(values, "create-destroy slowest ms"), 10000.0);
    EXPECT_EQ(values["programs"], "2");
}

// What the benchmarks read before they believe a --bench time: the
// instrument the plug-in had loaded as the timing began, and the main pair's
// peak in the first and the last block of the timed renders. An instrument
// that does not load gives no figure at all, nor does an offline render of
// it: the host says so and exits with an error. A render meant to be silent
// (no notes) stays a result.
TEST_F(HostIntegrationTest, BenchSaysWhatItsTimedRenderPlayedAndNoFigureComesOfAnInstrumentThatDidNotLoad)
{
    installDemo();
    auto values = run({ "--offline", "--bench", "2", "--seconds", "1", "--settle", "10000" });
    const juce::File loaded { juce::String(values["bench loaded instrument"]) };
    EXPECT_TRUE(loaded.existsAsFile()) << values["bench loaded instrument"];
    EXPECT_EQ(loaded.getParentDirectory().getFullPathName().toStdString(), home.path() + "/instruments");
    // The phrase starts at once and a note still sounds after a second.
    EXPECT_GT(number(values, "bench first block peak"), 0.0);
    EXPECT_GT(number(values, "bench last block peak"), 0.0);
    EXPECT_GT(number(values, "bench plugin cpu seconds"), 0.0);

    // A MIDI file without notes: a silent render, and a result.
    const std::string quiet = home.path() + "/quiet.mid";
    {
        juce::MidiMessageSequence track;
        track.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 0.0);
        juce::MidiFile file;
        file.setTicksPerQuarterNote(960);
        file.addTrack(track);
        juce::FileOutputStream out { juce::File(juce::String(quiet)) };
        ASSERT_TRUE(out.openedOk() && file.writeTo(out));
    }
    const std::string silent = home.path() + "/silent.wav";
    values = run({ "--render", silent.c_str(), "--offline", "--midi", quiet.c_str(), "--seconds", "1" });
    EXPECT_EQ(number(values, "peak pair 0"), 0.0);
    EXPECT_TRUE(std::filesystem::exists(silent));

    // Only a cut instrument in the folder: its load fails.
    const std::string folder = home.path() + "/broken";
    std::filesystem::create_directories(folder);
    {
        juce::FileOutputStream out { juce::File(juce::String(folder + "/Broken.vrx")) };
        ASSERT_TRUE(out.openedOk());
        out.writeText("VRX not an instrument", false, false, nullptr);
    }
    ASSERT_TRUE(TestHome::useInstrumentFolder(folder));
    const std::string wave = home.path() + "/broken.wav";
    const juce::StringArray failing[] = {
        { "--offline", "--bench", "3", "--seconds", "1", "--settle", "2000" },
        { "--bench", "1", "--seconds", "1", "--settle", "2000" },
        { "--render", wave.c_str(), "--offline", "--settle", "2000" },
        { "--render", wave.c_str(), "--offline", "--settle", "0" },
        { "--render", wave.c_str(), "--settle", "2000" },
    };
    for (const auto& arguments : failing)
    {
        int exitCode = 0;
        const std::string output = runHost(arguments, exitCode);
        const auto failed = HostRunner::values(output);
        const std::string shown = arguments.joinIntoString(" ").toStdString() + "\n" + output;
        EXPECT_NE(exitCode, 0) << shown;
        EXPECT_NE(output.find("error: "), std::string::npos) << shown;
        for (const char* figure : { "bench plugin cpu seconds", "bench plugin realtime factor", "bench first block peak",
                                    "peak pair 0", "peak dBFS", "checksum" })
            EXPECT_EQ(failed.count(figure), 0u) << figure << "\n" << shown;
        EXPECT_FALSE(std::filesystem::exists(wave)) << shown;
    }
}
