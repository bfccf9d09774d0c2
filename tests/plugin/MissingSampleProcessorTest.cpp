// Missing samples during a processor's background load: found where they
// moved, the folder question asked once for samples in one picked folder, at
// most three questions per load, and a processor closed while its question is
// open.
#include "InstrumentWriter.h"
#include "model/MGroup.h"
#include "MessageLoop.h"
#include "library/MissingSampleSearch.h"
#include "ProcessorFixture.h"
#include <chrono>
#include <filesystem>

namespace
{
class MissingSampleProcessorTest : public ProcessorFixture
{
protected:
    // An instrument in the home folder whose zones play "s/<name>" on keys
    // 60, 61, ...; every WAVE file is written beside it. Returns its path.
    juce::String writeInstrument(const std::vector<std::string>& names, const std::string& fileName = "Missing.vrx")
    {
        InstrumentWriter::Instrument instrument;
        instrument.name = "Missing";
        InstrumentWriter::Group group;
        group.name = "G";
        int key = 60;
        for (const auto& name : names)
        {
            InstrumentWriter::Sample sample;
            sample.data.assign(64, 0.25f);
            instrument.samples["s/" + name] = sample;
            group.zones.push_back({ "s/" + name, InstrumentWriter::zoneSettings(key, key, key, 1, 127, 64) });
            ++key;
        }
        instrument.groups.push_back(group);
        const std::string path = instrumentFolder() + "/" + fileName;
        EXPECT_TRUE(InstrumentWriter::write(path, instrument, false));
        return juce::String::fromUTF8(path.c_str());
    }

    std::string instrumentFolder() const { return home.path() + "/inst"; }

    // Moves a sample written beside the instrument; "" deletes it.
    void move(const std::string& name, const std::string& to)
    {
        const std::string from = instrumentFolder() + "/s/" + name;
        if (to.empty())
        {
            ASSERT_TRUE(std::filesystem::remove(from));
            return;
        }
        std::filesystem::create_directories(std::filesystem::path(to).parent_path());
        std::filesystem::rename(from, to);
    }

    // A processor whose folder question is answered by the test.
    std::unique_ptr<CZOL> makeProcessor()
    {
        auto processor = std::make_unique<CZOL>();
        processor->getMissingSampleSearch().setFolderChooser(
            [this](const juce::String& title, const juce::File&, MissingSampleSearch::FolderAnswer answer)
            {
                titles.add(title);
                if (answers.empty())
                    pending = std::move(answer);
                else
                    answer(answers.front());
            });
        return processor;
    }

    bool loadAndWait(CZOL& processor, const juce::String& path)
    {
        processor.loadInstrument(-1, path, {}, false);
        return MessageLoop::runUntil([&] { return processor.waitForLoads(0); }, 10000);
    }

    static int zoneCount(CZOL& processor)
    {
        return processor.engine.getNumGroups() == 1 ? processor.engine.getGroup(0)->getNumZones() : -1;
    }

    TempFolder elsewhere; // outside the home folder, which is searched too
    std::vector<std::optional<juce::String>> answers;
    MissingSampleSearch::FolderAnswer pending;
    juce::StringArray titles;
};
}

TEST_F(MissingSampleProcessorTest, MovedSamplesAreFoundAndOnePickServesTheNext)
{
    const auto path = writeInstrument({ "a.wav", "b.wav", "c.wav" });
    move("a.wav", instrumentFolder() + "/s/older/a.wav");            // below its folder: no question
    move("b.wav", elsewhere.path() + "/picked/b.wav");               // asked for
    move("c.wav", elsewhere.path() + "/picked/deeper/c.wav");        // found where b was picked
    const juce::String picked = juce::String::fromUTF8((elsewhere.path() + "/picked").c_str());
    answers.push_back(picked);

    auto processor = makeProcessor();
    ASSERT_TRUE(loadAndWait(*processor, path));
    EXPECT_TRUE(processor->hasLoadSucceeded());
    EXPECT_EQ(zoneCount(*processor), 3);
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0], "Locate Sample Folder for b.wav");
    EXPECT_EQ(processor->getSettings()->getValue("missing folder"), picked);
}

