#pragma once
#include "control/BoundedQueue.h"
#include "control/EngineCommand.h"
#include "control/EngineSnapshot.h"
#include "control/HostValueSlots.h"
#include "control/SnapshotExchange.h"
#include "control/StateImage.h"
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

class MInstrument;

// How threads other than the audio thread reach one engine.
//
// The decision. While the host plays, the audio thread is the only thread
// that changes what the render reads, and it never waits for another thread:
//   - other threads hand their changes over (post): a small record into a
//     bounded, pre-allocated, lock-free queue. The audio thread applies every
//     waiting record at the start of its next block, in the order written.
//     Nothing is lost: the queue's room is far beyond what a block's worth
//     of writers can fill, while no block comes the writer applies the
//     records itself (below), and a writer that finds the queue full (a long
//     load) waits: the audio thread never posts.
//   - host parameters, whatever thread delivers them (the audio thread
//     inside its process call among them), and the host's voice release
//     write the newest value into a slot of their own (HostValueSlots): a
//     value is last-value-wins, so nothing the audio thread writes into can
//     fill, however long a load keeps the blocks from taking it.
//   - every hand-over, host value and host request (a load, a restore) takes
//     a ticket from one order counter: a block applies slots and records in
//     ticket order, and a load or restore requested at ticket T is followed
//     by every host value written after T, so the host's writes and requests
//     take effect in the order the host made them.
//   - other threads read the engine's playing state from an EngineSnapshot:
//     the audio thread publishes one at the end of every block that changed
//     something (SnapshotExchange), so a reader always sees one block
//     boundary, never half of a block's changes.
//   - a load rebuilds the engine in an exclusive section (the render is
//     excluded and plays silence meanwhile). That is all that keeps the
//     render out: the framework's callback lock, which the audio thread
//     holds around every block, is taken by no other thread (processing is
//     never suspended for a load).
//   - the MIDI sent during a load is held back as bounded state
//     (HeldBackEvents), never as a stream that could fill: from the moment
//     the load keeps the render out, each block it keeps out empties the
//     engine's MIDI queue into that state on the audio thread (a note start
//     is dropped). At its end the load turns the blocks to a second such
//     state (the late one), waits for the block in progress and applies, in
//     its section, its controller resets (a whole load) and then what the
//     first state held; the first block after the load applies the late
//     state before its own events. Only the audio thread ever empties the
//     queue, so every event keeps its place (first state, late state, queue)
//     and no moment of the load leaves the queue to fill, however long the
//     load's thread is kept from running; events a load leaves in the queue
//     (no block came) lose their note starts when the next block takes them.
//     So the first block after a load finds only what came after the load's
//     end, however long the load ran. One thread at a time owns each state
//     (holdingBack, holdingLate and renderInFlight, all sequentially
//     consistent, as exclusions and renderInFlight are): the first one the
//     audio thread while the load holds back and the load after; the late
//     one the audio thread from the load's end until a block or the next
//     load applies it.
//
// While no block comes the waiting records are applied in a short exclusive
// section by another thread: before the processor prepares playback or after
// it releases it, by the writer itself (a bare engine in tests and tools is
// never prepared, so every post takes effect at once); when the host, though
// prepared, has stopped calling for blocks for a while (isServed() false),
// by the next reader (a save, an editor refresh) or the processor's timer
// (trySettle). A section takes the owner lock without waiting for it
// (whoever holds it applies the records before letting it go) and keeps the
// render out: a block arriving in that moment (the host resuming after a
// pause of more than stallMs) plays silence and keeps its events for the
// next block.
//
// The owner lock is taken only by threads other than the audio thread: loads
// (which let it go whenever they wait for another thread), exclusive
// sections, and readers of the snapshot and of the instrument's structure
// (group names, skin), which changes only in loads. No one holds it while
// waiting for another thread, except an exclusive section waiting for the
// block in progress to end.
class EngineControl
{
public:
    using Applied = StateImage::Applied;

    // Hand-overs that may wait at once; one block's worth of host parameter
    // changes is a few hundred at the most.
    static constexpr size_t handOverCapacity = 8192;
    // What one block applies at the most (each record costs a few stores;
    // group activations and a saved state cost in proportion to the groups).
    static constexpr size_t maxAppliedPerBlock = 2048;
    // No block for this long (plus a few block lengths) means the host has
    // stopped calling for blocks.
    static constexpr double stallMs = 200.0;

    explicit EngineControl(MInstrument& engine);
    ~EngineControl();
    EngineControl(const EngineControl&) = delete;
    EngineControl& operator=(const EngineControl&) = delete;

