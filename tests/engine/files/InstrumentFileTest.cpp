// The instrument file reader: round trips through the test writer, the
// header reader, sample path resolution, missing samples, progress and cancel.
#include "control/EngineControl.h"
#include "BinaryFile.h"
#include "files/InstrumentFileReader.h"
#include "InstrumentWriter.h"
#include "files/MEmbeddedSoundFile.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "files/MSoundFile.h"
#include "model/MZone.h"
#include "TempFolder.h"
#include "WaveWriter.h"
#include <gtest/gtest.h>
#include <cstring>
#include <future>

namespace
{
using Writer = InstrumentWriter;

// Values that are multiples of 1/32768, so that 16-bit and float storage
// both give them back exactly.
Writer::Sample makeSample(int64_t frames, int32_t channels, int32_t rate, int seed)
{
    // Frames are stored interleaved, channel by channel. The modulo keeps the numerator in
    // -2000..2000, so every value stays within about ±0.061; for example frame 0, channel 0, seed
    // 1 gives (17 % 4001) - 2000 = -1983, stored as -1983/32768.
    Writer::Sample s;
    s.sampleRate = rate;
    s.channels = channels;
    for (int64_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            s.data.push_back(static_cast<float>((i * 37 + c * 1001 + seed * 17) % 4001 - 2000) / 32768.0f);
    return s;
}

// The byte wraps modulo 256, so seed 7 gives 7, 10, 13 and so on. The pattern is never all zero,
// so a byte comparison of whole settings notices any reserved byte the reader drops, moves or
// clears.
void fillReserved(uint8_t* bytes, size_t size, uint8_t seed)
{
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 3);
}

// Gain, attack and exclusive group all follow the seed, so zones built with different seeds differ
// in several fields as well as in key range.
Writer::Zone makeZone(const std::string& name, int32_t keyLow, int32_t keyHigh, int64_t frames, uint8_t seed)
{
    Writer::Zone z;
    z.sampleName = name;
    z.settings = Writer::zoneSettings(60, keyLow, keyHigh, 0, 127, frames);
    z.settings.gain = -1.5f * seed;
    z.settings.pan = 0.25f;
    z.settings.attack = 5.0f + seed;
    z.settings.fineTune = 12.0f;
    z.settings.exclusiveGroup = seed;
    fillReserved(z.settings.reserved100, sizeof(z.settings.reserved100), seed);
    return z;
}

// Records every callback so tests can assert afterwards on the order of progress calls, on which
// missing paths were asked about, and on how often settings changed.
class CountingDelegate : public VRXDelegate
{
public:
    bool loadProgress(float fraction, const std::string& groupName, const std::string& sampleName) override
    {
        fractions.push_back(fraction);
        groupNames.push_back(groupName);
        sampleNames.push_back(sampleName);
        // Returns true, meaning go on, until the call count reaches cancelAtCall. With 6, calls 1
        // to 5 return true and the sixth returns false. The default of -1 never cancels.
        return cancelAtCall < 0 || static_cast<int>(fractions.size()) < cancelAtCall;
    }
    void activeGroupsChanged() override { ++activeChanges; }
    void locateMissingSample(const std::string& path, char* result) override
    {
        questions.push_back(path);
        // The async task runs on another thread while this callback is still blocked inside the
        // load. get() waits for its answer, so the check sees the engine in the middle of a load.
        if (checkLockFree)
        {
            // The load lets the engine's owner lock go meanwhile (other
            // threads find the engine loading and leave it alone).
            auto other = std::async(std::launch::async, [this] {
                return !engine->getControl().isOwnerLocked() && engine->isLoading();
            });
            lockWasFree = other.get();
        }
        // fillWholeBuffer fills all missingSamplePathSize bytes with no terminating zero inside
        // the buffer. Otherwise question n receives answers[n-1] when one exists, and is left
        // untouched when none does. strncpy copies at most size - 1 bytes, so it never writes the
        // last byte.
        if (fillWholeBuffer)
            std::memset(result, 'a', missingSamplePathSize);
        else if (questions.size() <= answers.size())
            std::strncpy(result, answers[questions.size() - 1].c_str(), missingSamplePathSize - 1);
    }
    void settingsChanged() override { ++settingsChanges; }

