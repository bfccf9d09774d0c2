#include "streaming/MDSVoice.h"
#include "records/InstrumentSettings.h"
#include "MInstrument.h"
#include "streaming/MStreamingThread.h"
#include "model/MZone.h"
#include "voices/RenderSegment.h"
#include "records/ZoneSettings.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace
{
constexpr float shortScale = 1.0f / 32768.0f;
// Far beyond any note's length (2^39 blocks of at least 64 frames are
// centuries); keeps segment and request counts inside the served word.
constexpr double maxSegment = 549755813888.0;
// The served word: the generation's tag above the served count.
constexpr int countBits = 40;
constexpr uint64_t countMask = (uint64_t(1) << countBits) - 1;
constexpr uint64_t tagOf(uint64_t generation) { return (generation >> 1) & ((uint64_t(1) << (64 - countBits)) - 1); }
constexpr uint64_t servedWord(uint64_t generation, uint64_t count)
{
    return (tagOf(generation) << countBits) | (count & countMask);
}

// One block's advance of a refill position, wrapping in the loop as a refill
// does (a position at the loop end stays there until its block is read).
int64_t skipOneBlock(int64_t position, const ZoneSettings& z, int64_t b)
{
    const bool looping = z.playMode == 2 && z.loopStart >= 0 && z.loopEnd > z.loopStart;
    if (looping && position > z.loopEnd)
        position = z.loopStart + (position - z.loopEnd) % (z.loopEnd - z.loopStart);
    if (looping && b > z.loopEnd - position)
        position = z.loopStart + (b - (z.loopEnd - position)) % (z.loopEnd - z.loopStart);
    else if (position <= std::numeric_limits<int64_t>::max() - b)
        position += b;
    return position;
}

// The position after count blocks of b frames, as count single advances give
// it, in constant time: a voice with an enormous increment may leave billions
// of blocks unread, and the servers' turn is held meanwhile.
int64_t skipBlocks(int64_t position, uint64_t count, const ZoneSettings& z, int64_t b)
{
    if (count == 0 || b <= 0)
        return position;
    const bool looping = z.playMode == 2 && z.loopStart >= 0 && z.loopEnd > z.loopStart;
    if (!looping)
    {
        // Each advance happens while it stays inside the int64 range.
        if (position > std::numeric_limits<int64_t>::max() - b)
            return position;
        const __int128 room = (static_cast<__int128>(std::numeric_limits<int64_t>::max()) - position) / b;
        const __int128 steps = static_cast<__int128>(count) < room ? static_cast<__int128>(count) : room;
        return static_cast<int64_t>(position + steps * b);
    }
    // Every advance but the last, unrolled: past the loop end a position is
    // the loop start plus its distance past the end modulo the loop length,
    // however often it wrapped. The last advance is a single one, so the
    // result is exactly what count advances give.
    const int64_t loopLength = z.loopEnd - z.loopStart;
    if (position > z.loopEnd)
        position = z.loopStart + (position - z.loopEnd) % loopLength;
    if (b == loopLength)
    {
        // Blocks as long as the loop: a position before the loop start moves
        // on by whole blocks up to the loop, one inside the loop stays where
        // it is, and the loop's two ends take turns (a block read at the
        // start ends at the end, one read at the end wraps to the start).
        if (position < z.loopStart)
        {
            const uint64_t toLoop = static_cast<uint64_t>((z.loopStart - position + b - 1) / b);
            if (count <= toLoop)
                return position + static_cast<int64_t>(count) * b;
            position += static_cast<int64_t>(toLoop) * b;
            count -= toLoop;
        }
        if (position != z.loopStart && position != z.loopEnd)
            return position;
        return (count % 2 == 0) == (position == z.loopStart) ? z.loopStart : z.loopEnd;
    }
    const __int128 unrolled = static_cast<__int128>(position) + static_cast<__int128>(count - 1) * b;
    if (unrolled >= z.loopEnd)
        position = z.loopStart + static_cast<int64_t>((unrolled - z.loopEnd) % loopLength);
    else
        position = static_cast<int64_t>(unrolled);
    return skipOneBlock(position, z, b);
}
} // namespace

