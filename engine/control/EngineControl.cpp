#include "control/EngineControl.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
double steadyMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// readCurrent gives the audio thread this long to take what was handed over
// before the save (the host stopping its blocks meanwhile is noticed sooner,
// see isServed).
constexpr int blockWaitAttempts = 2000;
} // namespace

EngineControl::EngineControl(MInstrument& owner) : engine(owner) {}

EngineControl::~EngineControl() = default;

//==== Playback ==============================================================

void EngineControl::setPlaybackActive(bool active)
{
    // Blocks are expected from now on: what is written meanwhile waits for
    // the first one (unless none comes for a while, see isServed).
    lastBlockMs.store(active ? steadyMs() : 0.0, std::memory_order_release);
    playbackActive.store(active, std::memory_order_release);
    trySettle();
}

bool EngineControl::isServed() const
{
    if (!playbackActive.load(std::memory_order_acquire) || blocksPaused.load(std::memory_order_acquire) > 0)
        return false;
    const double last = lastBlockMs.load(std::memory_order_acquire);
    if (last <= 0.0)
        return false;
    return steadyMs() - last < stallMs + 4.0 * blockMs.load(std::memory_order_relaxed);
}

void EngineControl::setBlocksPaused(bool paused)
{
    blocksPaused.fetch_add(paused ? 1 : -1, std::memory_order_acq_rel);
    if (paused)
        trySettle();
    else
        // Blocks come again from now on (not from the last one before the
        // pause, which may lie long ago).
        lastBlockMs.store(steadyMs(), std::memory_order_release);
}

//==== Hand-overs ============================================================