    std::vector<float> fractions;
    std::vector<std::string> groupNames;
    std::vector<std::string> sampleNames;
    std::vector<std::string> questions;
    std::vector<std::string> answers;
    int cancelAtCall = -1;  // loadProgress returns false on this call (1-based)
    int activeChanges = 0;
    int settingsChanges = 0;
    bool fillWholeBuffer = false;
    bool checkLockFree = false;
    bool lockWasFree = false;
    // Read only when checkLockFree is set.
    MInstrument* engine = nullptr;
};

// A load replaces these four runtime fields with their stored counterparts. With baseInstrument,
// polyphony 99 becomes the stored 6, streamBufferFrames 12345 becomes 4096, and diskStreaming 1
// becomes 0.
InstrumentSettings expectedAfterLoad(InstrumentSettings s)
{
    s.streamBufferFrames = s.storedStreamBufferFrames;
    s.store16Bit = s.storedStore16Bit;
    s.diskStreaming = s.storedDiskStreaming;
    s.polyphony = s.storedPolyphony;
    return s;
}

// Each runtime field differs from its stored twin, so a reader that copies the wrong one fails the
// byte comparison. The strings include an empty middle entry to show empty strings keep their
// place. The colour has its top bit set, so readHeader's int32 result for it is negative.
Writer::Instrument baseInstrument()
{
    Writer::Instrument in;
    in.name = "Piano";
    in.author = "Someone";
    in.notes = "Notes text";
    in.image = {0x89, 'P', 'N', 'G', 1, 2, 3};
    in.skin = "<player width=\"10\" height=\"10\"/>";
    in.strings = {"first", "", "third"};
    in.settings.colour = 0x80112233u;
    in.settings.gain = -3.5f;
    in.settings.playMode = 1;
    in.settings.filterType = 1;
    in.settings.filterCutoff = 0.25f;
    in.settings.fixedVelocity = 90;
    in.settings.polyphony = 99;
    in.settings.storedPolyphony = 6;
    in.settings.streamBufferFrames = 12345;
    in.settings.storedStreamBufferFrames = 4096;
    in.settings.diskStreaming = 1;
    in.settings.storedDiskStreaming = 0;
    fillReserved(in.settings.reserved88, sizeof(in.settings.reserved88), 7);
    fillReserved(in.settings.reserved192, sizeof(in.settings.reserved192), 9);
    return in;
}

// The active value is passed through unchanged. Tests use 0 and 1, and 2 in one group that must
// not activate.
Writer::Group makeGroup(const std::string& name, int32_t active, uint8_t seed)
{
    Writer::Group g;
    g.name = name;
    g.settings.active = active;
    // By hand only: the controller resets that end a load run the activation
    // rules, and leave such a group as the file has it.
    g.settings.activation = 5;
    g.settings.gain = -2.0f;
    g.settings.tune = 0.5f;
    g.settings.outputBus = 3;
    fillReserved(g.settings.reserved96, sizeof(g.settings.reserved96), seed);
    return g;
}

// Compares whole structs byte by byte, so reserved areas and padding must match as well as the
// named fields.
void expectSameBytes(const void* a, const void* b, size_t size)
{
    EXPECT_EQ(0, std::memcmp(a, b, size));
}

// For mono the right-channel index at + channels - 1 equals at, so both outputs are checked
// against the one stored value. For stereo they are checked against consecutive values. ASSERT
// stops at the first wrong frame instead of reporting hundreds.
void expectZoneData(const MZone& zone, const Writer::Sample& sample)
{
    ASSERT_NE(zone.getSoundFile(), nullptr);
    EXPECT_EQ(zone.getSoundFile()->getNumChannels(), sample.channels);
    EXPECT_EQ(zone.getSoundFile()->getSampleRate(), sample.sampleRate);
    EXPECT_EQ(zone.getSoundFile()->getLength(), sample.frames());
    for (int64_t i = 0; i < sample.frames(); ++i)
    {
        float left = 0, right = 0;
        zone.getFrame(i, left, right);
        const size_t at = static_cast<size_t>(i * sample.channels);
        ASSERT_EQ(left, sample.data[at]) << "frame " << i;
        ASSERT_EQ(right, sample.data[at + static_cast<size_t>(sample.channels - 1)]) << "frame " << i;
    }
}

// Settings are compared against what a load should produce rather than what was written. The voice
// count must follow the stored polyphony, not the runtime one.
void expectInstrumentHead(const MInstrument& engine, const Writer::Instrument& in)
{
    EXPECT_EQ(engine.getName(), in.name);
    EXPECT_EQ(engine.getAuthor(), in.author);
    EXPECT_EQ(engine.getNotes(), in.notes);
    EXPECT_EQ(engine.getSkin(), in.skin);
    EXPECT_EQ(engine.getStrings(), in.strings);
    ASSERT_EQ(engine.getBackgroundImageLength(), static_cast<int32_t>(in.image.size()));
    expectSameBytes(engine.getBackgroundImage(), in.image.data(), in.image.size());
    const InstrumentSettings expected = expectedAfterLoad(in.settings);
    expectSameBytes(&engine.getSettings(), &expected, sizeof(expected));
    EXPECT_EQ(engine.getNumVoices(), in.settings.storedPolyphony);
}
} // namespace