MDSVoice::MDSVoice(MInstrument* owner) : MVoice(owner) {}

MDSVoice::~MDSVoice() = default;

int64_t MDSVoice::blockBytesFor(int64_t frames, int32_t channels, bool store16Bit, int32_t ring)
{
    if (frames <= 0 || frames > std::numeric_limits<int32_t>::max() / 2 || channels < 1 || channels > 2 || ring < 2)
        return 0;
    const int64_t block = frames * channels * static_cast<int64_t>(store16Bit ? sizeof(int16_t) : sizeof(float));
    if (block > std::numeric_limits<int64_t>::max() / ring)
        return std::numeric_limits<int64_t>::max();
    return block * ring;
}

bool MDSVoice::allocateBlocks(const InstrumentSettings& settings, int32_t channels, int32_t ring)
{
    // Nothing is served or played meanwhile (the pool is being built): a new
    // generation leaves no served count or file position of before standing.
    publishStream(nullptr, 0);
    streamActive.store(false, std::memory_order_release);
    blocks.clear();
    allocatedFrames = 0;
    allocatedChannels = 0;
    ringBlocks = 0;
    blockBytes = 0;
    allocated16Bit = settings.store16Bit != 0;
    const int64_t frames = settings.streamBufferFrames;
    const int64_t bytes = blockBytesFor(frames, channels, allocated16Bit, ring);
    if (bytes <= 0 || bytes == std::numeric_limits<int64_t>::max())
        return false;
    const size_t each = static_cast<size_t>(bytes / ring);
    blocks.reserve(static_cast<size_t>(ring));
    for (int32_t b = 0; b < ring; ++b)
    {
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[each]());
        if (block == nullptr)
        {
            blocks.clear();
            return false;
        }
        blocks.push_back(std::move(block));
    }
    allocatedFrames = static_cast<int32_t>(frames);
    allocatedChannels = channels;
    ringBlocks = ring;
    blockBytes = each;
    return true;
}

bool MDSVoice::canStream(const MZone* candidate) const
{
    return candidate != nullptr && candidate->isStreaming() && hasBlocks()
        && candidate->getBlockFrames() == allocatedFrames && candidate->is16Bit() == allocated16Bit
        && candidate->getNumChannels() >= 1 && candidate->getNumChannels() <= allocatedChannels
        && candidate->getFramesHeld() > 0;
}

bool MDSVoice::isOffline() const
{
    return instrument != nullptr && instrument->isNonRealtime();
}

void MDSVoice::publishStream(MZone* streamed, uint64_t requests)
{
    // Odd while written: a server that read anything of it sees the
    // generation move when it checks again (its check is a read-modify-write
    // ordered before this one, or it sees the change).
    const uint64_t odd = generation.fetch_add(1, std::memory_order_acquire) + 1;
    streamZone.store(streamed, std::memory_order_relaxed);
    requested.store(requests, std::memory_order_relaxed);
    publishedGeneration = odd + 1;
    generation.store(publishedGeneration, std::memory_order_release);
}

uint64_t MDSVoice::getServedCount() const
{
    const uint64_t word = served.load(std::memory_order_acquire);
    return (word >> countBits) == tagOf(publishedGeneration) ? (word & countMask) : 0;
}

int64_t MDSVoice::primedFilePosition(const ZoneSettings& z, int64_t b)
{
    // The same wrap as MZone::readBlockLooped applies to the preload read, so
    // the first refill continues exactly where the preload ended.
    int64_t p = z.start < 0 ? 0 : z.start;
    const bool looping = z.playMode == 2 && z.loopStart >= 0 && z.loopEnd > z.loopStart;
    if (!looping)
        return p > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : p + b;
    const int64_t loopLength = z.loopEnd - z.loopStart;
    if (p > z.loopEnd)
        p = z.loopStart + (p - z.loopEnd) % loopLength;
    if (b > z.loopEnd - p)
        return z.loopStart + (b - (z.loopEnd - p)) % loopLength;
    return p + b;
}

