#pragma once
#include "voices/MVoice.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct InstrumentSettings;
struct ZoneSettings;

// A voice that streams its zone from disk. The zone keeps only a preload (the
// first B frames from its start frame); the voice then plays a ring of K >= 2
// blocks of B frames that the process-wide streaming thread refills while the
// voice plays the others (K = 2 unless the host's blocks ask for more; see
// MInstrument::createVoices).
//
// The stream position counts frames played since the note started and indexes
// segments: segment 0 is the preload ([0, B)), segment s >= 1 lives in block
// (s - 1) % K ([sB, (s + 1)B)). Refill request n (counted from the start)
// fills segment n + 1 into block n % K; the start asks for segments 1 .. K,
// and entering segment s asks for everything up to segment s + K - 1.
//
// Threads. The audio thread never takes a lock here (real time); it hands its
// requests over through atomics:
//   - a start publishes the zone under a new generation (odd while it writes,
//     even once written, like a sequence lock) with its request count;
//   - entering a segment raises the request count (release) and wakes the
//     streaming thread (MStreamingThread::requestPass);
//   - the served count comes back in one word with the generation it serves,
//     so a served count of an earlier start is never taken for this one's.
// A server (the streaming thread; offline the rendering thread itself) reads
// the generation, zone and request count and checks the generation again
// afterwards (a read-modify-write, so no start slipped in between); it keeps
// the file position of that generation to itself. It reads a refill into a
// block of its own, checks the generation once more, trades that block for
// the ring's and then publishes the served count (release). The voice reads a
// block only once the refill that fills it for the current segment has been
// served (acquire), and asks for a refill of a block only after it left it, so
// a server never writes a block the voice is reading; a refill read for a
// start that was replaced is dropped, or published under its old generation,
// which the voice ignores. Servers of one engine take turns under the engine's
// stream-read lock (which the audio thread takes only offline). A block not
// served yet (the thread fell behind) plays as silence.
//
// Offline rendering (MInstrument::isNonRealtime): the streaming thread reads
// ahead as in real time, and the voice serves what it needs itself on the
// rendering thread when the thread has not got there yet (under the
// stream-read lock, which the rendering thread may wait for: offline
// rendering has no deadline), so no block is ever played before it is filled
// and a streamed render equals the same render from memory where both read the
// same frames (see README, "A streamed render and the render from memory").
//
// A voice streams only a zone that streams with the voice's own block size and
// storage format, with no more channels than its blocks hold; a zone held whole
// in memory plays from memory as in MVoice.
class MDSVoice : public MVoice
{
public:
    explicit MDSVoice(MInstrument* instrument);
    ~MDSVoice() override;

    // A fresh start primes the stream (blocks 1 .. K requested) and then
    // starts as MVoice does; a start while a steal is pending queues, and a
    // legato restart leaves the stream alone. A streaming zone the voice
    // cannot stream (other block size or format, no blocks) does not start.
    bool start(MZone* zone, uint8_t note, uint8_t velocity, uint8_t channel) override;
    // Reads at the stream position, which follows the memory position given
    // (unfolded over the loop's turns), after moving the ring on to it.
    void readInterpolated(double position, float& left, float& right) override;
    // index is a frame within the current segment (clamped to the block); with
    // otherBlock the frame of the segment that follows.
    void readFrame(int64_t index, float& left, float& right, bool otherBlock) override;

    // Allocates and clears `ringBlocks` blocks (at least 2) of
    // settings.streamBufferFrames frames of `channels` values (1 or 2) of the
    // storage format; false when the memory cannot be had (the voice then
    // streams nothing). Not while the voice plays or is served.
    bool allocateBlocks(const InstrumentSettings& settings, int32_t channels = 2, int32_t ringBlocks = 2);
    // The bytes allocateBlocks takes for those blocks (0 for values it
    // refuses; saturates).
    static int64_t blockBytesFor(int64_t frames, int32_t channels, bool store16Bit, int32_t ringBlocks);