// The sample names mix backslashes, forward slashes and a parent folder, so the reader must
// resolve each one against the instrument's folder.
TEST(InstrumentFile, NonEmbeddedRoundTripWithSubFoldersAndParentFolders)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    in.samples["samples\\c4.wav"] = makeSample(1000, 1, 44100, 1);
    in.samples["samples/sub/d4.wav"] = makeSample(600, 2, 48000, 2);
    in.samples["..\\shared\\e4.wav"] = makeSample(300, 1, 22050, 3);

    Writer::Group lower = makeGroup("Lower", 0, 11);
    lower.zones.push_back(makeZone("samples\\c4.wav", 0, 59, 1000, 1));
    // Stored positions beyond the sample are brought inside it.
    Writer::Zone clamped = makeZone("samples/sub/d4.wav", 40, 70, 600, 2);
    clamped.settings.start = 50000;
    clamped.settings.end = 100000;
    lower.zones.push_back(clamped);
    Writer::Group upper = makeGroup("Upper", 1, 22);
    upper.zones.push_back(makeZone("..\\shared\\e4.wav", 60, 127, 300, 3));
    Writer::Group manual = makeGroup("Manual", 2, 33);  // only 1 activates
    in.groups = {lower, upper, manual};

    const std::string path = temp.file("lib/piano/piano.vrx");
    ASSERT_TRUE(Writer::write(path, in, false));
    // The backslash name "..\\shared\\e4.wav" lands at lib/shared beside lib/piano, so the reader
    // has to step out of the instrument's folder to find it.
    ASSERT_TRUE(BinaryFile(temp.path() + "/lib/shared/e4.wav").isOpen());

    MInstrument engine;
    ASSERT_TRUE(engine.load(path));
    expectInstrumentHead(engine, in);

    ASSERT_EQ(engine.getNumGroups(), 3);
    for (int g = 0; g < 3; ++g)
    {
        const MGroup& group = *engine.getGroup(g);
        EXPECT_EQ(group.getName(), in.groups[g].name);
        // Group settings, including activation 5 and the stored active flags, must come back byte
        // for byte.
        GroupSettings expected = in.groups[g].settings;
        expectSameBytes(&group.getSettings(), &expected, sizeof(expected));
    }
    // Current group and active groups are separate: index 0 is current while only group 1 is
    // active.
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], engine.getGroup(1));

    const MGroup& g0 = *engine.getGroup(0);
    ASSERT_EQ(g0.getNumZones(), 2);
    expectSameBytes(&g0.getZone(0)->getSettings(), &lower.zones[0].settings, sizeof(ZoneSettings));
    expectZoneData(*g0.getZone(0), in.samples["samples\\c4.wav"]);
    const ZoneSettings& c = g0.getZone(1)->getSettings();
    // For 600 frames the end is clamped to the last frame, 599, and the start to one frame before
    // it, 598.
    EXPECT_EQ(c.end, 599);
    EXPECT_EQ(c.start, 598);
    EXPECT_LE(c.loopEnd, c.end);
    EXPECT_EQ(c.keyLow, 40);
    expectZoneData(*g0.getZone(1), in.samples["samples/sub/d4.wav"]);

    ASSERT_EQ(engine.getGroup(1)->getNumZones(), 1);
    expectSameBytes(&engine.getGroup(1)->getZone(0)->getSettings(), &upper.zones[0].settings, sizeof(ZoneSettings));
    expectZoneData(*engine.getGroup(1)->getZone(0), in.samples["..\\shared\\e4.wav"]);
    EXPECT_EQ(engine.getGroup(2)->getNumZones(), 0);
}

// Embedded samples, for both storage formats and both memory plans: a sample
// that two zones name is stored once and both zones play it.
class InstrumentFileEmbedded : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>>
{
};