bool MDSVoice::start(MZone* newZone, uint8_t newNote, uint8_t velocity, uint8_t newChannel)
{
    // Queued starts and legato restarts leave the stream as it is.
    if (newZone == nullptr || stealPending || playing)
        return MVoice::start(newZone, newNote, velocity, newChannel);

    const bool streams = canStream(newZone);
    // A streaming zone holds only its preload: without blocks that fit it the
    // voice could not play past the first block.
    if (newZone->isStreaming() && !streams)
        return false;

    if (streams)
        publishStream(newZone, static_cast<uint64_t>(ringBlocks));
    streamPosition = 0.0;
    segment = 0;
    currentBlock = -1;
    startFrame = lastWhole = static_cast<double>(newZone->getSettings().start);
    unfolded = 0.0;

    const bool started = MVoice::start(newZone, newNote, velocity, newChannel);
    // Whether the voice streams is decided by the voice and the zone, never by
    // the engine's current settings.
    streaming = started && streams;
    blockFrames = streams ? allocatedFrames : blockFrames;
    if (!started && streams)
    {
        cancelStream();
        return false;
    }
    if (streaming)
    {
        // What the first frames interpolate with, as from memory.
        newZone->getFrameBeforeStart(carriedLeft, carriedRight);
        streamActive.store(true, std::memory_order_release);
        // The streaming thread reads ahead, offline too (where the voice
        // reads a block itself when the thread has not got there yet).
        MStreamingThread::requestPass();
    }
    return started;
}

void MDSVoice::readInterpolated(double at, float& left, float& right)
{
    if (!streaming)
    {
        MVoice::readInterpolated(at, left, right);
        return;
    }
    // The stream position follows the memory position it is given, unfolded
    // over the loop's turns and counted from the start frame: the voice reads
    // the same frames at the same fractions as a voice playing the zone from
    // memory (a separately summed position would round differently).
    const double whole = std::trunc(at);
    if (std::isfinite(whole) && zone != nullptr)
    {
        const ZoneSettings& z = zone->getSettings();
        if (whole < lastWhole && z.playMode == 2 && z.loopEnd > z.loopStart)
        {
            const double length = static_cast<double>(z.loopEnd - z.loopStart);
            double turns = std::round((lastWhole + increment - whole) / length);
            if (!(turns >= 1.0))
                turns = 1.0;
            unfolded += turns * length;
        }
        lastWhole = whole;
        double frames = unfolded + whole - startFrame;
        if (!(frames >= 0.0))
            frames = 0.0;
        streamPosition = frames + (at - whole);
    }
    // The ring moves on to the segment that holds the position before the read.
    const double b = static_cast<double>(allocatedFrames);
    if (streamPosition >= b && std::isfinite(streamPosition))
    {
        double s = std::floor(streamPosition / b);
        if (s > maxSegment)
            s = maxSegment;
        const int64_t newSegment = static_cast<int64_t>(s);
        if (newSegment != segment)
            enterSegment(newSegment);
    }
    MVoice::readInterpolated(streamPosition, left, right);
}

void MDSVoice::enterSegment(int64_t newSegment)
{
    // The frame before the seam, for interpolating across it.
    readFrame(allocatedFrames - 1, carriedLeft, carriedRight, false);
    const int64_t k = ringBlocks > 0 ? ringBlocks : 2;
    segment = newSegment;
    currentBlock = static_cast<int32_t>((newSegment - 1) % k);

    // Requests up to newSegment + K - 2 (filling segment newSegment + K - 1)
    // exist from here on; a voice that jumped over whole blocks (a very large
    // increment) counts the skipped refills too, and the server passes over
    // them.
    const uint64_t wanted = static_cast<uint64_t>(newSegment) + static_cast<uint64_t>(k) - 1;
    if (requested.load(std::memory_order_relaxed) < wanted)
        requested.store(wanted, std::memory_order_release);
    MStreamingThread::requestPass();
    if (isOffline() && getServedCount() < static_cast<uint64_t>(newSegment))
        serveInline(static_cast<uint64_t>(newSegment));
    if (getServedCount() < static_cast<uint64_t>(newSegment))
        ++underruns;
}

