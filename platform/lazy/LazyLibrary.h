#pragma once

// Libraries the application loads on the first call of one of their
// functions (see cmake/LazyLibraries.cmake, which makes the stubs).
namespace molvik {

struct LazyGroup {
    const char* name;
    const char* names;             // the functions' names, each ended by a zero
    const unsigned* nameOffsets;   // where each function's name starts
    const unsigned short* owners;  // each function's library, an index into sonames
    const char* const* sonames;
    void** handles;                // each library once loaded
    void** slots;                  // each function's address once found
    long count;
};

} // namespace molvik

// Loads the function's library if need be, finds the function and stores
// it in its slot. A library or function that cannot be had ends the
// program with a message: it is part of the installation.
extern "C" void* molvik_lazy_resolve(const molvik::LazyGroup* group, long index);