// The runtime store16Bit is set opposite to the stored one, so the header check shows the stored
// format wins.
TEST_P(InstrumentFileEmbedded, SharedSampleStoredOnceAndPlayedByBothZones)
{
    const auto [store16Bit, streaming] = GetParam();
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    in.settings.storedStore16Bit = store16Bit;
    in.settings.store16Bit = 1 - store16Bit;
    in.settings.storedDiskStreaming = streaming;
    in.samples["shared"] = makeSample(1000, 1, 44100, 4);
    in.samples["other"] = makeSample(600, 2, 96000, 5);

    Writer::Group first = makeGroup("First", 1, 1);
    first.zones.push_back(makeZone("shared", 0, 59, 1000, 1));
    first.zones.push_back(makeZone("other", 60, 127, 600, 2));
    Writer::Group second = makeGroup("Second", 0, 2);
    Writer::Zone again = makeZone("shared", 70, 80, 1000, 3);
    again.settings.velocityLow = 10;
    again.settings.loopCrossfade = 0;
    second.zones.push_back(again);
    in.groups = {first, second};

    const std::string path = temp.file("embedded.vrx");
    Writer::Layout layout;
    ASSERT_TRUE(Writer::write(path, in, true, &layout));
    ASSERT_EQ(layout.blocks.size(), 2u);
    ASSERT_EQ(layout.zoneSettings.size(), 3u);
    // The second record naming "shared" carries no block.
    EXPECT_EQ(layout.zoneSettings[2], layout.groupSettings[1] + 580 + 4 + 7);
    const int32_t bytesPerSample = store16Bit != 0 ? 2 : 4;
    // The first zone record follows block 0 by 24 bytes plus the 1000 mono frames. That is 24 +
    // 2000 for 16-bit storage and 24 + 4000 for float.
    EXPECT_EQ(layout.zoneSettings[0], layout.blocks[0] + 24 + 1000 * bytesPerSample);

    MInstrument engine;
    ASSERT_TRUE(engine.load(path));
    expectInstrumentHead(engine, in);
    ASSERT_NE(engine.getEmbeddedSampleFile(), nullptr);

    ASSERT_EQ(engine.getNumGroups(), 2);
    const MZone* a = engine.getGroup(0)->getZone(0);
    const MZone* b = engine.getGroup(0)->getZone(1);
    ASSERT_EQ(engine.getGroup(1)->getNumZones(), 1);
    const MZone* c = engine.getGroup(1)->getZone(0);
    ASSERT_TRUE(a && b && c);
    expectSameBytes(&a->getSettings(), &first.zones[0].settings, sizeof(ZoneSettings));
    expectSameBytes(&b->getSettings(), &first.zones[1].settings, sizeof(ZoneSettings));
    expectSameBytes(&c->getSettings(), &again.settings, sizeof(ZoneSettings));

    const auto* fa = dynamic_cast<const MEmbeddedSoundFile*>(a->getSoundFile());
    const auto* fb = dynamic_cast<const MEmbeddedSoundFile*>(b->getSoundFile());
    const auto* fc = dynamic_cast<const MEmbeddedSoundFile*>(c->getSoundFile());
    ASSERT_TRUE(fa && fb && fc);
    // The two zones playing "shared" get separate sound file objects that point at the same block
    // offset. The sample data lives in the file once.
    EXPECT_NE(fa, fc);
    EXPECT_EQ(fa->getBlockOffset(), layout.blocks[0]);
    EXPECT_EQ(fc->getBlockOffset(), layout.blocks[0]);
    EXPECT_EQ(fb->getBlockOffset(), layout.blocks[1]);
    // Bytes per sample follow the stored format, 2 or 4, whichever storage plan the engine uses.
    EXPECT_EQ(fa->getBytesPerSample(), bytesPerSample);
    expectZoneData(*a, in.samples["shared"]);
    expectZoneData(*b, in.samples["other"]);
    expectZoneData(*c, in.samples["shared"]);

    // Only "First" is stored with active = 1, so it is the only active group.
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], engine.getGroup(0));
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);

    // The next load closes the embedded file through the engine's clear.
    ASSERT_TRUE(engine.load(path));
    // The second load of the same file must give the same shape.
    EXPECT_EQ(engine.getNumGroups(), 2);
}

// Four runs: 16-bit or float storage, each with disk streaming off or on.
INSTANTIATE_TEST_SUITE_P(Formats, InstrumentFileEmbedded,
                         ::testing::Combine(::testing::Values(1, 0), ::testing::Values(0, 1)));

