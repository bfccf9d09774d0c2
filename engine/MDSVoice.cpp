#include "MDSVoice.h"
#include "InstrumentSettings.h"
#include "MInstrument.h"
#include "MStreamingThread.h"
#include "MZone.h"
#include "ZoneSettings.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
constexpr float shortScale = 1.0f / 32768.0f;
// Far beyond any note's length; keeps segment arithmetic away from overflow.
constexpr double maxSegment = 4.0e15;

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
// of blocks unread, and the voice's mutex is held meanwhile.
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

bool MDSVoice::allocateBlocks(const InstrumentSettings& settings)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (int b = 0; b < 2; ++b)
    {
        floatBlocks[b].reset();
        shortBlocks[b].reset();
    }
    streamZone = nullptr;
    allocatedFrames = 0;
    allocated16Bit = settings.store16Bit != 0;
    const int64_t frames = settings.streamBufferFrames;
    if (frames <= 0 || frames > std::numeric_limits<int32_t>::max() / 2)
        return false;
    // Interleaved stereo; a mono zone uses the first B values.
    const size_t values = static_cast<size_t>(frames) * 2;
    for (int b = 0; b < 2; ++b)
    {
        if (allocated16Bit)
            shortBlocks[b].reset(new (std::nothrow) int16_t[values]());
        else
            floatBlocks[b].reset(new (std::nothrow) float[values]());
    }
    const bool ok = allocated16Bit ? (shortBlocks[0] != nullptr && shortBlocks[1] != nullptr)
                                   : (floatBlocks[0] != nullptr && floatBlocks[1] != nullptr);
    if (!ok)
    {
        for (int b = 0; b < 2; ++b)
        {
            floatBlocks[b].reset();
            shortBlocks[b].reset();
        }
        return false;
    }
    allocatedFrames = static_cast<int32_t>(frames);
    return true;
}

bool MDSVoice::canStream(const MZone* candidate) const
{
    return candidate != nullptr && candidate->isStreaming() && hasBlocks()
        && candidate->getBlockFrames() == allocatedFrames && candidate->is16Bit() == allocated16Bit
        && candidate->getNumChannels() >= 1 && candidate->getNumChannels() <= 2
        && candidate->getFramesHeld() > 0;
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        streamZone = newZone;
        filePosition = primedFilePosition(newZone->getSettings(), allocatedFrames);
        served.store(0, std::memory_order_relaxed);
        requested.store(2, std::memory_order_release);
    }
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
        if (instrument != nullptr && instrument->isNonRealtime())
            serveInline();
        else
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
    segment = newSegment;
    currentBlock = static_cast<int32_t>((newSegment - 1) % 2);

    // Requests up to newSegment (filling segment newSegment + 1) exist from here on.
    const uint64_t wanted = static_cast<uint64_t>(newSegment) + 1;
    const uint64_t have = requested.load(std::memory_order_relaxed);
    const bool offline = instrument != nullptr && instrument->isNonRealtime();
    if (offline)
    {
        // Served here and now, before the voice reads on.
        if (have < wanted)
            requested.store(wanted, std::memory_order_release);
        serveInline();
    }
    else if (have + 1 == wanted)
        requestRefill(static_cast<int32_t>(have % 2));
    else if (have < wanted)
    {
        // The voice jumped over whole blocks (a very large increment): the
        // skipped refills are counted and the thread passes over them.
        requested.store(wanted, std::memory_order_release);
        MStreamingThread::requestPass();
    }
    if (served.load(std::memory_order_acquire) < static_cast<uint64_t>(newSegment))
        ++underruns;
}