    // Audio thread: asks for the refills up to and including request
    // `block`'s next turn (the refill of that block after the ones asked for
    // so far) and wakes the streaming thread. The render asks as it enters a
    // segment (enterSegment); the streaming benchmark drives refills with it.
    void requestRefill(int32_t block);
    // Streaming thread: serves the pending requests in order (see above).
    void serviceRequests();
    // Drops pending refills and forgets the zone. The engine calls it, with
    // the voice stopped and no pass serving it, before zones are deleted.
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
    int32_t getBlockChannels() const { return allocatedChannels; }
    int32_t getRingBlocks() const { return ringBlocks; }
    // Blocks were allocated (their buffers change hands with the streaming
    // thread's refills, so this is a flag of its own).
    bool hasBlocks() const { return allocatedFrames > 0; }
    // Bytes the voice's blocks hold.
    int64_t getReservedBytes() const { return hasBlocks() ? static_cast<int64_t>(blockBytes) * ringBlocks : 0; }
    // The serving side's file position (the next refill's first frame).
    int64_t getFilePosition() const { return filePosition.load(std::memory_order_relaxed); }
    uint64_t getRequestedCount() const { return requested.load(std::memory_order_acquire); }
    // Refills served for the voice's current start.
    uint64_t getServedCount() const;
    bool hasPendingRefills() const { return getServedCount() < getRequestedCount(); }
    // Segments entered before their refill had been served.
    uint64_t getUnderrunCount() const { return underruns; }
    // Blocks read from disk since construction.
    uint64_t getRefillCount() const { return refills.load(std::memory_order_relaxed); }
    // The cache lines of the current block that the next run reads.
    void prefetchRun(const RenderSegment& run) const override;

protected:
    // A steady stretch read from the preload or from the current segment's
    // block once its refill has been served.
    int32_t renderStreamedRun(const RenderSegment& run, int32_t from) override;

private:
    // A zone this voice can stream block by block.
    bool canStream(const MZone* candidate) const;
    // Audio thread: publishes the zone to stream (none: nothing) and the
    // first request count under a new generation.
    void publishStream(MZone* streamed, uint64_t requests);
    // Offline: serves the requests up to `upTo` on the calling (rendering)
    // thread, under the engine's stream-read lock.
    void serveInline(uint64_t upTo);
    // Serves pending requests up to `upTo`, the servers' turn held. Direct:
    // the caller is the voice's own thread, which reads into the ring itself;
    // otherwise into a block of the serving thread's own, then traded.
    void serveInTurn(uint64_t upTo, bool direct);
    // Silence over the frames of a block that a read from `from` (which moved
    // the file position to `next`) did not deliver: the sample ended.
    void clearUndelivered(void* block, const MZone& zone, int64_t from, int64_t next) const;
    void enterSegment(int64_t newSegment);
    void readBlockFrame(int32_t block, int64_t index, float& left, float& right) const;
    bool isOffline() const;

    double streamPosition = 0.0;
    // The memory position's frame at the last read, the start frame, and the
    // frames added by the loop's turns so far (see readInterpolated).
    double lastWhole = 0.0;
    double startFrame = 0.0;
    double unfolded = 0.0;
    int32_t currentBlock = -1;
    int64_t segment = 0;
    uint64_t underruns = 0;

    int32_t allocatedFrames = 0;
    int32_t allocatedChannels = 0;
    bool allocated16Bit = true;
    int32_t ringBlocks = 0;
    size_t blockBytes = 0;
    // The ring. A block's buffer changes hands with the server's refills; see
    // above for who touches which when.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;

    // The hand-over (see above). Written by the audio thread: the generation
    // (and by cancelStream, with no render and no server running), the zone
    // and the request count; by the servers: the served word.
    std::atomic<uint64_t> generation { 0 };
    std::atomic<MZone*> streamZone { nullptr };
    std::atomic<uint64_t> requested { 0 };
    std::atomic<uint64_t> served { 0 };
    // The generation the audio thread published last (even).
    uint64_t publishedGeneration = 0;

    // The servers' own, in their turn: the generation and zone they serve,
    // the refills served for it and the file position.
    uint64_t serverGeneration = 1;
    MZone* serverZone = nullptr;
    uint64_t serverServed = 0;
    std::atomic<int64_t> filePosition { 0 };

    std::atomic<uint64_t> refills { 0 };
    // Set when a streaming start primed the voice, cleared when it stops.
    std::atomic<bool> streamActive { false };
};