TEST_F(MissingSampleProcessorTest, ThreeFailedQuestionsThenTheRestAreSkippedWithoutAsking)
{
    const auto path = writeInstrument({ "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" });
    for (const char* name : { "1.wav", "2.wav", "3.wav", "4.wav" })
        move(name, "");
    answers.push_back(std::nullopt);

    auto processor = makeProcessor();
    ASSERT_TRUE(loadAndWait(*processor, path));
    EXPECT_TRUE(processor->hasLoadSucceeded());
    EXPECT_EQ(zoneCount(*processor), 1);
    EXPECT_EQ(titles.size(), 3);
    EXPECT_FALSE(processor->getSettings()->containsKey("missing folder"));

    // The count starts again with the next load.
    const auto second = writeInstrument({ "x.wav", "y.wav" }, "Second.vrx");
    move("x.wav", "");
    ASSERT_TRUE(loadAndWait(*processor, second));
    EXPECT_EQ(titles.size(), 4);
    EXPECT_EQ(zoneCount(*processor), 1);
}

TEST_F(MissingSampleProcessorTest, DestroyedWhileTheQuestionIsOpen)
{
    const auto path = writeInstrument({ "a.wav", "b.wav" });
    move("a.wav", "");
    move("b.wav", elsewhere.path() + "/b.wav");

    auto processor = makeProcessor();
    processor->loadInstrument(-1, path, {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return pending != nullptr; }));

    // A guard against a hang, not a speed figure.
    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The user answers after the plug-in has gone: nothing happens.
    pending(juce::String::fromUTF8(elsewhere.path().c_str()));
    MessageLoop::drain();
    EXPECT_EQ(titles.size(), 1);
}

TEST_F(MissingSampleProcessorTest, AnOfflineRenderWaitsOnceForAQuestionNobodyAnswersAndEachNewRequestAgain)
{
    // A bounce while the folder question stays open (nobody at the screen):
    // the blocks wait for the load once, at most the limit, then render what
    // the engine holds; the question stays, and once answered the load
    // completes as usual. A new request gets a wait of its own.
    const int limitMs = 2000;
    const auto path = writeInstrument({ "a.wav", "b.wav" });
    move("b.wav", elsewhere.path() + "/picked/b.wav");
    auto processor = makeProcessor();
    processor->setOfflineLoadWaitMs(limitMs);
    processor->setNonRealtime(true);
    processor->prepareToPlay(44100.0, 256);
    processor->loadInstrument(-1, path, {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return pending != nullptr; }));

    // The blocks of a host's render thread (this thread is the message
    // thread, which nobody else may wait for).
    const auto renderOffline = [&processor](int blocks, int key) {
        float heard = 0.0f;
        std::thread([&] {
            for (int block = 0; block < blocks; ++block)
            {
                juce::AudioBuffer<float> buffer(CZOL::pairChannels, 256);
                buffer.clear();
                juce::MidiBuffer midi;
                if (block == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)), 0);
                processor->processBlock(buffer, midi);
                heard = juce::jmax(heard, buffer.getMagnitude(0, 0, 256));
            }
        }).join();
        return heard;
    };
    const auto secondsOf = [](const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    // Forty blocks: the first waits out the limit, the others go on at once.
    const double first = secondsOf([&] { EXPECT_EQ(renderOffline(40, 61), 0.0f); });
    EXPECT_GE(first, limitMs / 1000.0 * 0.9);
    EXPECT_EQ(processor->getOfflineWaitsRunOut(), 1);
    EXPECT_TRUE(processor->isLoading());

    // Answered late: the load completes and the sample found plays.
    pending(juce::String::fromUTF8((elsewhere.path() + "/picked").c_str()));
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0); }, 10000));
    EXPECT_TRUE(processor->hasLoadSucceeded());
    EXPECT_EQ(zoneCount(*processor), 2);
    EXPECT_GT(renderOffline(4, 61), 0.01f);

    // Another instrument, another open question: its request waits anew.
    const auto other = writeInstrument({ "c.wav" }, "Other.vrx");
    move("c.wav", "");
    pending = nullptr;
    processor->loadInstrument(-1, other, {}, false);
    ASSERT_TRUE(MessageLoop::runUntil([this] { return pending != nullptr; }));
    EXPECT_GE(secondsOf([&] { renderOffline(2, 60); }), limitMs / 1000.0 * 0.9);
    EXPECT_EQ(processor->getOfflineWaitsRunOut(), 2);
    pending(std::nullopt);
    ASSERT_TRUE(MessageLoop::runUntil([&] { return processor->waitForLoads(0); }, 10000));
}
