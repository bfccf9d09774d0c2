#pragma once
#include "records/GroupSettings.h"
#include "records/ZoneSettings.h"
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

class BinaryFile;
class MGroup;
class MInstrument;
class MSoundFile;

// One sample as the instrument plays it: its ZoneSettings, the sound file that
// holds its audio, the audio in memory and the envelope, gain and pan values
// that voices read.
//
// The memory plan is fixed when the zone is created, from the engine's active
// settings: either the whole sample is held (full load), or only a preload of
// B frames from the start frame (disk streaming), the rest being read block by
// block by the streaming thread through readBlockLooped. Sample data is held
// as interleaved int16 or float frames.
//
// Threads: opening, finishLoad and full loads run on the loading thread;
// readBlockLooped afterwards only by the requesting voice's server (the
// streaming thread, or offline the rendering thread, in the servers' turn of
// the engine's stream-read lock); getFrame and preloadStretch on the audio
// thread, reading memory that
// does not change while voices play; updateCoefficients on whichever thread
// changes settings, serialised with the render.
class MZone
{
public:
    // How a zone holds its data; taken from the engine's active settings.
    struct MemoryPlan
    {
        bool streaming = true;
        bool store16Bit = true;
        int32_t blockFrames = 44100;
        // The most bytes of sample data the zone may hold (dataBytesFor): a
        // sample that would need more is not opened (isOverAllowance).
        int64_t byteAllowance = std::numeric_limits<int64_t>::max();
    };

    // The plan of a zone created for instrument now (the fresh-engine plan
    // without one); no allowance.
    static MemoryPlan planFor(const MInstrument* instrument);
    // Bytes of sample data a zone with this plan holds for a sample of
    // channels and sampleFrames: the preload of B frames when streaming, else
    // the whole sample. Saturates at the int64 maximum.
    static int64_t dataBytesFor(const MemoryPlan& plan, int32_t channels, int64_t sampleFrames);

    // Loop crossfade lengths in frames.
    static constexpr int64_t maxCrossfadeFrames = 48000;

    // Clears the settings, links the engine, copies its memory plan (the
    // fresh-engine plan when there is no engine) and opens the sample: a block
    // in container at offset when a container is given, else the WAVE file at
    // path. isLoaded tells whether that worked.
    MZone(MInstrument* instrument, const std::string& path, BinaryFile* container, int64_t offset);
    // As above with an explicit memory plan (tools and tests).
    MZone(MInstrument* instrument, const MemoryPlan& plan, const std::string& path, BinaryFile* container,
          int64_t offset);
    // Stops every voice of the engine first, so no voice outlives the data it reads.
    ~MZone();
    MZone(const MZone&) = delete;
    MZone& operator=(const MZone&) = delete;

    // Creates and opens the sound file, takes defaults from it and loads the
    // data. False (nothing loaded) when the file does not open, has no frames,
    // an unusable format, or the memory cannot be had.
    bool open(const std::string& path, BinaryFile* container, int64_t offset);
    // After the stored settings replaced the defaults: brings the frame
    // positions inside the sample, fills the loop crossfade source and, when
    // streaming, preloads again from the stored start frame.
    void finishLoad();
    // Envelope coefficients, sustain level, gain and pan gains from the zone's
    // and its group's settings at the engine's sample rate.
    void updateCoefficients();
    // updateCoefficients when the group's settings changed since the last
    // computation (MGroup::invalidateZones); render side.
    void refreshCoefficients()
    {
        if (group != nullptr && coefficientGeneration != groupZoneGeneration())
            updateCoefficients();
    }

    // One frame from memory as floats. A fully loaded zone counts the index
    // from frame 0 and clamps it to the sample. A streaming zone counts it from
    // its start frame through the preload as readBlockLooped would fill a block
    // of B frames (an index of B or more reads frame B - 1): wrapped at the
    // loop and crossfaded, computed from the sample frames held. A mono zone
    // gives the same value twice.
    void getFrame(int64_t index, float& left, float& right) const;
    // Fills one block of B frames (destination: int16 or float by the zone's
    // storage format, room for B frames of the zone's channels) from frame
    // filePosition, wrapping at the loop and crossfading the loop tail when on;
    // returns the frame position at which the next block begins.
    int64_t readBlockLooped(int64_t filePosition, void* destination);
    // readShort or readFloat of the sound file into destination after
    // destinationOffset frames; returns the frames delivered.
    int64_t readFrames(void* destination, int64_t frames, int64_t destinationOffset);
    // Fades count frames from block frame firstFrame toward the crossfade
    // source (the frames just before the loop start).
    void crossfadeLoopTail(void* destination, int64_t firstFrame, int64_t count);
    // The streaming plan: the sample frames the first B frames from the start
    // frame are made of into memory: never more than B, nor more than the
    // sample has (a loop repeated within the block is held once).
    // It also keeps the frame before the start frame (getFrameBeforeStart).
    void preload();
    // Streaming zones: the stretch of the preload around block frame `index`
    // (0 .. B - 1) whose frames getFrame gives straight from the frames held,
    // unfaded: getFrame(j) is held frame j + shift (of getShortData or
    // getFloatData) for every j in [first, last), which holds index. False
    // when getFrame computes that frame (a crossfaded tail) or holds none.
    bool preloadStretch(int64_t index, int64_t& shift, int64_t& first, int64_t& last) const;
    // Streaming zones: the frame just before the start frame (silence when
    // the start frame is the first), as getFrame would give it.
    void getFrameBeforeStart(float& left, float& right) const
    {
        left = beforeStartLeft;
        right = beforeStartRight;
    }
    // The full-load plan: the whole sample into memory.
    void loadAll();