void EngineControl::post(const EngineCommand& command)
{
    if (engine.isClosing())
        return;
    EngineCommand stamped = command;
    stamped.ticket = takeTicket();
    // The queue holds far more than the writers of a block can hand over; it
    // is full only when no block has taken it for a long while (a load), and
    // then the writer that finds it full applies what waits itself, or waits
    // for the blocks to take it. The audio thread never posts: what it
    // writes goes into slots that never fill (writeHostValue).
    for (int attempt = 0; !queue.tryPush(stamped); ++attempt)
    {
        if (engine.isClosing())
            return;
        trySettle();
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Before playback is prepared (or after it is released) no block will
    // come: the change takes effect now. While prepared, the blocks take it;
    // should the host stop sending them for a while, readers and the
    // processor's timer apply it (trySettle).
    if (!isPlaybackActive())
        trySettle();
}

void EngineControl::writeHostValue(int32_t slot, uint32_t bits)
{
    if (engine.isClosing())
        return;
    hostValues.write(slot, bits, takeTicket());
    hostValueWrites.fetch_add(1, std::memory_order_release);
    // As for a hand-over: without blocks it takes effect now (the owner lock
    // only by try, so this never waits either).
    if (!isPlaybackActive())
        trySettle();
}

EngineCommand EngineControl::command(EngineCommand::Kind kind, uint8_t flags, int32_t index, uint64_t generation)
{
    EngineCommand made;
    made.kind = kind;
    made.flags = flags;
    made.index = index;
    made.generation = generation;
    return made;
}

void EngineControl::postSetting(uint32_t offset, uint32_t bits, bool reapply)
{
    EngineCommand made = command(EngineCommand::Kind::settingsField, reapply ? EngineCommand::reapplyFlag : 0, 0, 0);
    made.offset = offset;
    made.bits = bits;
    post(made);
}

void EngineControl::postGroupSetting(int32_t group, uint32_t offset, uint32_t bits, bool reapplyZones, bool notify,
                                     uint64_t generation)
{
    const auto flags = static_cast<uint8_t>((reapplyZones ? EngineCommand::reapplyFlag : 0)
                                            | (notify ? EngineCommand::notifyFlag : 0));
    EngineCommand made = command(EngineCommand::Kind::groupField, flags, group, generation);
    made.offset = offset;
    made.bits = bits;
    post(made);
}

void EngineControl::postPitchBend(float position)
{
    EngineCommand made = command(EngineCommand::Kind::pitchBend, 0, 0, 0);
    made.bits = floatBits(position);
    post(made);
}

void EngineControl::postGroupActive(int32_t group, bool active, uint64_t generation)
{
    post(command(EngineCommand::Kind::groupActive, active ? EngineCommand::activeFlag : 0, group, generation));
}

void EngineControl::postSelectOnlyGroup(int32_t group, uint64_t generation)
{
    post(command(EngineCommand::Kind::selectOnlyGroup, 0, group, generation));
}

void EngineControl::postSelectGroup(int32_t group, uint64_t generation)
{
    post(command(EngineCommand::Kind::selectGroup, 0, group, generation));
}

void EngineControl::postReleaseVoices(bool onlyHeld, bool fast)
{
    const auto flags = static_cast<uint8_t>((onlyHeld ? EngineCommand::onlyHeldFlag : 0)
                                            | (fast ? EngineCommand::fastFlag : 0));
    post(command(EngineCommand::Kind::releaseVoices, flags, 0, 0));
}

void EngineControl::trySettle()
{
    // Whoever holds the owner lock applies what waits before it lets go
    // (unlockOwner), so a busy lock is never waited for here.
    while (anythingWaiting() && !isServed() && !engine.isClosing())
    {
        if (!lockUnlessLoading(false))
            return;
        settleLocked();
        releaseOwner();
    }
}

//==== Owner lock and exclusive sections =====================================

bool EngineControl::lockUnlessLoading(bool wait)
{
    for (int attempt = 0;; ++attempt)
    {
        if (engine.isLoading())
            return false;
        if (tryLockOwner())
        {
            // A load lets the lock go while it waits for another thread.
            if (engine.isLoading())
            {
                releaseOwner();
                return false;
            }
            return true;
        }
        if (!wait)
            return false;
        if (attempt < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void EngineControl::lockOwner()
{
    ownerLock.lock();
    ownerThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool EngineControl::tryLockOwner()
{
    // This thread holds it already (a hand-over from inside a read): the
    // holder applies what waits when it lets go.
    if (ownerThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return false;
    if (!ownerLock.try_lock())
        return false;
    ownerThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void EngineControl::releaseOwner()
{
    ownerThread.store(std::thread::id(), std::memory_order_relaxed);
    ownerLock.unlock();
}

void EngineControl::unlockOwner()
{
    releaseOwner();
    trySettle();
}

void EngineControl::settleLocked()
{
    if (isServed())
        return;
    // No block will apply what waits or publish what changed: done here,
    // taking every record as it is (no block runs, so this costs no block
    // its time, and what a bare engine's user wrote directly shows too).
    excludeRender();
    applyWaiting();
    publish(true, true, true);
    admitRender();
}

void EngineControl::excludeRender()
{
    exclusions.fetch_add(1, std::memory_order_seq_cst);
    waitForBlockInFlight();
}

void EngineControl::waitForBlockInFlight() const
{
    // At most the block in progress, which never waits for this thread.
    for (int attempt = 0; renderInFlight.load(std::memory_order_seq_cst); ++attempt)
    {
        if (attempt < 16)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void EngineControl::beginHoldingBack()
{
    // Before the render is kept out, so that no block kept out by this load
    // leaves the queue to fill. A late state of a load before, which no
    // block applied yet, belongs to this thread once the block in progress
    // has ended (its events came before this load's).
    holdingBack.store(true, std::memory_order_seq_cst);
    holdingLate.store(false, std::memory_order_seq_cst);
    excludeRender();
    engine.applyHeldBackEvents(true);
}

void EngineControl::applyHeldBack()
{
    // From here on the blocks empty the MIDI queue into the late state; the
    // one that may be emptying it into the first state now ends first (a
    // block sets renderInFlight before it reads holdingBack, this thread
    // clears holdingBack before it reads renderInFlight: one of the two sees
    // the other). What the queue still holds is newer than both states.
    holdingLate.store(true, std::memory_order_seq_cst);
    holdingBack.store(false, std::memory_order_seq_cst);
    waitForBlockInFlight();
    engine.dropNoteStartsQueuedUntilNow();
    engine.applyHeldBackEvents(false);
}

void EngineControl::admitRender()
{
    exclusions.fetch_sub(1, std::memory_order_seq_cst);
}

EngineControl::Exclusive::Exclusive(EngineControl& control, Kind kind) : owner(control), forLoad(kind == Kind::load)
{
    if (forLoad)
    {
        owner.lockOwner();
        locked = true;
    }
    else
    {
        if (!owner.lockUnlessLoading(true))
            return;
        locked = true;
    }
    holding = true;
    // The MIDI sent during a load is held back from its first kept-out
    // block on.
    if (forLoad)
        owner.beginHoldingBack();
    else
        owner.excludeRender();
    // What was handed over before this section belongs before it.
    owner.applyWaiting();
}

EngineControl::Exclusive::~Exclusive()
{
    if (!holding)
        return;
    if (!locked)
        takeBack();
    // A load ends by applying the MIDI sent meanwhile (after its controller
    // resets), to the new instrument or to the old one given back.
    if (forLoad)
        owner.applyHeldBack();
    // What was handed over meanwhile (during a load: kept for after it).
    owner.applyWaiting();
    owner.publish(true, true, true);
    owner.admitRender();
    owner.unlockOwner();
}

void EngineControl::Exclusive::letGo()
{
    if (holding && locked)
    {
        owner.releaseOwner();
        locked = false;
    }
}

void EngineControl::Exclusive::takeBack()
{
    if (holding && !locked)
    {
        owner.lockOwner();
        locked = true;
    }
}

//==== A saved state =========================================================

EngineControl::Applied EngineControl::applyState(const StateImage& image)
{
    StateSlot* slot = nullptr;
    int32_t index = 0;
    for (;;)
    {
        for (index = 0; index < numStateSlots; ++index)
        {
            int expected = StateSlot::free;
            if (stateSlots[index].stage.compare_exchange_strong(expected, StateSlot::filling))
            {
                slot = &stateSlots[index];
                break;
            }
        }
        if (slot != nullptr)
            break;
        if (engine.isClosing())
            return Applied::nothing;
        trySettle();
        pauseForBlock();
    }
    // The slot is this thread's until it is queued: the copy may allocate.
    slot->image = image;
    slot->stage.store(StateSlot::queued, std::memory_order_release);

    post(command(EngineCommand::Kind::applyState, 0, index, 0));

    while (slot->stage.load(std::memory_order_acquire) != StateSlot::done)
    {
        // Abandoned: the slot stays queued (the engine is going away).
        if (engine.isClosing())
            return Applied::nothing;
        trySettle();
        if (slot->stage.load(std::memory_order_acquire) != StateSlot::done)
            pauseForBlock();
    }
    const Applied result = slot->result;
    slot->stage.store(StateSlot::free, std::memory_order_release);
    return result;
}

void EngineControl::applyStateSlot(int32_t index)
{
    if (index < 0 || index >= numStateSlots)
        return;
    StateSlot& slot = stateSlots[index];
    if (slot.stage.load(std::memory_order_acquire) != StateSlot::queued)
        return;
    slot.result = engine.applyStateImage(slot.image);
    // What the host wrote after it asked for this state stays on top of it,
    // and what it wrote before stays under it. A state refused leaves the
    // engine as it was, the host's writes included.
    if (slot.image.requestTicket != 0 && slot.result != Applied::nothing)
        hostValues.retakeAfter(slot.image.requestTicket);
    slot.stage.store(StateSlot::done, std::memory_order_release);
}

//==== The render side =======================================================

bool EngineControl::beginBlock(int32_t numFrames)
{
    // A block came (also one kept out below): writers leave what they hand
    // over to the blocks from now on.
    lastBlockMs.store(steadyMs(), std::memory_order_release);
    renderInFlight.store(true, std::memory_order_seq_cst);
    if (exclusions.load(std::memory_order_seq_cst) > 0)
    {
        // A load holds back what was sent: the queue never fills, however
        // long the load runs.
        if (holdingBack.load(std::memory_order_seq_cst))
            engine.holdBackQueuedEvents(false);
        else if (holdingLate.load(std::memory_order_seq_cst))
            engine.holdBackQueuedEvents(true);
        renderInFlight.store(false, std::memory_order_release);
        if (!engine.isLoading())
            excludedBlocks.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The first block after a load: what came at the load's end, before the
    // block's own events.
    if (holdingLate.load(std::memory_order_seq_cst))
    {
        engine.applyHeldBackEvents(true);
        holdingLate.store(false, std::memory_order_seq_cst);
    }
    const float rate = engine.getSampleRate();
    blockMs.store(rate > 0.0f ? 1000.0 * numFrames / static_cast<double>(rate) : 0.0, std::memory_order_relaxed);
    applyWaiting();
    return true;
}

void EngineControl::endBlock()
{
    publish(false, false, false);
    renderInFlight.store(false, std::memory_order_release);
}

void EngineControl::applyWaiting()
{
    // At most maxAppliedPerBlock records: the rest, and what writers hand
    // over meanwhile, wait for the next block. Host values are taken in
    // ticket order among the records: each before the first record handed
    // over after it. The settings are re-applied once, after the fields of
    // everything taken now are written: a re-application follows the whole
    // record as it then is, so a block of host automation costs one, not one
    // per value.
    // Every write counted here has its value in its slot already.
    const uint64_t writesSeen = hostValueWrites.load(std::memory_order_acquire);
    HostValueSlots::Due due[HostValueSlots::capacity];
    int32_t dueCount = hostValues.collectDue(due);
    int32_t nextDue = 0;
    bool reapplySettings = false;
    const auto takeValuesBefore = [&](uint64_t ticket) {
        for (; nextDue < dueCount && due[nextDue].ticket < ticket; ++nextDue)
            reapplySettings = engine.applyCommand(hostValues.take(due[nextDue])) || reapplySettings;
    };

    EngineCommand record;
    bool drained = true;
    for (size_t n = 0;; ++n)
    {
        if (n == maxAppliedPerBlock)
        {
            drained = queue.empty();
            break;
        }
        if (!queue.tryPop(record))
            break;
        takeValuesBefore(record.ticket);
        if (record.kind == EngineCommand::Kind::applyState)
        {
            if (reapplySettings)
                engine.updateSettings();
            reapplySettings = false;
            applyStateSlot(record.index);
            // A restore makes the host values written after its request due
            // again: they go on top of it.
            dueCount = hostValues.collectDue(due);
            nextDue = 0;
            takeValuesBefore(record.ticket);
        }
        else
        {
            reapplySettings = engine.applyCommand(record) || reapplySettings;
        }
        applied.fetch_add(1, std::memory_order_release);
    }
    // Host values written after every record taken; when records were left
    // for the next block, the values after them wait with them.
    if (drained)
    {
        takeValuesBefore(~uint64_t(0));
        hostValueWritesTaken = writesSeen;
    }
    if (reapplySettings)
        engine.updateSettings();
}

bool EngineControl::snapshotChanged() const
{
    const EngineSnapshot& last = exchange.lastPublished();
    return last.publication == 0 || last.handOversApplied != applied.load(std::memory_order_relaxed)
        || last.hostValueWritesTaken != hostValueWritesTaken
        || last.groupListGeneration != engine.groupListGeneration
        || last.recordsVersion != engine.groupRecordsVersion || last.currentGroup != engine.currentGroupIndex
        || std::memcmp(&last.pitchBend, &engine.bendPosition, sizeof(float)) != 0 || last.program != engine.program
        || std::memcmp(last.controllers, engine.controllers, sizeof(last.controllers)) != 0
        || std::memcmp(&last.settings, &engine.settings, sizeof(InstrumentSettings)) != 0;
}

void EngineControl::publish(bool inSection, bool force, bool everyRecord)
{
    if (snapshotGeneration != engine.groupListGeneration
        || exchange.back().groups.size() != engine.groups.size())
    {
        // A new group list: the buffers are sized for it only in an exclusive
        // section (the audio thread allocates nothing); loads end in one.
        if (!inSection)
            return;
        exchange.resize(engine.getNumGroups());
        snapshotGeneration = engine.groupListGeneration;
    }
    else if (!force && !snapshotChanged())
    {
        return;
    }

    EngineSnapshot& b = exchange.back();
    std::vector<uint64_t>& versions = exchange.backVersions();
    b.settings = engine.settings;
    b.currentGroup = engine.currentGroupIndex;
    b.pitchBend = engine.bendPosition;
    b.program = engine.program;
    std::memcpy(b.controllers, engine.controllers, sizeof(b.controllers));
    const size_t count = engine.groups.size();
    const auto copyRecord = [&](size_t i) {
        const MGroup& group = *engine.groups[i];
        if (versions[i] == group.recordVersion)
            return;
        b.groups[i] = group.settings;
        b.groupActive[i] = group.inActiveList ? 1 : 0;
        versions[i] = group.recordVersion;
    };
    const uint64_t behind = engine.groupRecordsVersion - b.recordsVersion;
    if (everyRecord || b.groupListGeneration != engine.groupListGeneration || b.recordsVersion == 0
        || behind > MInstrument::touchLogSize)
    {
        // Every record (or every one that changed since the buffer's own).
        for (size_t i = 0; i < count; ++i)
        {
            if (everyRecord)
                versions[i] = 0;
            copyRecord(i);
        }
    }
    else
    {
        // Just the groups that took the versions since the buffer's.
        for (uint64_t v = b.recordsVersion + 1; v <= engine.groupRecordsVersion; ++v)
        {
            const int32_t index = engine.touchLog[v % MInstrument::touchLogSize];
            if (index >= 0 && static_cast<size_t>(index) < count)
                copyRecord(static_cast<size_t>(index));
        }
    }
    b.recordsVersion = engine.groupRecordsVersion;
    b.groupListGeneration = engine.groupListGeneration;
    b.handOversApplied = applied.load(std::memory_order_relaxed);
    b.hostValueWritesTaken = hostValueWritesTaken;
    b.publication = ++publications;
    exchange.publish();

    viewSequence.fetch_add(1, std::memory_order_acq_rel);
    viewCount.store(b.getNumGroups(), std::memory_order_relaxed);
    viewCurrent.store(b.currentGroup, std::memory_order_relaxed);
    viewGeneration.store(b.groupListGeneration, std::memory_order_relaxed);
    viewSequence.fetch_add(1, std::memory_order_acq_rel);
    publishedCount.store(publications, std::memory_order_release);
}

EngineControl::GroupView EngineControl::getGroupView()
{
    // While no block publishes, what changed is published here first.
    if (!isServed() && lockUnlessLoading(false))
    {
        settleLocked();
        unlockOwner();
    }
    GroupView view;
    for (;;)
    {
        const uint32_t before = viewSequence.load(std::memory_order_acquire);
        view.count = viewCount.load(std::memory_order_acquire);
        view.current = viewCurrent.load(std::memory_order_acquire);
        view.generation = viewGeneration.load(std::memory_order_acquire);
        if ((before & 1) == 0 && viewSequence.load(std::memory_order_acquire) == before)
            return view;
        std::this_thread::yield();
    }
}

bool EngineControl::waitForBlock(int attempt) const
{
    return !engine.isClosing() && attempt < blockWaitAttempts;
}

void EngineControl::pauseForBlock()
{
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}
