/*
 * Turns an Instrument description into the .vrx byte layout. For non-embedded files it also writes
 * the WAVE files that the zones name. toBytes emits the header, settings, strings and groups in
 * order through a ByteSink, and notes each corruptible field's offset in a Layout. blockBytes
 * encodes one sample for embedded files. toPcm16 is the one conversion used by both blocks and
 * WAVE files, so their stored values agree. The default and zone helpers return zeroed records
 * with a few fields set.
 */
#include "InstrumentWriter.h"
#include "files/EmbeddedSampleHeader.h"
#include "PathNames.h"
#include "WaveWriter.h"
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace
{
class ByteSink
{
public:
    // Fields are appended with no alignment between them, so position() is the offset where the
    // next field starts.
    std::vector<uint8_t> bytes;

    int64_t position() const { return static_cast<int64_t>(bytes.size()); }

    void raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }

    template <typename T>
    void value(const T& v) { raw(&v, sizeof(T)); }

    void string(const std::string& text)
    {
        raw(text.data(), text.size());
        // Strings end with a NUL and carry no length before them.
        bytes.push_back(0);
    }
};

bool writeWave(const std::string& path, const InstrumentWriter::Sample& sample)
{
    std::vector<int32_t> values;
    values.reserve(sample.data.size());
    // Every value goes through toPcm16, so the WAVE data matches a 16-bit embedded block of the
    // same sample.
    for (float v : sample.data)
        values.push_back(InstrumentWriter::toPcm16(v));
    return WaveWriter::pcm(16, sample.channels, values, static_cast<uint32_t>(sample.sampleRate)).write(path);
}
} // namespace

InstrumentSettings InstrumentWriter::defaultSettings()
{
    InstrumentSettings s;
    // memset zeroes every field and any padding, so each field not set below is 0 and the record's
    // bytes in the file are predictable.
    std::memset(&s, 0, sizeof(s));
    s.streamBufferFrames = 44100;
    s.storedStreamBufferFrames = 44100;
    s.store16Bit = 1;
    s.storedStore16Bit = 1;
    s.diskStreaming = 1;
    s.storedDiskStreaming = 1;
    s.polyphony = 32;
    s.storedPolyphony = 32;
    s.interpolation = 2;
    s.lfoTarget = 1;
    s.lfoDepthSource = 1;
    s.lfoRate = 3.0f;
    s.velocityLowDb = -48;
    s.clipOutput = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusRate = 0.5f;
    s.chorusDepth = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
    return s;
}

GroupSettings InstrumentWriter::defaultGroupSettings()
{
    GroupSettings g;
    std::memset(&g, 0, sizeof(g));
    g.controller = 1;
    g.attackScale = 1.0f;
    g.decayScale = 1.0f;
    g.sustainScale = 1.0f;
    g.releaseScale = 1.0f;
    g.keyHigh = 127;
    g.velocityHigh = 127;
    return g;
}

ZoneSettings InstrumentWriter::zoneSettings(int32_t rootNote, int32_t keyLow, int32_t keyHigh,
                                            int32_t velocityLow, int32_t velocityHigh, int64_t frames)
{
    ZoneSettings z;
    std::memset(&z, 0, sizeof(z));
    z.rootNote = rootNote;
    z.keyLow = keyLow;
    z.keyHigh = keyHigh;
    z.velocityLow = velocityLow;
    z.velocityHigh = velocityHigh;
    z.start = 0;
    // With zero or negative frames, end stays 0 rather than -1. A sample of 1000 frames gives end
    // and loop end 999.
    z.end = frames > 0 ? frames - 1 : 0;
    z.loopStart = 0;
    z.loopEnd = z.end;
    z.release = 100.0f;
    return z;
}

ZoneSettings InstrumentWriter::loopedZoneSettings(int32_t rootNote, int64_t frames, int64_t loopStart)
{
    ZoneSettings z = zoneSettings(rootNote, 0, 127, 0, 127, frames);
    z.playMode = 2;
    z.loopStart = loopStart;
    return z;
}

int16_t InstrumentWriter::toPcm16(float value)
{
    // Scales by 32768 and rounds to nearest in the current rounding mode. For example, 0.5 gives
    // 16384, and 1.0 gives 32768, which is clamped below to 32767.
    const double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
    // The negated test also catches NaN, which becomes -32768; -1.0 maps to -32768 exactly.
    if (!(scaled > -32768.0))
        return -32768;
    if (scaled > 32767.0)
        return 32767;
    return static_cast<int16_t>(scaled);
}