// Only the exact four bytes "VRX " pass, case included, and only versions of 200 or more. A
// three-character magic, 199 and -1 are all refused.
TEST(InstrumentFile, MagicAndVersion)
{
    struct Case
    {
        std::string magic;
        int32_t version;
        bool accepted;
    };
    const Case cases[] = {
        {"VRX ", 200, true},   {"VRX ", 0x7FFFFFFF, true}, {"VRXX", 200, false}, {"XRX ", 200, false},
        {"vrx ", 200, false},  {"VRX ", 199, false},       {"VRX ", -1, false},  {"VRX", 200, false},
    };
    TempFolder temp;
    Writer::Instrument valid = baseInstrument();
    valid.name = "Previous";
    valid.groups = {makeGroup("One", 1, 1)};
    // The valid file is embedded and has one group named "One", so a refused load can be told
    // apart from both the default state and the case file.
    const std::string validPath = temp.write("valid.vrx", Writer::toBytes(valid, true).data(),
                                             Writer::toBytes(valid, true).size());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.magic + " " + std::to_string(c.version));
        // Each case uses a fresh engine that first loads the valid file, so a refusal can be
        // checked against a known earlier instrument.
        MInstrument engine;
        ASSERT_TRUE(engine.load(validPath));
        Writer::Instrument in = baseInstrument();
        in.magic = c.magic;
        in.version = c.version;
        in.groups = {makeGroup("Two", 1, 2), makeGroup("Three", 0, 3)};
        // The case file has two groups with no zones, so acceptance depends only on magic and
        // version.
        const auto bytes = Writer::toBytes(in, false);
        const std::string path = temp.write("case.vrx", bytes.data(), bytes.size());
        EXPECT_EQ(engine.load(path), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(engine.getName(), "Piano");
            EXPECT_EQ(engine.getNumGroups(), 2);
        }
        else
        {
            // The previous instrument stays.
            ASSERT_EQ(engine.getNumGroups(), 1);
            EXPECT_EQ(engine.getGroup(0)->getName(), "One");
            EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
            ASSERT_EQ(engine.getActiveGroups().size(), 1u);
            EXPECT_EQ(engine.getName(), "Previous");
        }
    }
}

// An absent path, a folder and an empty path all fail. The engine keeps its default single group
// named "Default Group".
TEST(InstrumentFile, FileThatCannotBeOpenedChangesNothing)
{
    TempFolder temp;
    MInstrument engine;
    EXPECT_FALSE(engine.load(temp.path() + "/absent.vrx"));
    EXPECT_FALSE(engine.load(temp.path()));  // a folder
    EXPECT_FALSE(engine.load(""));
    ASSERT_EQ(engine.getNumGroups(), 1);
    EXPECT_EQ(engine.getGroup(0)->getName(), "Default Group");
    EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
}

// readHeader returns the settings colour and puts the name or, when the flag is true, the author
// into text. On an absent file, a changed fourth byte or a file cut to 3 bytes it returns 0 and
// leaves text alone.
TEST(InstrumentFile, ReadHeader)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    in.version = 7;  // the header reader does not look at it
    const auto bytes = Writer::toBytes(in, true);
    const std::string path = temp.write("h.vrx", bytes.data(), bytes.size());

    std::string text = "unchanged";
    EXPECT_EQ(MInstrument::readHeader(path, text, false), static_cast<int32_t>(0x80112233u));
    EXPECT_EQ(text, "Piano");
    EXPECT_EQ(MInstrument::readHeader(path, text, true), static_cast<int32_t>(0x80112233u));
    EXPECT_EQ(text, "Someone");

    text = "unchanged";
    EXPECT_EQ(MInstrument::readHeader(temp.path() + "/absent.vrx", text, false), 0);
    EXPECT_EQ(text, "unchanged");
    std::vector<uint8_t> wrong = bytes;
    wrong[3] = 'X';
    EXPECT_EQ(MInstrument::readHeader(temp.write("w.vrx", wrong.data(), wrong.size()), text, false), 0);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(MInstrument::readHeader(temp.write("short.vrx", bytes.data(), 3), text, false), 0);
    EXPECT_EQ(text, "unchanged");
}

