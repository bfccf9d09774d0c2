#include "control/HeldBackEvents.h"

namespace
{
constexpr int32_t channels = 16;
constexpr int32_t numbers = 128;

// Where each key's nodes lie.
constexpr int32_t controllerBase = 0;                              // channel x number (64 unused)
constexpr int32_t pedalLast = controllerBase + channels * numbers;
constexpr int32_t pedalLastRelease = pedalLast + 1;
constexpr int32_t pedalFirstPress = pedalLast + 2;
constexpr int32_t programLast = pedalLast + 3;
constexpr int32_t programBefore = programLast + 1;
constexpr int32_t bendBase = programBefore + 1;                    // channel
constexpr int32_t pressureBase = bendBase + channels;              // channel
constexpr int32_t otherBase = pressureBase + channels;             // status byte below 0x80, or 0xF0..0xFF
constexpr int32_t polyBase = otherBase + 128 + 16;                 // channel x key
constexpr int32_t noteLastBase = polyBase + channels * numbers;    // channel x key x form
constexpr int32_t noteFirstBase = noteLastBase + channels * numbers * 2;
constexpr int32_t nodeCount = noteFirstBase + channels * numbers * 2;
static_assert(nodeCount < 32767, "node links are 16 bits");

int32_t channelKey(int32_t channel, int32_t number)
{
    return channel * numbers + (number & 0x7F);
}
} // namespace

HeldBackEvents::HeldBackEvents() : nodes(new Node[nodeCount])
{
    for (int32_t i = 0; i < nodeCount; ++i)
        nodes[i] = Node { 0, 0, 0, 0, unlinked, unlinked };
}

int32_t HeldBackEvents::capacity()
{
    return nodeCount;
}

bool HeldBackEvents::hold(const QueuedMidiEvent& event)
{
    const uint8_t s = event.status & 0xF0;
    const int32_t c = event.status & 0x0F;
    switch (s)
    {
        case 0x90:
            if ((event.data2 & 0x7F) != 0)
                return false;
            noteEnd(event);
            break;
        case 0x80:
            noteEnd(event);
            break;
        case 0xA0:
            replaceLast(polyBase + channelKey(c, event.data1), event);
            break;
        case 0xB0:
            if ((event.data1 & 0x7F) == 64)
            {
                pedal(event);
                break;
            }
            if ((event.data1 & 0x7F) == 6 && (event.data2 & 0x7F) > 0)
                bendRange = event.data2 & 0x7F;
            replaceLast(controllerBase + channelKey(c, event.data1), event);
            break;
        case 0xC0:
            programChange(event);
            break;
        case 0xD0:
            replaceLast(pressureBase + c, event);
            break;
        case 0xE0:
            replaceLast(bendBase + c, event, bendRange);
            break;
        default:
            // Not a channel message the engine acts on: only the activation
            // rules see it (by its channel nibble and data byte).
            replaceLast(otherBase + (event.status < 0x80 ? event.status : 128 + c), event);
            break;
    }
    return true;
}

void HeldBackEvents::noteEnd(const QueuedMidiEvent& event)
{
    const int32_t form = (event.status & 0xF0) == 0x90 ? 1 : 0;
    const int32_t key = channelKey(event.status & 0x0F, event.data1) * 2 + form;
    const int32_t last = noteLastBase + key;
    const int32_t first = noteFirstBase + key;
    // The first end stays where it came; later ones keep only the newest.
    if (linked(last))
    {
        if (!linked(first))
            moveInto(last, first);
        else
            unlink(last);
    }
    store(last, event, 0);
    append(last);
}

void HeldBackEvents::pedal(const QueuedMidiEvent& event)
{
    if (linked(pedalLast))
    {
        const bool lastWasRelease = (nodes[pedalLast].data2 & 0x7F) < 64;
        if (lastWasRelease)
        {
            // The newest release: what came before it of the pedal changes
            // nothing a note end after it meets, and a note end before it is
            // released by it either way.
            if (linked(pedalLastRelease))
                unlink(pedalLastRelease);
            if (linked(pedalFirstPress))
                unlink(pedalFirstPress);
            moveInto(pedalLast, pedalLastRelease);
        }
        else if (!linked(pedalFirstPress))
        {
            // The first press after the newest release (or of the load):
            // note ends after it are held.
            moveInto(pedalLast, pedalFirstPress);
        }
        else
        {
            // A press after a press: no note end sees a change.
            unlink(pedalLast);
        }
    }
    store(pedalLast, event, 0);
    append(pedalLast);
}

void HeldBackEvents::programChange(const QueuedMidiEvent& event)
{
    if (linked(programLast))
    {
        if (linked(programBefore))
            unlink(programBefore);
        moveInto(programLast, programBefore);
    }
    store(programLast, event, 0);
    append(programLast);
}

void HeldBackEvents::replaceLast(int32_t i, const QueuedMidiEvent& event, uint8_t range)
{
    if (linked(i))
        unlink(i);
    store(i, event, range);
    append(i);
}

void HeldBackEvents::store(int32_t i, const QueuedMidiEvent& event, uint8_t range)
{
    Node& node = nodes[i];
    node.status = event.status;
    node.data1 = event.data1 & 0x7F;
    node.data2 = event.data2 & 0x7F;
    node.range = range;
}

void HeldBackEvents::append(int32_t i)
{
    Node& node = nodes[i];
    node.prev = static_cast<int16_t>(tail);
    node.next = -1;
    if (tail >= 0)
        nodes[tail].next = static_cast<int16_t>(i);
    else
        head = i;
    tail = i;
    ++count;
}

void HeldBackEvents::unlink(int32_t i)
{
    Node& node = nodes[i];
    if (node.prev >= 0)
        nodes[node.prev].next = node.next;
    else
        head = node.next;
    if (node.next >= 0)
        nodes[node.next].prev = node.prev;
    else
        tail = node.prev;
    node.prev = unlinked;
    node.next = unlinked;
    --count;
}

void HeldBackEvents::moveInto(int32_t from, int32_t to)
{
    Node& source = nodes[from];
    Node& target = nodes[to];
    target = source;
    if (target.prev >= 0)
        nodes[target.prev].next = static_cast<int16_t>(to);
    else
        head = to;
    if (target.next >= 0)
        nodes[target.next].prev = static_cast<int16_t>(to);
    else
        tail = to;
    source.prev = unlinked;
    source.next = unlinked;
}

void HeldBackEvents::clear()
{
    for (int32_t i = head; i >= 0;)
    {
        const int32_t next = nodes[i].next;
        nodes[i].prev = unlinked;
        nodes[i].next = unlinked;
        i = next;
    }
    head = -1;
    tail = -1;
    count = 0;
    bendRange = 0;
}
