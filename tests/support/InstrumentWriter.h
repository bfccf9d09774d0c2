#pragma once
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include "records/ZoneSettings.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Writes instrument files (.vrx) byte for byte, for tests, fuzz seeds,
// benchmarks and the demo instrument. The same description writes either form:
// non-embedded (each zone names a WAVE file, written beside the instrument at
// the place the name resolves to) or embedded (each sample stored once, as a
// block after the first zone record that names it).
class InstrumentWriter
{
public:
    // Sample data as interleaved values in -1 .. 1 (left, right for stereo).
    // Embedded 16-bit blocks and WAVE files store round(value x 32768),
    // clamped, so values that are multiples of 1/32768 round-trip exactly.
    struct Sample
    {
        int32_t sampleRate = 44100;
        int32_t channels = 1;
        std::vector<float> data;
        int64_t frames() const { return channels > 0 ? static_cast<int64_t>(data.size()) / channels : 0; }
    };

    struct Zone
    {
        std::string sampleName; // as stored: a path for non-embedded files, a key into samples for both
        ZoneSettings settings {};
    };

    struct Group
    {
        std::string name;
        GroupSettings settings = defaultGroupSettings();
        std::vector<Zone> zones;
    };

    struct Instrument
    {
        std::string magic = "VRX "; // the first four bytes written (padded with NULs, cut at four)
        int32_t version = 200;
        std::string name = "Untitled";
        std::string author;
        InstrumentSettings settings = defaultSettings();
        std::string notes;
        std::vector<uint8_t> image;
        std::string skin;
        std::vector<std::string> strings;
        std::vector<Group> groups;
        // Sample data by sample name as stored. A zone whose name is not here
        // gets no WAVE file and no block (a missing or broken sample).
        std::map<std::string, Sample> samples;
    };

    // File positions of the fields that tests corrupt.
    struct Layout
    {
        int64_t embeddedFlag = -1;
        int64_t settings = -1;
        int64_t imageLength = -1;
        int64_t skin = -1;
        int64_t stringCount = -1;
        int64_t groupCount = -1;
        std::vector<int64_t> groupSettings;  // per group
        std::vector<int64_t> zoneCounts;     // per group
        std::vector<int64_t> blocks;         // per block, in file order
        std::vector<int64_t> zoneSettings;   // per zone record, in file order
        int64_t end = 0;
    };

    // The record values of a freshly constructed engine.
    static InstrumentSettings defaultSettings();
    // The record values of a freshly created group.
    static GroupSettings defaultGroupSettings();
    // A zone over keys keyLow..keyHigh and velocities velocityLow..velocityHigh
    // for a sample of the given frames, rooted at rootNote, with the values
    // opening such a sample gives: end and loop end at the last frame, loop
    // start 0, release 100 ms.
    static ZoneSettings zoneSettings(int32_t rootNote, int32_t keyLow, int32_t keyHigh,
                                     int32_t velocityLow, int32_t velocityHigh, int64_t frames);
    // The same over every key and velocity, looping from loopStart to the
    // last frame: a note sounds until it is released.
    static ZoneSettings loopedZoneSettings(int32_t rootNote, int64_t frames, int64_t loopStart);

    // The whole instrument file. The block format follows the instrument's
    // storedStore16Bit (2 when on, else 4).
    static std::vector<uint8_t> toBytes(const Instrument& instrument, bool embedded, Layout* layout = nullptr);
    // One sample block: header and frames in the given format (2 or 4).
    static std::vector<uint8_t> blockBytes(const Sample& sample, int32_t format);

    // Writes the instrument file at path (parent folders created). A
    // non-embedded instrument also gets a 16-bit WAVE file for every sample
    // that a zone names, at the place the name resolves to from the
    // instrument's folder. False when a file cannot be written.
    static bool write(const std::string& path, const Instrument& instrument, bool embedded, Layout* layout = nullptr);

    // 16-bit PCM value of a sample value, as the writer stores it.
    static int16_t toPcm16(float value);
};