// Relative sample names are joined to the instrument's folder with forward slashes, whichever
// separator either path uses, and ".." removes one folder. Drive-letter, UNC and rooted names are
// returned unchanged, and ".." beyond the root stops at the root, as with "../../../../x.wav"
// giving "/x.wav".
TEST(InstrumentFile, ResolveSamplePath)
{
    struct Case
    {
        const char* instrument;
        const char* sample;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Lib\\Piano\\piano.vrx", "samples/c4.wav", "C:/Lib/Piano/samples/c4.wav"},
        {"C:\\Lib\\Piano\\piano.vrx", "samples\\c4.wav", "C:/Lib/Piano/samples/c4.wav"},
        {"C:\\Lib\\Piano\\piano.vrx", "..\\..\\Shared\\c4.wav", "C:/Shared/c4.wav"},
        {"C:\\Lib\\Piano\\piano.vrx", "D:\\x.wav", "D:\\x.wav"},
        {"C:\\Lib\\Piano\\piano.vrx", "\\\\server\\x.wav", "\\\\server\\x.wav"},
        {"C:\\Lib\\Piano\\piano.vrx", "a/../b.wav", "C:/Lib/b.wav"},
        {"/lib/piano/piano.vrx", "samples/c4.wav", "/lib/piano/samples/c4.wav"},
        {"/lib/piano/piano.vrx", "../../Shared/c4.wav", "/Shared/c4.wav"},
        {"/lib/piano/piano.vrx", "a/../b.wav", "/lib/b.wav"},
        {"/lib/piano/piano.vrx", "/abs/x.wav", "/abs/x.wav"},
        {"/lib/piano/piano.vrx", "../../../../x.wav", "/x.wav"},
        {"/lib/piano/piano.vrx", "", ""},
        {"./piano.vrx", "samples\\c4.wav", "samples\\c4.wav"},
        {"piano.vrx", "c4.wav", "piano.vrx/c4.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstrumentFileReader::resolveSamplePath(c.instrument, c.sample), c.expected)
            << c.instrument << " + " << c.sample;
}

TEST(InstrumentFile, ReadStringStopsAtLimitAndAtTheEnd)
{
    TempFolder temp;
    // Layout: "abc" plus its zero at offsets 0 to 3, "0123456789" plus its zero at 4 to 14, and
    // "tail" at 15 to 18 with no zero after it.
    const std::string bytes = std::string("abc") + '\0' + "0123456789" + '\0' + "tail";
    const std::string path = temp.write("s.bin", bytes.data(), bytes.size());
    BinaryFile file(path);
    std::string value = "old";
    ASSERT_TRUE(InstrumentFileReader::readString(file, 1024, value));
    EXPECT_EQ(value, "abc");
    EXPECT_EQ(file.tell(), 4);
    // Limit 5: reads limit + 1 bytes and keeps the first five.
    ASSERT_TRUE(InstrumentFileReader::readString(file, 5, value));
    EXPECT_EQ(value, "01234");
    // The six bytes read were offsets 4 to 9, "012345". The '5' is consumed but dropped, so the
    // next string starts at '6' and ends after its zero at offset 15.
    EXPECT_EQ(file.tell(), 10);
    ASSERT_TRUE(InstrumentFileReader::readString(file, 1024, value));
    EXPECT_EQ(value, "6789");
    EXPECT_EQ(file.tell(), 15);
    // "tail" ends with the file: no value.
    value = "old";
    EXPECT_FALSE(InstrumentFileReader::readString(file, 1024, value));
    EXPECT_EQ(value, "old");
}

// All eight zones share one sample, so progress reflects zone count only.
TEST(InstrumentFile, ProgressForTwoGroupsOfFourZones)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    in.samples["s"] = makeSample(50, 1, 44100, 1);
    for (int g = 0; g < 2; ++g)
    {
        Writer::Group group = makeGroup("G" + std::to_string(g), 0, 1);
        for (int z = 0; z < 4; ++z)
            group.zones.push_back(makeZone("s", z * 10, z * 10 + 9, 50, 1));
        in.groups.push_back(group);
    }
    const auto bytes = Writer::toBytes(in, true);
    const std::string path = temp.write("p.vrx", bytes.data(), bytes.size());
    MInstrument engine;
    CountingDelegate delegate;
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.load(path));
    // One call before each of the eight zones, with fraction index / 8. The last is 7/8 and no
    // call reports 1.0.
    EXPECT_EQ(delegate.fractions,
              (std::vector<float> {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f}));
    EXPECT_EQ(delegate.groupNames[0], "G0");
    // Calls 0 to 3 name G0 and calls 4 to 7 name G1, so the last call names the second group.
    EXPECT_EQ(delegate.groupNames[7], "G1");
    EXPECT_EQ(delegate.sampleNames[5], "s");
    // settingsChanged is raised once, after the whole load has succeeded.
    EXPECT_EQ(delegate.settingsChanges, 1);
    // None stored active: the first group is.
    ASSERT_EQ(engine.getActiveGroups().size(), 1u);
    EXPECT_EQ(engine.getActiveGroups()[0], engine.getGroup(0));
}