    MSoundFile* getSoundFile() const { return soundFile.get(); }
    bool isLoaded() const { return loaded; }
    // True when the last open found a sample whose data would exceed the
    // plan's byte allowance (nothing was allocated for it).
    bool isOverAllowance() const { return overAllowance; }
    // Bytes held now: the sample data and the crossfade source.
    int64_t getBytesHeld() const;
    // The bytes finishLoad will take for the crossfade source with the
    // settings as they are now (0 when it takes none).
    int64_t crossfadeBytesFor() const;

    ZoneSettings& getSettings() { return settings; }
    const ZoneSettings& getSettings() const { return settings; }

    float getAttackCoefficient() const { return attackCoefficient; }
    float getDecayCoefficient() const { return decayCoefficient; }
    float getReleaseCoefficient() const { return releaseCoefficient; }
    float getSustainLevel() const { return sustainLevel; }
    float getLeftPanGain() const { return leftPanGain; }
    float getRightPanGain() const { return rightPanGain; }
    float getGain() const { return gain; }

    MInstrument* getInstrument() const { return instrument; }
    MGroup* getGroup() const { return group; }
    // Set by MGroup::addZone.
    void setGroup(MGroup* owner) { group = owner; }

    bool isMono() const { return mono; }
    bool isStreaming() const { return plan.streaming; }
    bool is16Bit() const { return plan.store16Bit; }
    int32_t getBlockFrames() const { return plan.blockFrames; }
    // Channels of the data held (1 or 2; 0 before a successful open).
    int32_t getNumChannels() const { return channels; }
    // Sample frames held in memory: the whole sample when fully loaded; when
    // streaming at most B and at most the sample's length (the frames the
    // preload is made of).
    int64_t getFramesHeld() const { return framesHeld; }
    // The frames held, interleaved by getNumChannels(): int16 (16-bit
    // storage) or float; the other is null, both are null when nothing is held.
    const int16_t* getShortData() const { return shortData.get(); }
    const float* getFloatData() const { return floatData.get(); }
    // 4800, 9600 or 48000 frames by ZoneSettings::loopCrossfade.
    int64_t getCrossfadeLength() const;
    bool isCrossfadeOn() const { return settings.loopCrossfade > 0; }

    // The derived values for a zone's settings (and its group's, or none) at
    // sampleRate. The one computation behind updateCoefficients and
    // MGroup::updateZones.
    struct Coefficients
    {
        float attack = 1.0f;
        float decay = 0.0f;
        float release = 0.0f;
        float sustainLevel = 1.0f;
        float leftPanGain = 1.0f;
        float rightPanGain = 1.0f;
        float gain = 1.0f;
    };
    static Coefficients computeCoefficients(const ZoneSettings& zone, const GroupSettings* group,
                                            double sampleRate);

private:
    // The stored frame positions brought inside a sample of length frames
    // (length > 0).
    static void clampPositions(ZoneSettings& s, uint64_t length);
    void releaseData();
    bool allocateData(int64_t frames);
    int64_t readAt(int64_t frame, void* destination, int64_t frames, int64_t destinationOffset);
    // The stored value (int16 values unscaled) of sample frame f, channel ch,
    // from the preload's segments; 0 for a frame not held.
    float heldPreloadValue(int64_t f, int32_t ch) const;

    // What the preload is made of: the first B frames from the start frame
    // as readBlockLooped fills them, described by the wrap, and the sample
    // frames held for them (one or two stretches of the sample).
    struct PreloadShape
    {
        int64_t start = 0;         // the start frame, brought into the loop when past it
        bool wrapped = false;      // the loop end lies inside the block
        int64_t first = 0;         // wrapped: frames before the loop end
        int64_t passes = 0;        // wrapped: whole loop passes after them
        int64_t loopStart = 0;
        int64_t loopLength = 0;
        bool crossfade = false;
        int64_t crossfadeLength = 0;
        int64_t segmentStart[2] = {0, 0};   // sample frames held: [start, start + frames)
        int64_t segmentFrames[2] = {0, 0};
    };
    PreloadShape preloadShape() const;

    uint32_t groupZoneGeneration() const;

    ZoneSettings settings {};
    // The group's zone generation the coefficients were computed for.
    uint32_t coefficientGeneration = 0;
    float attackCoefficient = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainLevel = 1.0f;
    float leftPanGain = 1.0f;
    float rightPanGain = 1.0f;
    float gain = 1.0f;
    MInstrument* instrument = nullptr;
    MGroup* group = nullptr;
    bool loaded = false;
    bool overAllowance = false;
    std::unique_ptr<MSoundFile> soundFile;
    bool mono = false;
    MemoryPlan plan;
    int32_t channels = 0;
    int64_t framesHeld = 0;
    PreloadShape preloaded;
    std::unique_ptr<float[]> floatData;
    std::unique_ptr<int16_t[]> shortData;
    // Frames just before the loop start, in the sample's channel layout; held
    // only by streaming zones whose crossfade is on.
    std::unique_ptr<float[]> crossfadeSource;
    float beforeStartLeft = 0.0f;
    float beforeStartRight = 0.0f;
};
