#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

// A bounded first-in first-out queue of trivially copyable records that any
// number of threads may push to and pop from without a lock. Its storage is
// allocated once, at construction; push and pop never allocate, never wait
// and never block each other.
//
// Each cell carries a sequence number that tells whose turn it is: a pusher
// claims the next position by one compare-and-swap and publishes the record
// by setting the cell's sequence; a popper claims a published cell the same
// way. Records leave in the order their positions were claimed. A pusher that
// is preempted between its claim and its publication holds back the records
// claimed after it (a pop then finds the queue empty at that cell) until it
// resumes: nothing is lost or reordered, it only arrives later.
template <typename Record>
class BoundedQueue
{
    static_assert(std::is_trivially_copyable<Record>::value, "records are copied as they are");

public:
    // capacity is rounded up to a power of two (at least 2).
    explicit BoundedQueue(size_t capacity)
    {
        size_t size = 2;
        while (size < capacity)
            size *= 2;
        mask = size - 1;
        cells.reset(new Cell[size]);
        for (size_t i = 0; i < size; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    size_t capacity() const { return mask + 1; }

    // False, with nothing queued, when the queue is full.
    bool tryPush(const Record& record)
    {
        size_t position = pushPosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position & mask];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const intptr_t difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position);
            if (difference == 0)
            {
                if (pushPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    cell.record = record;
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = pushPosition.load(std::memory_order_relaxed);
            }
        }
    }

    // False, with record unchanged, when nothing is ready to leave.
    bool tryPop(Record& record)
    {
        size_t position = popPosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position & mask];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const intptr_t difference = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(position + 1);
            if (difference == 0)
            {
                if (popPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    record = cell.record;
                    cell.sequence.store(position + mask + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = popPosition.load(std::memory_order_relaxed);
            }
        }
    }

    // Records claimed and not yet popped (an estimate while others push or pop).
    size_t size() const
    {
        const size_t pushed = pushPosition.load(std::memory_order_acquire);
        const size_t popped = popPosition.load(std::memory_order_acquire);
        return pushed >= popped ? pushed - popped : 0;
    }
    bool empty() const { return size() == 0; }
    // Calls use (record) for every record waiting, oldest first, leaving
    // them queued. Only while nothing pops (tests and diagnostics).
    template <typename Use>
    void forEachWaiting(Use&& use) const
    {
        const size_t end = pushPosition.load(std::memory_order_acquire);
        for (size_t position = popPosition.load(std::memory_order_acquire); position != end; ++position)
        {
            const Cell& cell = cells[position & mask];
            if (cell.sequence.load(std::memory_order_acquire) != position + 1)
                break;
            use(cell.record);
        }
    }

    // Positions claimed by pushers so far: a ticket that a record pushed
    // before this call is counted in.
    size_t pushedCount() const { return pushPosition.load(std::memory_order_acquire); }
    // Records taken so far: the position of the next record a pop takes
    // (with one consumer, that record's number in the push order).
    size_t poppedCount() const { return popPosition.load(std::memory_order_acquire); }

private:
    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        Record record {};
    };

    std::unique_ptr<Cell[]> cells;
    size_t mask = 0;
    alignas(64) std::atomic<size_t> pushPosition { 0 };
    alignas(64) std::atomic<size_t> popPosition { 0 };
};