// Both the embedded and the separate-file layouts are cancelled part way through. Neither may
// leave anything from the file behind.
TEST(InstrumentFile, CancelLeavesTheEngineAsItWas)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    in.samples["s"] = makeSample(50, 1, 44100, 1);
    for (int g = 0; g < 2; ++g)
    {
        Writer::Group group = makeGroup("G" + std::to_string(g), 1, 1);
        for (int z = 0; z < 4; ++z)
            group.zones.push_back(makeZone("s", z * 10, z * 10 + 9, 50, 1));
        in.groups.push_back(group);
    }
    for (bool embedded : {true, false})
    {
        SCOPED_TRACE(embedded);
        const std::string path = temp.file(embedded ? "e/c.vrx" : "n/c.vrx");
        ASSERT_TRUE(Writer::write(path, in, embedded));
        MInstrument engine;
        // The settings of a fresh engine are captured, so the check proves nothing from the
        // cut-off file reached them.
        const InstrumentSettings before = engine.getSettings();
        CountingDelegate delegate;
        delegate.cancelAtCall = 6;  // the second zone of the second group
        engine.setDelegate(&delegate);
        EXPECT_FALSE(engine.load(path));
        EXPECT_EQ(delegate.fractions.size(), 6u);
        // A cancelled load reports no settings change, unlike the single change after a successful
        // one.
        EXPECT_EQ(delegate.settingsChanges, 0);
        EXPECT_EQ(engine.getName(), "Untitled");
        expectSameBytes(&engine.getSettings(), &before, sizeof(before));
        ASSERT_EQ(engine.getNumGroups(), 1);
        EXPECT_EQ(engine.getGroup(0)->getName(), "Default Group");
        ASSERT_EQ(engine.getActiveGroups().size(), 1u);
        EXPECT_EQ(engine.getCurrentGroupIndex(), 0);
        // No embedded sample file is kept open after the cancel.
        EXPECT_EQ(engine.getEmbeddedSampleFile(), nullptr);
    }
}

// A file with zero groups is accepted and leaves no groups at all. The current group is then null
// with index -1, unlike a failed load, which keeps the default group.
TEST(InstrumentFile, NoGroups)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    const auto bytes = Writer::toBytes(in, false);
    MInstrument engine;
    ASSERT_TRUE(engine.load(temp.write("empty.vrx", bytes.data(), bytes.size())));
    EXPECT_EQ(engine.getNumGroups(), 0);
    EXPECT_EQ(engine.getCurrentGroup(), nullptr);
    EXPECT_EQ(engine.getCurrentGroupIndex(), -1);
    EXPECT_TRUE(engine.getActiveGroups().empty());
    expectInstrumentHead(engine, in);
}

// Five zones name missing samples and only the last exists. The delegate is asked about the first
// three, with paths resolved against the lib folder. The fourth is skipped without a question, and
// only the fifth zone survives.
TEST(InstrumentFile, MissingSamplesAskThreeTimesThenSkip)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    Writer::Group group = makeGroup("G", 1, 1);
    for (int z = 0; z < 5; ++z)
        group.zones.push_back(makeZone("missing" + std::to_string(z) + ".wav", 0, 127, 10, 1));
    in.samples["missing4.wav"] = makeSample(20, 1, 44100, 1);  // the last one exists
    in.groups = {group};
    const std::string path = temp.file("lib/m.vrx");
    ASSERT_TRUE(Writer::write(path, in, false));

    MInstrument engine;
    CountingDelegate delegate;
    delegate.engine = &engine;
    delegate.checkLockFree = true;
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.load(path));
    ASSERT_EQ(delegate.questions.size(), 3u);
    EXPECT_EQ(delegate.questions[0], temp.path() + "/lib/missing0.wav");
    EXPECT_EQ(delegate.questions[2], temp.path() + "/lib/missing2.wav");
    // Set inside the callback: another thread saw the owner lock released and the engine marked as
    // loading.
    EXPECT_TRUE(delegate.lockWasFree);
    ASSERT_EQ(engine.getGroup(0)->getNumZones(), 1);
    expectSameBytes(&engine.getGroup(0)->getZone(0)->getSettings(), &group.zones[4].settings, sizeof(ZoneSettings));

    // Without a delegate nobody is asked and the samples are skipped.
    MInstrument quiet;
    // With no delegate, all four missing samples are dropped silently and the load still succeeds.
    ASSERT_TRUE(quiet.load(path));
    EXPECT_EQ(quiet.getGroup(0)->getNumZones(), 1);
}