std::vector<uint8_t> InstrumentWriter::blockBytes(const Sample& sample, int32_t format)
{
    ByteSink out;
    EmbeddedSampleHeader header;
    std::memset(&header, 0, sizeof(header));
    header.format = format;
    header.sampleRate = sample.sampleRate;
    header.channels = sample.channels;
    header.frames = sample.frames();
    out.value(header);
    // Negative channel counts write no values. frames() divides the data size by channels, so
    // frames times channels never exceeds the data held.
    const size_t values = static_cast<size_t>(header.frames) * static_cast<size_t>(sample.channels > 0 ? sample.channels : 0);
    for (size_t i = 0; i < values; ++i)
    {
        // A format other than 2 or 4 produces the header alone.
        if (format == 2)
            out.value(toPcm16(sample.data[i]));
        else if (format == 4)
            out.value(sample.data[i]);
    }
    return out.bytes;
}

std::vector<uint8_t> InstrumentWriter::toBytes(const Instrument& instrument, bool embedded, Layout* layout)
{
    Layout local;
    // A caller's Layout is reset first, so its vectors hold only this file's positions.
    Layout& l = layout != nullptr ? *layout : local;
    l = Layout();
    ByteSink out;

    char magic[4] = {0, 0, 0, 0};
    // The magic is cut at four bytes or padded with zeros, e.g. "VR" writes V, R, 0, 0.
    std::memcpy(magic, instrument.magic.data(), std::min<size_t>(4, instrument.magic.size()));
    out.raw(magic, 4);
    out.value(instrument.version);
    l.embeddedFlag = out.position();
    out.value(static_cast<uint8_t>(embedded ? 1 : 0));
    out.string(instrument.name);
    out.string(instrument.author);
    l.settings = out.position();
    out.value(instrument.settings);
    out.string(instrument.notes);
    l.imageLength = out.position();
    out.value(static_cast<int32_t>(instrument.image.size()));
    out.raw(instrument.image.data(), instrument.image.size());
    l.skin = out.position();
    out.string(instrument.skin);
    l.stringCount = out.position();
    out.value(static_cast<int32_t>(instrument.strings.size()));
    for (const auto& s : instrument.strings)
        out.string(s);
    l.groupCount = out.position();
    out.value(static_cast<int32_t>(instrument.groups.size()));

    // Every block in a file uses one format, chosen by the stored 16-bit setting.
    const int32_t format = instrument.settings.storedStore16Bit != 0 ? 2 : 4;
    std::set<std::string> written;
    for (const auto& group : instrument.groups)
    {
        out.string(group.name);
        l.groupSettings.push_back(out.position());
        out.value(group.settings);
        l.zoneCounts.push_back(out.position());
        out.value(static_cast<int32_t>(group.zones.size()));
        for (const auto& zone : group.zones)
        {
            out.string(zone.sampleName);
            // A sample is embedded once, right after the name of the first zone that uses it;
            // later zones naming it store only the name. A name absent from samples writes no
            // block and is not recorded, so later zones with that name look it up again and also
            // write nothing.
            if (embedded && written.count(zone.sampleName) == 0)
            {
                const auto found = instrument.samples.find(zone.sampleName);
                if (found != instrument.samples.end())
                {
                    written.insert(zone.sampleName);
                    l.blocks.push_back(out.position());
                    const auto block = blockBytes(found->second, format);
                    out.raw(block.data(), block.size());
                }
            }
            // The zone record follows any block, so its offset is taken after the block.
            l.zoneSettings.push_back(out.position());
            out.value(zone.settings);
        }
    }
    l.end = out.position();
    return out.bytes;
}

bool InstrumentWriter::write(const std::string& path, const Instrument& instrument, bool embedded, Layout* layout)
{
    const std::string openable = PathNames::toOpenable(path);
    std::error_code ignored;
    const auto parent = std::filesystem::path(openable).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);
    const auto bytes = toBytes(instrument, embedded, layout);
    {
        std::ofstream out(openable, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed open or write returns false before any WAVE file is written.
        if (!out)
            return false;
    }
    // An embedded file carries its samples, so nothing more is written.
    if (embedded)
        return true;

    const std::string folder = PathNames::parentFolder(openable);
    std::set<std::string> done;
    for (const auto& group : instrument.groups)
        for (const auto& zone : group.zones)
        {
            const auto found = instrument.samples.find(zone.sampleName);
            // Each sample name gets one WAVE file however many zones name it. Names with no sample
            // data are skipped, so the instrument names a file that does not exist.
            if (found == instrument.samples.end() || !done.insert(zone.sampleName).second)
                continue;
            const std::string wavePath = PathNames::resolve(folder, zone.sampleName);
            const auto waveParent = std::filesystem::path(wavePath).parent_path();
            if (!waveParent.empty())
                std::filesystem::create_directories(waveParent, ignored);
            // Stops at the first WAVE file that cannot be written and leaves the files already
            // written in place.
            if (!writeWave(wavePath, found->second))
                return false;
        }
    return true;
}
