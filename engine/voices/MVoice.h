#pragma once
#include <cstdint>

class MInstrument;
class MZone;
struct RenderSegment;

// A voice plays one zone for one note: playback increment from the sample
// rates, note, tuning, pitch bend, glide and LFO; 4-point interpolated reads;
// an attack-decay-sustain-release envelope; smoothed gain and pan; loop wrap
// and stop at the zone's end.
//
// This voice plays from the zone's memory. The disk-streaming voice derives
// from it and replaces start, readInterpolated and readFrame (and the
// destructor) and its block reads for runs of frames (renderStreamedRun); the
// virtual operations are declared in that order of use.
//
// Audio thread only (render, trigger, note-off, controllers), except that the
// engine builds and deletes its pool on the loading thread while the render is
// kept out (a load's exclusive section). Nothing here allocates, locks or touches a file.
class MVoice
{
public:
    // The interpolation modes.
    enum Interpolation
    {
        interpolationLinear = 0,
        interpolationCubic = 1,
        interpolationOptimal = 2
    };

    // Release coefficient of a steal or a fast release.
    static constexpr float fastReleaseCoefficient = 0.02242f;
    // The levels the envelope moves toward in the attack and in the release.
    static constexpr float attackTarget = 1.5873016f;
    static constexpr float releaseTarget = -0.5873016f;

    explicit MVoice(MInstrument* instrument);

    // 0
    virtual ~MVoice();
    // 1. Starts the zone for note (fresh start when idle, legato restart when
    // playing); while a steal is pending the start is queued and false is
    // returned, and it happens when the voice stops.
    virtual bool start(MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel);
    // 2. One output frame; false when the voice is not playing after it (a
    // voice that stops during the frame contributes nothing).
    virtual bool render(float& left, float& right);
    // 3
    virtual MZone* getZone() const;
    // 4. From start until stop, including the release.
    virtual bool isPlaying() const;
    // 5
    virtual bool isReleasing() const;
    // 6
    virtual void release();
    // 7
    virtual void fastRelease();
    // 8. Ends any phase at once; a pending steal then starts its queued note.
    virtual void stop();
    // 9. A second steal stops the voice; otherwise it releases fast and keeps
    // the next start queued.
    virtual void steal();
    // 10. Drops a queued start and the pending steal.
    virtual void clearQueuedNote();
    // 11
    virtual uint8_t getNote() const;
    // 12. 0 answers every channel, else MIDI channel + 1.
    virtual uint8_t getChannel() const;
    // 13. System-clock milliseconds of the trigger.
    virtual double getStartTime() const;
    // 14
    virtual void setStartTime(double milliseconds);
    // 15. Released while the sustain pedal was down.
    virtual bool isHeld() const;
    // 16
    virtual void setHeld(bool held);
    // 17. A start queued for note on channel (or on any channel) waits.
    virtual bool isQueuedNote(uint8_t note, uint8_t channel) const;
    // 18
    virtual void updateEnvelope();
    // 19. The interpolated frame at position (frame index in the zone's memory).
    virtual void readInterpolated(double position, float& left, float& right);
    // 20. One frame; this voice reads the zone's memory and ignores otherBlock.
    virtual void readFrame(int64_t index, float& left, float& right, bool otherBlock);

    // The whole run of frames of a segment, into its outputs: frame for frame
    // what render() gives with the engine's values of that frame, scaled by
    // the frame's master gain and pan gains and added to the main pair and to
    // the pair of the zone's group, as the engine's frame-by-frame render
    // adds it. Voices rendered in pool order thus form every frame's sum in
    // the same order. A voice playing from memory runs a loop specialised for
    // its storage format, channels and interpolation; a streaming voice runs
    // its steady stretches the same way, reading the zone's preload or a
    // served block, and only the frames at a segment's edges (the carried
    // frame, the next block, a turn of the loop inside the preload) frame by
    // frame through its reads.
    void renderSegment(const RenderSegment& segment);
    // Asks the processor's caches for what the next renderSegment of this
    // voice will read from memory of its own (a streaming voice's current
    // block), while the engine renders the voice before it: the reads of
    // hundreds of voices, each at its own place, outrun the processor's own
    // prefetching. Reads nothing that changes a value. This voice reads the
    // zone's memory, which all its voices share: nothing to ask.
    virtual void prefetchRun(const RenderSegment&) const {}

    // Increment from the base ratio, the engine's pitch-bend ratio, the glide
    // ratio and, when the LFO targets pitch, the LFO (the frame's values of the
    // segment being rendered, if any).
    void updatePitch();

    // Single-precision 4-point interpolation between y1 (x = 0) and y2 (x = 1);
    // modes of Interpolation, any other mode gives 0.
    static float interpolate4(float x, float y0, float y1, float y2, float y3, int32_t mode);
    // The velocity curve chosen by InstrumentSettings::velocityCurve (0
    // concave, 2 linear, 1 and any other value convex) at velocity 0..127
    // (clamped).
    static float velocityCurveValue(int32_t curveSetting, int32_t velocity);