TEST(InstrumentFile, LocatedReplacementIsClampedAndCountsNoFailure)
{
    TempFolder temp;
    // A 10-frame replacement somewhere else.
    std::vector<int32_t> values(10, 1000);
    const std::string replacement = temp.file("elsewhere/found.wav");
    ASSERT_TRUE(WaveWriter::pcm(16, 1, values).write(replacement));

    Writer::Instrument in = baseInstrument();
    Writer::Group group = makeGroup("G", 1, 1);
    Writer::Zone first = makeZone("gone.wav", 0, 127, 10, 1);
    first.settings.start = 50;
    first.settings.end = 100;
    group.zones.push_back(first);
    for (int z = 0; z < 4; ++z)
        group.zones.push_back(makeZone("missing" + std::to_string(z) + ".wav", 0, 127, 10, 1));
    in.groups = {group};
    const std::string path = temp.file("lib/r.vrx");
    ASSERT_TRUE(Writer::write(path, in, false));

    MInstrument engine;
    CountingDelegate delegate;
    // Only the first question gets an answer, the replacement's path. Later questions leave the
    // buffer untouched.
    delegate.answers = {replacement};
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.load(path));
    // One question for the replaced sample, then three failures.
    EXPECT_EQ(delegate.questions.size(), 4u);
    ASSERT_EQ(engine.getGroup(0)->getNumZones(), 1);
    const ZoneSettings& s = engine.getGroup(0)->getZone(0)->getSettings();
    // The stored start 50 and end 100 lie beyond the 10-frame replacement and are clamped to 8 and
    // 9. Other settings such as gain are kept.
    EXPECT_EQ(s.end, 9);
    EXPECT_EQ(s.start, 8);
    EXPECT_EQ(s.gain, first.settings.gain);
}

// A delegate answer with no terminator inside the buffer still gives exactly one question. The
// load succeeds without the zone.
TEST(InstrumentFile, AnswerFillingTheWholeBufferIsCutNotOverrun)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    Writer::Group group = makeGroup("G", 1, 1);
    group.zones.push_back(makeZone("gone.wav", 0, 127, 10, 1));
    in.groups = {group};
    const std::string path = temp.file("b.vrx");
    ASSERT_TRUE(Writer::write(path, in, false));
    MInstrument engine;
    CountingDelegate delegate;
    delegate.fillWholeBuffer = true;
    engine.setDelegate(&delegate);
    ASSERT_TRUE(engine.load(path));
    EXPECT_EQ(delegate.questions.size(), 1u);
    EXPECT_EQ(engine.getGroup(0)->getNumZones(), 0);
}

// The image length field is rewritten at the offset the writer reports. Zero, -1 and INT32_MIN
// must read as no image and consume no bytes, so the skin after the field still reads correctly.
TEST(InstrumentFile, ImageLengths)
{
    TempFolder temp;
    Writer::Instrument in = baseInstrument();
    in.groups = {makeGroup("G", 1, 1)};
    Writer::Layout layout;
    const auto bytes = Writer::toBytes(in, false, &layout);
    auto patched = [&](int32_t length) {
        std::vector<uint8_t> b = bytes;
        // The new length overwrites the four-byte field in the host's byte order.
        std::memcpy(&b[static_cast<size_t>(layout.imageLength)], &length, 4);
        if (length <= 0)  // drop the image bytes, so the rest follows the length field
            b.erase(b.begin() + layout.imageLength + 4, b.begin() + layout.imageLength + 4
                                                            + static_cast<int64_t>(in.image.size()));
        return b;
    };
    MInstrument engine;
    for (int32_t length : {0, -1, static_cast<int32_t>(0x80000000)})
    {
        SCOPED_TRACE(length);
        const auto b = patched(length);
        ASSERT_TRUE(engine.load(temp.write("i.vrx", b.data(), b.size())));
        EXPECT_EQ(engine.getBackgroundImageLength(), 0);
        EXPECT_EQ(engine.getSkin(), in.skin);
        EXPECT_EQ(engine.getNumGroups(), 1);
    }
    // A length beyond the file's end is a cut file: the load fails, nothing
    // is allocated for it, and the instrument loaded before stays.
    const MGroup* previous = engine.getGroup(0);
    // These lengths keep the image bytes but claim at least the whole file, so the read runs past
    // the end.
    for (int32_t length : {static_cast<int32_t>(bytes.size()), 0x7FFFFFFF})
    {
        SCOPED_TRACE(length);
        const auto b = patched(length);
        EXPECT_FALSE(engine.load(temp.write("i.vrx", b.data(), b.size())));
        EXPECT_EQ(engine.getBackgroundImageLength(), 0);
        ASSERT_EQ(engine.getNumGroups(), 1);
        // The same group object is still in place, so nothing from the refused file replaced it.
        EXPECT_EQ(engine.getGroup(0), previous);
    }
}
