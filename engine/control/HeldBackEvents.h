#pragma once
#include "QueuedMidiEvent.h"
#include <cstdint>
#include <memory>

// The MIDI a load holds back while it runs, as bounded state instead of a
// stream: however long the load and however dense the traffic, it takes a
// fixed room (allocated once, with the engine) and applying it costs at most
// a fixed number of events.
//
// What is kept is a subset of the events that arrived, in the order they
// arrived, so applying it runs the engine's own handling over real events:
//   - the last event of every key: a controller per channel and number, the
//     pitch bend, channel pressure and each key's polyphonic pressure per
//     channel, a note end per channel, key and form (0x80, or 0x90 with
//     velocity 0, which a key switch reads), any other status byte; so every
//     stored value ends as the last one sent, and the very last event (whose
//     channel the channel rule reads) is applied last;
//   - a note end's first arrival as well: a held note is released, or marked
//     held by the pedal, by the first end it gets;
//   - the pedal (controller 64, one pedal for every channel as the engine
//     has it): its last event, its last release before that, and the first
//     press after that release, so a note end keeps its place between them
//     (a pedal release after a note end releases it, a note end after a
//     pedal press is held);
//   - a program change (one program for every channel): its last and the one
//     before (program groups follow the program from the next event on);
//   - a pitch bend carries the bend range that the data entry (controller 6)
//     held back before it had set, and the last such range is kept: a bend
//     keeps the range it was sent under.
// A note start is not held back: a note struck during a load is not kept to
// sound late.
//
// One thread at a time: whoever keeps the render out of the engine's blocks
// hands it over (see EngineControl).
class HeldBackEvents
{
public:
    HeldBackEvents();
    HeldBackEvents(const HeldBackEvents&) = delete;
    HeldBackEvents& operator=(const HeldBackEvents&) = delete;

    // Takes an event in; false (nothing kept) for a note start. Never
    // allocates; a few stores.
    bool hold(const QueuedMidiEvent& event);
    bool empty() const { return head < 0; }
    // Events kept now.
    int32_t size() const { return count; }
    // use (event, bendRange) for every event kept, oldest first; time is 0.
    // bendRange: for a pitch bend, the range a data entry held back before it
    // set (0: none; the engine's range then).
    template <typename Use>
    void forEach(Use&& use) const
    {
        for (int32_t i = head; i >= 0; i = nodes[i].next)
        {
            QueuedMidiEvent event;
            event.status = nodes[i].status;
            event.data1 = nodes[i].data1;
            event.data2 = nodes[i].data2;
            event.time = 0;
            use(event, nodes[i].range);
        }
    }
    // The range of the last data entry above 0 held back (0: none).
    uint8_t getBendRange() const { return bendRange; }
    void clear();

    // The most events kept at once.
    static int32_t capacity();

private:
    struct Node
    {
        uint8_t status;
        uint8_t data1;
        uint8_t data2;
        uint8_t range;
        int16_t prev;  // unlinked: not kept
        int16_t next;
    };
    static constexpr int16_t unlinked = -2;

    bool linked(int32_t i) const { return nodes[i].prev != unlinked; }
    void store(int32_t i, const QueuedMidiEvent& event, uint8_t range);
    void append(int32_t i);
    void unlink(int32_t i);
    // to takes from's event and place in the order; from is no longer kept.
    void moveInto(int32_t from, int32_t to);
    // The key's last event: this one, at the end of the order.
    void replaceLast(int32_t i, const QueuedMidiEvent& event, uint8_t range = 0);
    void noteEnd(const QueuedMidiEvent& event);
    void pedal(const QueuedMidiEvent& event);
    void programChange(const QueuedMidiEvent& event);

    std::unique_ptr<Node[]> nodes;
    int32_t head = -1;
    int32_t tail = -1;
    int32_t count = 0;
    uint8_t bendRange = 0;
};