int32_t MDSVoice::renderStreamedRun(const RenderSegment& run, int32_t from)
{
    if (!streaming || zone == nullptr || allocatedFrames <= 0 || ringBlocks < 2)
        return 0;
    const int64_t b = allocatedFrames;
    // The stream's frame counts stay where a double holds a stream position's
    // fraction exactly (the stretch reads the memory position's fraction).
    constexpr double exactFrames = 1073741824.0;  // 2^30
    if (segment < 0 || static_cast<double>(segment + 1) * static_cast<double>(b) > exactFrames
        || !(unfolded >= 0.0 && unfolded < exactFrames))
        return 0;
    // A read whose position wrapped at the loop moves the stream on first:
    // the frame path does that turn.
    const double at = static_cast<double>(static_cast<float>(position));
    if (!(at >= 0.0 && at < exactFrames))
        return 0;
    const double whole = std::trunc(at);
    if (whole < lastWhole)
        return 0;
    const int64_t streamFrame = static_cast<int64_t>(unfolded + whole - startFrame);
    // Stream frame s of the current segment is frame s - unfolded + start of
    // the memory position's frames: a read at memory frame w takes the
    // segment's frame w + toStream - base.
    const int64_t toStream = static_cast<int64_t>(unfolded - startFrame);

    StretchSource source;
    source.stream = true;
    source.unfolded = unfolded;
    source.lastWhole = lastWhole;
    source.startFrame = startFrame;
    if (segment == 0)
    {
        // The preload, read where the zone holds its frames as they are.
        int64_t shift = 0, first = 0, last = 0;
        if (streamFrame < 0 || streamFrame >= b || !zone->preloadStretch(streamFrame, shift, first, last))
            return 0;
        source.shortData = zone->getShortData();
        source.floatData = zone->getFloatData();
        source.stride = zone->getNumChannels();
        source.offset = toStream + shift;
        source.first = first + shift;
        source.last = last + shift;
        // A turn of the loop leaves the piece.
        source.wrapsMove = false;
    }
    else
    {
        // Served counts only grow: a block served now stays this segment's.
        if (getServedCount() < static_cast<uint64_t>(segment))
            return 0;
        const uint8_t* data = blocks[static_cast<size_t>((segment - 1) % ringBlocks)].get();
        source.shortData = allocated16Bit ? reinterpret_cast<const int16_t*>(data) : nullptr;
        source.floatData = allocated16Bit ? nullptr : reinterpret_cast<const float*>(data);
        source.stride = mono ? 1 : 2;
        source.offset = toStream - segment * b;
        source.first = 0;
        source.last = b;
        source.wrapsMove = true;
    }
    const int32_t rendered = renderStretch(run, from, source);
    if (rendered > 0)
    {
        unfolded = source.unfolded;
        lastWhole = source.lastWhole;
        streamPosition = source.streamPosition;
    }
    return rendered;
}

void MDSVoice::prefetchRun(const RenderSegment& run) const
{
    if (!streaming || !isPlaying() || segment <= 0 || ringBlocks < 2 || allocatedFrames <= 0
        || getServedCount() < static_cast<uint64_t>(segment))
        return;
    // Where renderStreamedRun will read: the stream frame of the position,
    // in the current segment's block, and as far as the run's frames reach.
    const double at = position;
    const double reach = static_cast<double>(run.frames) * increment;
    if (!(at >= 0.0 && at < 1.0e9 && unfolded >= 0.0 && unfolded < 1.0e12 && reach >= 0.0 && reach < 1.0e9))
        return;
    const int64_t b = allocatedFrames;
    int64_t first = static_cast<int64_t>(unfolded - startFrame) + static_cast<int64_t>(at) - segment * b - 1;
    int64_t last = first + static_cast<int64_t>(reach) + 4;
    if (first < 0)
        first = 0;
    if (last > b)
        last = b;
    const int64_t frameBytes = (allocated16Bit ? 2 : 4) * (mono ? 1 : 2);
    const char* data = reinterpret_cast<const char*>(blocks[static_cast<size_t>((segment - 1) % ringBlocks)].get());
    for (int64_t byte = first * frameBytes; byte < last * frameBytes; byte += 64)
        __builtin_prefetch(data + byte, 0, 3);
}