    // Steady stretches run eight frames at a time with AVX2 where the
    // processor has it (checked once, when the engine's code loads), else
    // four at a time with SSE2, the x86-64 baseline; both give the same bits.
    // allowWideLanes(false) keeps every engine of the process on the
    // baseline (tests compare the two).
    static void allowWideLanes(bool allowed);
    static bool usesWideLanes();

    // State, for the engine and for tests.
    MInstrument* getInstrument() const { return instrument; }
    bool isAttackPhase() const { return attackPhase; }
    bool isStealPending() const { return stealPending; }
    bool isFastRelease() const { return fastReleasing; }
    MZone* getQueuedZone() const { return queuedZone; }
    double getIncrement() const { return increment; }
    double getBaseRatio() const { return baseRatio; }
    double getPosition() const { return position; }
    uint8_t getBaseNote() const { return baseNote; }
    float getEnvelopeLevel() const { return envelopeLevel; }
    float getVelocityGain() const { return velocityGain; }
    double getCurrentLeftGain() const { return currentLeftGain; }
    double getCurrentRightGain() const { return currentRightGain; }
    float getGlideRatio() const { return glideCurrent; }
    float getGlideTarget() const { return glideTarget; }
    float getGlideStep() const { return glideStep; }
    float getGlideTime() const { return glideTime; }
    bool isMono() const { return mono; }

protected:
    // The frame render() gives; inside renderSegment the engine's values come
    // from the segment's current frame.
    bool renderFrame(float& left, float& right);

    // 21. renderSegment asks a streaming voice for a steady stretch of frames
    // from `from` on; the frames rendered (0: none, the caller goes on frame
    // by frame). This voice streams nothing.
    virtual int32_t renderStreamedRun(const RenderSegment& run, int32_t from);

    // Where a steady stretch reads (see renderStretch): frames of `stride`
    // values (int16 or float, the other null); a read at memory frame w
    // takes data frame w + offset, and reads stay inside data frames
    // [first, last). A stream also keeps MDSVoice::readInterpolated's
    // bookkeeping (the frames the loop's turns added, the last read's whole
    // frame, the start frame), which the stretch moves on; a loop wrap inside
    // the stretch moves the offset by the turns' frames (wrapsMove: a block
    // holds the wrapped frames) or ends the stretch.
    struct StretchSource
    {
        const int16_t* shortData = nullptr;
        const float* floatData = nullptr;
        int32_t stride = 1;
        int64_t offset = 0;
        int64_t first = 0;
        int64_t last = 0;
        bool stream = false;
        bool wrapsMove = false;
        double unfolded = 0.0;
        double lastWhole = 0.0;
        double startFrame = 0.0;
        // Out: the stream position of the stretch's last read.
        double streamPosition = 0.0;
    };
    // The steady stretch from `from` on, read from source: the frames
    // rendered (0: none, the caller goes on frame by frame). Memory voices and
    // streaming voices share it.
    int32_t renderStretch(const RenderSegment& run, int32_t from, StretchSource& source);

    MInstrument* instrument = nullptr;

    MZone* zone = nullptr;
    bool mono = false;
    // Whether the voice reads a stream ring (only the streaming voice sets
    // it, for a zone it streams); the others are copies of the engine's
    // active settings taken at each fresh start.
    bool streaming = false;
    bool store16Bit = true;
    int32_t blockFrames = 44100;
    int32_t interpolation = interpolationOptimal;

    bool playing = false;
    bool releasing = false;
    bool attackPhase = false;
    bool held = false;
    double startTime = 0.0;
    bool stealPending = false;
    bool fastReleasing = false;

    MZone* queuedZone = nullptr;
    uint8_t queuedNote = 0;
    uint8_t queuedVelocity = 0;
    uint8_t queuedChannel = 0;

    double increment = 1.0;
    double baseRatio = 1.0;
    double position = 0.0;
    uint8_t note = 0;
    uint8_t baseNote = 0;
    uint8_t channel = 0;
    double currentLeftGain = 0.0;
    double currentRightGain = 0.0;
    float envelopeLevel = 0.0f;
    float velocityGain = 1.0f;

    float glideCurrent = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideTime = 0.0f;

    // The last frame of the previous stream block (streaming voices).
    float carriedLeft = 0.0f;
    float carriedRight = 0.0f;

private:
    // Whether the specialised loop can take the voice from here: playing from
    // memory with data held, a known interpolation and no queued steal (so a
    // stop cannot restart it inside the loop).
    bool canRenderRun() const;
    // Frames from `from` on until the segment ends or the voice stops; the
    // index after the last frame rendered.
    int32_t renderRun(const RenderSegment& run, int32_t from);
    template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
    int32_t renderRunOf(const RenderSegment& run, int32_t from);
    template <int32_t Mode, bool Short, int32_t Stride, bool Mono>
    int32_t renderStretchOf(const RenderSegment& run, int32_t from, StretchSource& source);
    void mixFrame(const RenderSegment& run, int32_t frame, float left, float right) const;
    // The group's auxiliary output pair from the run's first frame; left and
    // right stay as they are for the main outputs only or an absent pair.
    void busOutputs(const RenderSegment& run, float*& left, float*& right) const;

    const RenderSegment* segment = nullptr;
    int32_t segmentFrame = 0;
};
