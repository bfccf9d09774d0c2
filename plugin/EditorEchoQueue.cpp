/*
 * Push claims one ring slot through AbstractFifo::write and fills it, and the slot is committed
 * when the returned scope ends; deliver drains everything ready in one read and passes each record
 * to the editor, which it looks up once per call.
 */
#include "EditorEchoQueue.h"
#include "CNoteButtonMessage.h"

EditorEchoQueue::EditorEchoQueue(std::function<CEditorLink*()> registeredEditor) : editor(std::move(registeredEditor)) {}

EditorEchoQueue::~EditorEchoQueue()
{
    // Stops polling first, so no callback can reach deliver while the queue is being destroyed.
    stopTimer();
}

bool EditorEchoQueue::push(const uint8_t* bytes, int size, int samplePosition)
{
    if (bytes == nullptr || size < 1 || size > 3)
        return false;
    const auto scope = fifo.write(1);
    // Zero when the ring is full; the event is then left out.
    if (scope.blockSize1 + scope.blockSize2 != 1)
        return false;
    // For one item, exactly one of the two blocks holds it.
    auto& record = records[static_cast<size_t>(scope.blockSize1 == 1 ? scope.startIndex1 : scope.startIndex2)];
    for (int i = 0; i < 3; ++i)
        record.bytes[i] = i < size ? bytes[i] : 0;
    record.size = static_cast<uint8_t>(size);
    record.samplePosition = samplePosition;
    return true;
}

void EditorEchoQueue::editorRegistered()
{
    if (!isTimerRunning())
        startTimer(pollIntervalMs);
}

void EditorEchoQueue::deliver()
{
    // The editor is deleted on this thread only after it unregistered, so the
    // one read here stays valid while the records are handed over.
    CEditorLink* target = editor ? editor() : nullptr;
    const int ready = fifo.getNumReady();
    if (ready > 0)
    {
        // The read scope frees every slot when it ends, even when target is null, which is how
        // records are dropped.
        const auto scope = fifo.read(ready);
        const auto handOver = [&](int start, int count)
        {
            if (target == nullptr)
                return;
            for (int i = start; i < start + count; ++i)
            {
                const auto& record = records[static_cast<size_t>(i)];
                const juce::MidiMessage midi(record.bytes, record.size, static_cast<double>(record.samplePosition));
                target->showOnKeyboard(midi);
                const CNoteButtonMessage message(midi);
                target->getNoteMessageListener().handleMessage(message);
            }
        };
        handOver(scope.startIndex1, scope.blockSize1);
        handOver(scope.startIndex2, scope.blockSize2);
    }
    if (target == nullptr)
        stopTimer();
}

void EditorEchoQueue::timerCallback()
{
    deliver();
}