void MDSVoice::requestRefill(int32_t block)
{
    // Request n fills block n % K: the next request that fills this block.
    const uint64_t k = ringBlocks > 0 ? static_cast<uint64_t>(ringBlocks) : 2;
    const uint64_t have = requested.load(std::memory_order_relaxed);
    const uint64_t turn = static_cast<uint64_t>(block) % k;
    const uint64_t next = have + ((turn + k - have % k) % k) + 1;
    requested.store(next, std::memory_order_release);
    // A refused release (semaphore full) leaves the request pending for the next pass.
    MStreamingThread::requestPass();
}

void MDSVoice::readFrame(int64_t index, float& left, float& right, bool otherBlock)
{
    if (!streaming)
    {
        MVoice::readFrame(index, left, right, otherBlock);
        return;
    }
    const int64_t b = allocatedFrames;
    if (index < 0)
        index = 0;
    else if (index >= b)
        index = b - 1;
    const int64_t wanted = segment + (otherBlock ? 1 : 0);
    if (wanted == 0)
    {
        // The preload.
        if (zone != nullptr)
            zone->getFrame(index, left, right);
        else
            left = right = 0.0f;
        return;
    }
    // A block whose refill has not been served yet holds another segment and
    // may be being written right now. Offline the voice reads it now.
    if (getServedCount() < static_cast<uint64_t>(wanted) && isOffline())
        serveInline(static_cast<uint64_t>(wanted));
    if (getServedCount() < static_cast<uint64_t>(wanted) || ringBlocks < 2)
    {
        left = right = 0.0f;
        return;
    }
    readBlockFrame(static_cast<int32_t>((wanted - 1) % ringBlocks), index, left, right);
}

void MDSVoice::readBlockFrame(int32_t block, int64_t index, float& left, float& right) const
{
    const size_t i = static_cast<size_t>(index);
    const uint8_t* bytes = blocks[static_cast<size_t>(block)].get();
    if (allocated16Bit)
    {
        const int16_t* data = reinterpret_cast<const int16_t*>(bytes);
        if (mono)
            left = right = static_cast<float>(data[i]) * shortScale;
        else
        {
            left = static_cast<float>(data[2 * i]) * shortScale;
            right = static_cast<float>(data[2 * i + 1]) * shortScale;
        }
    }
    else
    {
        const float* data = reinterpret_cast<const float*>(bytes);
        if (mono)
            left = right = data[i];
        else
        {
            left = data[2 * i];
            right = data[2 * i + 1];
        }
    }
}

void MDSVoice::clearUndelivered(void* block, const MZone& z, int64_t from, int64_t next) const
{
    // A looping zone's block is always full; a block that reaches the end of
    // the sample holds fewer frames than B, and the rest reads as silence.
    const ZoneSettings& settings = z.getSettings();
    if (settings.playMode == 2 && settings.loopStart >= 0 && settings.loopEnd > settings.loopStart)
        return;
    const int64_t b = allocatedFrames;
    const int64_t delivered = std::max<int64_t>(0, std::min<int64_t>(b, next - std::max<int64_t>(0, from)));
    if (delivered >= b)
        return;
    const size_t valueBytes = allocated16Bit ? sizeof(int16_t) : sizeof(float);
    const size_t frameBytes = valueBytes * static_cast<size_t>(z.getNumChannels());
    std::memset(static_cast<char*>(block) + static_cast<size_t>(delivered) * frameBytes, 0,
                static_cast<size_t>(b - delivered) * frameBytes);
}

void MDSVoice::serveInline(uint64_t upTo)
{
    std::unique_lock<std::mutex> turn;
    if (instrument != nullptr)
        turn = std::unique_lock<std::mutex>(instrument->getStreamReadLock());
    serveInTurn(upTo, true);
}

namespace
{
// The serving thread's own block, the size of a voice's block: a refill is
// read into it and then traded for the ring's block it fills, so the block
// the voice gave up is the next refill's buffer. Only a serving thread other
// than the voice's (the streaming thread, benchmarks serving voices without
// an engine on their own thread) uses it; it may allocate.
struct SpareBlock
{
    std::unique_ptr<uint8_t[]> data;
    size_t bytes = 0;

