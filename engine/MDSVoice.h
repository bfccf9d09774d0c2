#pragma once
#include "MVoice.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct InstrumentSettings;
struct ZoneSettings;

// A voice that streams its zone from disk. The zone keeps only a preload (the
// first B frames from its start frame); the voice then alternates between two
// blocks of B frames that the process-wide streaming thread refills while the
// voice plays the other one.
//
// The stream position counts frames played since the note started and indexes
// a ring of segments: segment 0 is the preload ([0, B)), segment s >= 1 lives
// in block (s - 1) % 2 ([sB, (s + 1)B)). Refill request n (counted from the
// start) fills segment n + 1 into block n % 2; the start asks for segments 1
// and 2, and entering segment s asks for everything up to segment s + 1.
//
// Threads. The audio thread starts the voice (taking the voice's mutex while
// it primes the stream), plays it and asks for refills by raising the
// requested count and releasing the streaming semaphore; it never waits
// there. The streaming thread serves the requests in order: it notes what the
// next refill reads under the voice's mutex, reads the block into a buffer of
// its own with no voice lock held, then trades that buffer for the voice's
// block under the mutex, only when the voice has not been started again
// meanwhile (the start generation) and the request is still the next one; it
// raises the served count after each trade. So the audio thread's priming
// waits at most for a trade, never for a file read. The voice reads a block
// only once the refill that fills it for the current segment has been served,
// so the thread never writes a block the voice is reading; a block that is not
// ready yet (the thread fell behind) plays as silence.
//
// Offline rendering (MInstrument::isNonRealtime): the voice serves its own
// requests on the rendering thread as soon as it makes them, so no block is
// ever played before it is filled and a streamed render equals the same
// render from memory.
//
// A voice streams only a zone that streams with the voice's own block size,
// storage format and one or two channels; a zone held whole in memory plays
// from memory as in MVoice.
class MDSVoice : public MVoice
{
public:
    explicit MDSVoice(MInstrument* instrument);
    ~MDSVoice() override;

    // A fresh start primes the stream (both blocks requested) and then starts
    // as MVoice does; a start while a steal is pending queues, and a legato
    // restart leaves the stream alone. A streaming zone the voice cannot
    // stream (other block size or format, no blocks) does not start.
    bool start(MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel) override;
    // Reads at the stream position, which follows the memory position given
    // (unfolded over the loop's turns), after moving the ring on to it.
    void readInterpolated(double position, float& left, float& right) override;
    // index is a frame within the current segment (clamped to the block); with
    // otherBlock the frame of the segment that follows.
    void readFrame(int64_t index, float& left, float& right, bool otherBlock) override;

    // Allocates and clears the two blocks of the storage format for
    // settings.streamBufferFrames stereo frames; false when the memory cannot
    // be had (the voice then streams nothing). Not while the voice plays.
    bool allocateBlocks(const InstrumentSettings& settings);

    // Audio thread: asks for the refills up to and including request
    // `count - 1` and wakes the streaming thread.
    void requestRefill(int32_t block);
    // Streaming thread, under the voice's mutex: fills one block from the
    // file position and moves the file position on.
    void refillBlock(int32_t block);
    // Streaming thread: serves the pending requests in order, each under the
    // voice's mutex.
    void serviceRequests();
    // Drops pending refills and forgets the zone (takes the voice's mutex).
    // The engine calls it, with the voice stopped, before zones are deleted.
    void cancelStream();
    // Stops as MVoice does; a stopped voice is not served any more.
    void stop() override;
    // Whether the streaming thread serves this voice: it plays a stream.
    bool isStreamActive() const { return streamActive.load(std::memory_order_acquire); }

    // The frame at which the first refill of a stream of B-frame blocks from
    // the zone's start frame begins (the frame after the preload, wrapped into
    // the loop in loop mode).
    static int64_t primedFilePosition(const ZoneSettings& zone, int64_t blockFrames);

    // State, for the engine, tests and benchmarks.
    bool isStreaming() const { return streaming; }
    double getStreamPosition() const { return streamPosition; }
    int32_t getCurrentBlock() const { return currentBlock; }
    int64_t getSegment() const { return segment; }
    int32_t getAllocatedBlockFrames() const { return allocatedFrames; }
    // Blocks were allocated (their buffers change hands with the streaming
    // thread's refills, so this is a flag of its own).
    bool hasBlocks() const { return allocatedFrames > 0; }
    // Bytes the voice's blocks hold.
    int64_t getReservedBytes() const
    {
        return hasBlocks() ? int64_t(2) * allocatedFrames * 2 * (allocated16Bit ? 2 : 4) : 0;
    }
    int64_t getFilePosition();
    uint64_t getRequestedCount() const { return requested.load(std::memory_order_acquire); }
    uint64_t getServedCount() const { return served.load(std::memory_order_acquire); }
    bool hasPendingRefills() const { return getServedCount() < getRequestedCount(); }
    // Segments entered before their refill had been served.
    uint64_t getUnderrunCount() const { return underruns; }
    // Blocks read from disk since construction.
    uint64_t getRefillCount() const { return refills.load(std::memory_order_relaxed); }

protected:
    // A steady stretch read from the current segment's block once its refill
    // has been served (the preload goes frame by frame through the zone).
    int32_t renderStreamedRun(const RenderSegment& run, int32_t from) override;

private:
    // A zone this voice can stream block by block.
    bool canStream(const MZone* candidate) const;
    // Offline: serves every pending request on the calling (rendering)
    // thread, under the engine's stream-read lock and the voice's mutex.
    void serveInline();
    // One pending request, or the skip of requests the voice played past, on
    // the serving thread (the mutex held). False when nothing is pending.
    bool serveNextUnderLock();
    // Silence over the frames of a block that a read from `from` (which moved
    // the file position to `next`) did not deliver: the sample ended.
    void clearUndelivered(void* block, const MZone& zone, int64_t from, int64_t next) const;
    void enterSegment(int64_t newSegment);
    void readBlockFrame(int32_t block, int64_t index, float& left, float& right) const;

    double streamPosition = 0.0;
    // The memory position's frame at the last read, the start frame, and the
    // frames added by the loop's turns so far (see readInterpolated).
    double lastWhole = 0.0;
    double startFrame = 0.0;
    double unfolded = 0.0;
    int64_t filePosition = 0;
    int32_t currentBlock = -1;
    int64_t segment = 0;

    int32_t allocatedFrames = 0;
    bool allocated16Bit = true;
    std::unique_ptr<float[]> floatBlocks[2];
    std::unique_ptr<int16_t[]> shortBlocks[2];

    // Refill requests in order: request n fills block n % 2. Requested is
    // written by the audio thread (and reset at priming under the mutex),
    // served by the streaming thread under the mutex.
    std::atomic<uint64_t> requested { 0 };
    std::atomic<uint64_t> served { 0 };

    // Guards the file position, the stream zone, the generation and the blocks
    // being filled.
    std::mutex mutex;
    // What the refills read, set only under the mutex at priming.
    MZone* streamZone = nullptr;
    uint64_t generation = 0;

    uint64_t underruns = 0;
    std::atomic<uint64_t> refills { 0 };
    // Set when a streaming start primed the voice, cleared when it stops.
    std::atomic<bool> streamActive { false };
};