int32_t MDSVoice::renderStreamedRun(const RenderSegment& run, int32_t from)
{
    if (!streaming || zone == nullptr || allocatedFrames <= 0)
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
        if (served.load(std::memory_order_acquire) < static_cast<uint64_t>(segment))
            return 0;
        const int32_t block = static_cast<int32_t>((segment - 1) % 2);
        source.shortData = allocated16Bit ? shortBlocks[block].get() : nullptr;
        source.floatData = allocated16Bit ? nullptr : floatBlocks[block].get();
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

void MDSVoice::requestRefill(int32_t block)
{
    // Requests alternate between the blocks; a request for the block that is
    // not next in turn counts the other block's refill before it.
    const uint64_t have = requested.load(std::memory_order_relaxed);
    const uint64_t next = have + ((have % 2) == static_cast<uint64_t>(block & 1) ? 1 : 2);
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
    // may be being written right now.
    if (served.load(std::memory_order_acquire) < static_cast<uint64_t>(wanted))
    {
        left = right = 0.0f;
        return;
    }
    readBlockFrame(static_cast<int32_t>((wanted - 1) % 2), index, left, right);
}

void MDSVoice::readBlockFrame(int32_t block, int64_t index, float& left, float& right) const
{
    const size_t i = static_cast<size_t>(index);
    if (allocated16Bit)
    {
        const int16_t* data = shortBlocks[block].get();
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
        const float* data = floatBlocks[block].get();
        if (mono)
            left = right = data[i];
        else
        {
            left = data[2 * i];
            right = data[2 * i + 1];
        }
    }
}

void MDSVoice::refillBlock(int32_t block)
{
    // Under the voice's mutex. The zone was checked against the blocks at
    // priming; check again so that a refill can never write more than the
    // block holds (B frames of at most two channels, 2 x B values).
    MZone* z = streamZone;
    if (z == nullptr || !canStream(z))
        return;
    void* destination = allocated16Bit ? static_cast<void*>(shortBlocks[block & 1].get())
                                       : static_cast<void*>(floatBlocks[block & 1].get());
    const int64_t from = filePosition;
    filePosition = z->readBlockLooped(from, destination);
    clearUndelivered(destination, *z, from, filePosition);
    refills.fetch_add(1, std::memory_order_relaxed);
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

bool MDSVoice::serveNextUnderLock()
{
    if (streamZone == nullptr)
        return false;
    const uint64_t done = served.load(std::memory_order_relaxed);
    const uint64_t wanted = requested.load(std::memory_order_acquire);
    if (done >= wanted)
        return false;
    if (wanted - done > 2)
    {
        // Only the last two requests matter; the voice has played past the
        // others. Move the file position over them without reading.
        filePosition = skipBlocks(filePosition, wanted - 2 - done, streamZone->getSettings(), allocatedFrames);
        served.store(wanted - 2, std::memory_order_release);
        return true;
    }
    refillBlock(static_cast<int32_t>(done % 2));
    served.store(done + 1, std::memory_order_release);
    return true;
}

void MDSVoice::serveInline()
{
    std::lock_guard<std::mutex> read(instrument->getStreamReadLock());
    std::lock_guard<std::mutex> lock(mutex);
    while (serveNextUnderLock())
    {
    }
}

namespace
{
// The streaming thread's own refill buffers, one per storage format, each the
// size of a voice's block: a refill is read into it and then traded for the
// voice's block it fills, so the block the voice gave up is the next refill's
// buffer. Only the streaming thread (and benchmarks serving voices without an
// engine on their own thread) uses them; it may allocate.
template <typename T>
struct SpareBlock
{
    std::unique_ptr<T[]> data;
    size_t values = 0;

    T* ensure(size_t wanted)
    {
        if (data == nullptr || values != wanted)
        {
            data.reset(new (std::nothrow) T[wanted]());
            values = data != nullptr ? wanted : 0;
        }
        return data.get();
    }
};

thread_local SpareBlock<int16_t> spareShort;
thread_local SpareBlock<float> spareFloat;
} // namespace

void MDSVoice::serviceRequests()
{
    if (served.load(std::memory_order_acquire) >= requested.load(std::memory_order_acquire))
        return;
    for (;;)
    {
        // What the next refill reads, noted under the mutex.
        MZone* z = nullptr;
        uint64_t startedAs = 0;
        uint64_t done = 0;
        int64_t from = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            z = streamZone;
            if (z == nullptr || !canStream(z))
                return;
            done = served.load(std::memory_order_relaxed);
            const uint64_t wanted = requested.load(std::memory_order_acquire);
            if (done >= wanted)
                return;
            if (wanted - done > 2)
            {
                serveNextUnderLock();  // the skip: no file read
                continue;
            }
            startedAs = generation;
            from = filePosition;
        }

        // The read, with no voice lock held: a new start of this voice meanwhile
        // waits for nothing. The zone lives as long as this pass (zones are
        // deleted under the stream-pass lock, which the pass holds).
        const size_t values = static_cast<size_t>(allocatedFrames) * 2;
        void* spare = allocated16Bit ? static_cast<void*>(spareShort.ensure(values))
                                     : static_cast<void*>(spareFloat.ensure(values));
        if (spare == nullptr)
            return;
        int64_t next = from;
        {
            // A voice without an engine (tools, benchmarks) shares no files.
            std::unique_lock<std::mutex> read;
            if (instrument != nullptr)
                read = std::unique_lock<std::mutex>(instrument->getStreamReadLock());
            next = z->readBlockLooped(from, spare);
        }
        clearUndelivered(spare, *z, from, next);

        std::lock_guard<std::mutex> lock(mutex);
        // Started again, or served meanwhile (offline rendering serves inline):
        // this read belongs to nobody.
        if (generation != startedAs || served.load(std::memory_order_relaxed) != done)
            return;
        // The voice does not read this block until the served count says so
        // (below, with release), so its buffer can be traded for the spare.
        const int32_t block = static_cast<int32_t>(done % 2);
        if (allocated16Bit)
            std::swap(shortBlocks[block], spareShort.data);
        else
            std::swap(floatBlocks[block], spareFloat.data);
        filePosition = next;
        refills.fetch_add(1, std::memory_order_relaxed);
        served.store(done + 1, std::memory_order_release);
    }
}

void MDSVoice::cancelStream()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    streamZone = nullptr;
    streamActive.store(false, std::memory_order_release);
    requested.store(served.load(std::memory_order_relaxed), std::memory_order_release);
}

void MDSVoice::stop()
{
    streamActive.store(false, std::memory_order_release);
    // May start a queued note, which primes the stream again.
    MVoice::stop();
}

int64_t MDSVoice::getFilePosition()
{
    std::lock_guard<std::mutex> lock(mutex);
    return filePosition;
}