    uint8_t* ensure(size_t wanted)
    {
        if (data == nullptr || bytes != wanted)
        {
            data.reset(new (std::nothrow) uint8_t[wanted]());
            bytes = data != nullptr ? wanted : 0;
        }
        return data.get();
    }
};

thread_local SpareBlock spare;
} // namespace

void MDSVoice::serviceRequests()
{
    // Nothing asked for this start beyond what was served: nothing to do (a
    // request made meanwhile comes with a pass of its own).
    const uint64_t g = generation.load(std::memory_order_acquire);
    const uint64_t word = served.load(std::memory_order_acquire);
    const uint64_t done = (word >> countBits) == tagOf(g) ? (word & countMask) : 0;
    if ((g & 1) == 0 && done >= requested.load(std::memory_order_acquire))
        return;
    std::unique_lock<std::mutex> turn;
    if (instrument != nullptr)
        turn = std::unique_lock<std::mutex>(instrument->getStreamReadLock());
    serveInTurn(std::numeric_limits<uint64_t>::max(), false);
}

void MDSVoice::serveInTurn(uint64_t upTo, bool direct)
{
    if (!hasBlocks() || ringBlocks < 2)
        return;
    const uint64_t k = static_cast<uint64_t>(ringBlocks);
    for (;;)
    {
        // What to serve: the zone and requests of one generation, checked
        // again after they were read.
        const uint64_t g = generation.load(std::memory_order_acquire);
        if ((g & 1) != 0)
            return;  // a start is being published; it asks for a pass
        MZone* z = streamZone.load(std::memory_order_relaxed);
        const uint64_t wanted = requested.load(std::memory_order_acquire);
        if (generation.fetch_add(0, std::memory_order_acq_rel) != g)
            continue;
        if (z == nullptr || !canStream(z))
            return;
        if (g != serverGeneration)
        {
            // A new start: its stream begins after the preload.
            serverGeneration = g;
            serverZone = z;
            serverServed = 0;
            filePosition.store(primedFilePosition(z->getSettings(), allocatedFrames), std::memory_order_relaxed);
        }
        const uint64_t goal = std::min(wanted, upTo);
        if (serverServed >= goal)
            return;
        if (wanted - serverServed > k)
        {
            // Only the last K requests matter; the voice has played past the
            // others. Move the file position over them without reading.
            filePosition.store(skipBlocks(filePosition.load(std::memory_order_relaxed), wanted - k - serverServed,
                                          z->getSettings(), allocatedFrames),
                               std::memory_order_relaxed);
            serverServed = wanted - k;
            served.store(servedWord(g, serverServed), std::memory_order_release);
            continue;
        }
        const size_t slot = static_cast<size_t>(serverServed % k);
        const int64_t from = filePosition.load(std::memory_order_relaxed);
        int64_t next = from;
        if (direct)
        {
            // The voice's own thread: it reads no block while it serves.
            next = z->readBlockLooped(from, blocks[slot].get());
            clearUndelivered(blocks[slot].get(), *z, from, next);
        }
        else
        {
            uint8_t* buffer = spare.ensure(blockBytes);
            if (buffer == nullptr)
                return;
            next = z->readBlockLooped(from, buffer);
            clearUndelivered(buffer, *z, from, next);
            // Started again meanwhile: this read belongs to nobody.
            if (generation.fetch_add(0, std::memory_order_acq_rel) != g)
                continue;
            // The voice does not read this block until the served count says
            // so (below, with release), so its buffer can be traded.
            std::swap(blocks[slot], spare.data);
        }
        filePosition.store(next, std::memory_order_relaxed);
        ++serverServed;
        refills.fetch_add(1, std::memory_order_relaxed);
        served.store(servedWord(g, serverServed), std::memory_order_release);
    }
}

void MDSVoice::cancelStream()
{
    streamActive.store(false, std::memory_order_release);
    publishStream(nullptr, 0);
}

void MDSVoice::stop()
{
    streamActive.store(false, std::memory_order_release);
    // May start a queued note, which primes the stream again.
    MVoice::stop();
}
