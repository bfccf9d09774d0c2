#pragma once

// Counts the global operator new and delete calls of the thread that holds an
// armed counter, so a test can show that a real-time path allocates nothing.
// The replacements of the global operators live in AllocationCounter.cpp and
// are linked only into the test programs that use this class.
class AllocationCounter
{
public:
    // Arms the count for the calling thread while the object lives.
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Sets both counts (of every thread) back to zero.
    static void reset();
    static int allocations();
    static int deallocations();
};