    //==== Playback ===========================================================
    // The processor prepared playback (true) or released it (false): while
    // prepared and blocks keep coming, the audio thread applies hand-overs.
    void setPlaybackActive(bool active);
    bool isPlaybackActive() const { return playbackActive.load(std::memory_order_acquire); }
    // Blocks are coming: the audio thread will apply what is handed over.
    bool isServed() const;
    // The audio thread waits outside its blocks for a while (an offline
    // render waiting for a load): no block will take what is handed over
    // meanwhile, so the writers apply it themselves. Nests.
    void setBlocksPaused(bool paused);

    //==== Hand-overs (threads other than the audio thread; never
    //     allocates, waits only when the queue is full) ======================
    void post(const EngineCommand& command);
    void postSetting(uint32_t offset, uint32_t bits, bool reapply);
    void postGroupSetting(int32_t group, uint32_t offset, uint32_t bits, bool reapplyZones, bool notify,
                          uint64_t generation);
    void postPitchBend(float position);
    void postGroupActive(int32_t group, bool active, uint64_t generation);
    void postSelectOnlyGroup(int32_t group, uint64_t generation);
    void postSelectGroup(int32_t group, uint64_t generation);
    void postReleaseVoices(bool onlyHeld, bool fast);
    // Applies what waits when no block will (see above); never waits for
    // another thread (the owner lock only by try).
    void trySettle();

