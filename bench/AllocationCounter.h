#pragma once
// Counts the heap allocations a benchmark program makes through operator
// new. Including this header replaces the global operator new and delete
// for the whole program, so include it in one source file only, and only in
// programs that report allocations.

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> gAllocations{0};

/// The number of operator new calls so far.
inline long AllocationCount()
{
    return gAllocations.load();
}

void* operator new(std::size_t size)
{
    ++gAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