    //==== Host values (any thread, the audio thread too; never waits, never
    //     allocates) =======================================================
    // A slot for one host parameter's newest value (its writes apply target
    // with the value's bits), or for the host's voice release; added while
    // the processor is built, before any block. -1 when none is left.
    int32_t addHostValue(const EngineCommand& target) { return hostValues.add(target); }
    void writeHostValue(int32_t slot, uint32_t bits);
    // The next ticket of the engine's order: a host's request of a load or a
    // restore takes one when the host makes it, so that what the host writes
    // after it goes on top of it.
    uint64_t takeTicket() { return tickets.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // The newest ticket taken so far: a request whose ticket is at most this
    // was made before the call.
    uint64_t newestTicket() const { return tickets.load(std::memory_order_acquire); }
    // Render side (a load's section, a restore taken back): every host value
    // written after ticket is applied again, on top of what just landed, and
    // none written before it (also one whose writer stores it only now).
    void retakeHostValuesAfter(uint64_t ticket) { hostValues.retakeAfter(ticket); }
    // use (const EngineCommand&) for every host value written after ticket,
    // with its newest value (a save of a restore that has not landed yet).
    template <typename Use>
    void forEachHostValueAfter(uint64_t ticket, Use&& use) const
    {
        hostValues.forEachWrittenAfter(ticket, std::forward<Use>(use));
    }
    // Hand-overs applied so far and handed over so far (tests, diagnostics).
    uint64_t getHandOversApplied() const { return applied.load(std::memory_order_acquire); }
    uint64_t getHandOversPosted() const { return static_cast<uint64_t>(queue.pushedCount()); }
    // Host value writes finished so far (a save waits until they are in).
    uint64_t getHostValueWrites() const { return hostValueWrites.load(std::memory_order_acquire); }

    //==== What any thread may know without a lock ===========================
    // The group list of the newest snapshot: its size, its current group and
    // its generation (to hand over group changes that a load in between must
    // drop). The three come from one snapshot.
    struct GroupView
    {
        int32_t count = 0;
        int32_t current = -1;
        uint64_t generation = 0;
    };
    GroupView getGroupView();
    // Snapshots published so far: a change made on the render side now is in
    // the snapshot numbered getPublishedCount() + 1 or later.
    uint64_t getPublishedCount() const { return publishedCount.load(std::memory_order_acquire); }

    //==== Readers (threads other than the audio thread) =====================
    // use (const EngineSnapshot&, const MInstrument&) with the newest
    // snapshot and the engine's structure (names, skin, zones: read only),
    // under the owner lock. read waits for short holders, tryRead for none;
    // both return false, without calling use, while a load runs (and tryRead
    // when the lock is busy).
    template <typename Use>
    bool read(Use&& use);
    template <typename Use>
    bool tryRead(Use&& use);
    // As read, once every hand-over made before the call has been applied
    // and published (a state save: the host's last changes are in it). Waits
    // for at most a few blocks; never for a load.
    template <typename Use>
    bool readCurrent(Use&& use);

    //==== A saved state (threads other than the audio thread) ===============
    // Hands the image over and waits until the engine took it back (the next
    // block, or at once while no block comes). Abandoned (nothing) when the
    // engine closes meanwhile.
    Applied applyState(const StateImage& image);

    //==== Exclusive sections (threads other than the audio thread) ==========
    // The owner lock, with the render kept out and every hand-over made
    // before applied: the engine may be changed directly. Not granted (held()
    // false) while a load runs, unless it is the load's own. At the end the
    // snapshot is published again (its buffers sized for a new group list),
    // hand-overs made meanwhile are applied, and the render comes back.
    class Exclusive
    {
    public:
        enum class Kind { skipLoads, load };
        explicit Exclusive(EngineControl& control, Kind kind = Kind::skipLoads);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        bool held() const { return holding; }
        // A load lets the owner lock go while it waits for another thread;
        // the render stays out meanwhile.
        void letGo();
        void takeBack();

    private:
        EngineControl& owner;
        bool holding = false;
        bool locked = false;
        bool forLoad = false;
    };

    //==== The audio thread (MInstrument's render) ===========================
    // Starts a block: false (nothing may be touched, the block is silent)
    // while an exclusive section runs; otherwise the hand-overs are applied.
    bool beginBlock(int32_t numFrames);
    // Ends a block begun: publishes the snapshot when something changed.
    void endBlock();
    // Whether some thread holds the owner lock now (tests, diagnostics).
    bool isOwnerLocked() const { return ownerThread.load(std::memory_order_acquire) != std::thread::id(); }
    // Blocks that played silence because an exclusive section ran (loads
    // aside).
    uint64_t getExcludedBlocks() const { return excludedBlocks.load(std::memory_order_relaxed); }

private:
    struct StateSlot
    {
        enum Stage { free, filling, queued, done };
        std::atomic<int> stage { free };
        StateImage image;
        Applied result = Applied::nothing;
    };
    static constexpr int numStateSlots = 2;

    static EngineCommand command(EngineCommand::Kind kind, uint8_t flags, int32_t index, uint64_t generation);
    // The owner lock unless a load runs; with wait, short holders are waited
    // for (never a load).
    bool lockUnlessLoading(bool wait);
    void lockOwner();
    bool tryLockOwner();
    void releaseOwner();
    // Lets the owner lock go, then applies what was handed over meanwhile
    // when no block will.
    void unlockOwner();
    // With the owner lock: applies what waits, and publishes what changed,
    // when no block will.
    void settleLocked();
    void excludeRender();
    void admitRender();
    // At most the block in progress (a kept-out block may be emptying the
    // MIDI queue), which never waits for this thread.
    void waitForBlockInFlight() const;
    // A load's section begins: holds the MIDI sent from now on back, and
    // applies the late state of a load before (no block came since).
    void beginHoldingBack();
    // A load's section ends: turns the blocks to the late state, takes over
    // the first one and applies it.
    void applyHeldBack();
    // Render side (a block or an exclusive section): every waiting hand-over
    // and host value, in ticket order.
    void applyWaiting();
    bool anythingWaiting() const { return !queue.empty() || hostValues.anyDue(); }
    void applyStateSlot(int32_t index);
    // Render side: a new snapshot when anything it holds changed (always
    // with force), copying the group records that changed since the buffer
    // was written (every record with everyRecord). Only in an exclusive
    // section are the buffers sized for a new group list.
    void publish(bool inSection, bool force, bool everyRecord);
    bool snapshotChanged() const;
    // readCurrent: whether another wait for the audio thread is worth it
    // (false once the engine closes or a few blocks' time has passed).
    bool waitForBlock(int attempt) const;
    static void pauseForBlock();

    MInstrument& engine;
    std::atomic<uint64_t> tickets { 0 };
    BoundedQueue<EngineCommand> queue { handOverCapacity };
    HostValueSlots hostValues;
    // Host value writes finished (counted after the value is in its slot),
    // and how many of them the render side has taken (render side).
    std::atomic<uint64_t> hostValueWrites { 0 };
    uint64_t hostValueWritesTaken = 0;
    std::atomic<uint64_t> applied { 0 };
    SnapshotExchange exchange;
    StateSlot stateSlots[numStateSlots];

    std::mutex ownerLock;
    // The thread holding the owner lock (a hand-over made while holding it
    // must not try to take it again).
    std::atomic<std::thread::id> ownerThread {};
    std::atomic<int> exclusions { 0 };
    std::atomic<bool> renderInFlight { false };
    // A load's section holds the MIDI sent meanwhile back: blocks kept out
    // empty the queue into the engine's held-back state; from the load's end
    // until a block applies it, into its late state.
    std::atomic<bool> holdingBack { false };
    std::atomic<bool> holdingLate { false };
    std::atomic<bool> playbackActive { false };
    std::atomic<int> blocksPaused { 0 };
    std::atomic<double> lastBlockMs { 0.0 };
    std::atomic<double> blockMs { 0.0 };
    std::atomic<uint64_t> excludedBlocks { 0 };
    uint64_t publications = 0;
    std::atomic<uint64_t> publishedCount { 0 };
    // GroupView of the newest snapshot, written by the publisher between two
    // bumps of viewSequence (odd while it writes).
    std::atomic<uint32_t> viewSequence { 0 };
    std::atomic<int32_t> viewCount { 0 };
    std::atomic<int32_t> viewCurrent { -1 };
    std::atomic<uint64_t> viewGeneration { 0 };
    // The group list the snapshot buffers are sized for.
    uint64_t snapshotGeneration = ~uint64_t(0);
};

#include "control/EngineControl.inl"
