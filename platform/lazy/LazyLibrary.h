#pragma once

#include <functional>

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
    void** addresses;              // each function's address once found
    long count;
    long libraryCount;
};

namespace lazy {

// Keeps a group's libraries loaded while it lives. Whatever holds objects of
// a group's libraries (a context, a frame, a pool) or calls into them holds
// a use, so that the group can be unloaded once nobody needs it. Calls made
// outside any use are safe too: they pin the group for good.
class Use {
public:
    explicit Use(const char* group = "media");
    Use(const Use& other);
    Use& operator=(const Use& other);
    ~Use();

private:
    static void release(int group);

    int m_group;
};

// Told, on the thread that ended it, when a group's last use ends.
void setIdleHandler(std::function<void(const char* group)> handler);

// Unloads the group's libraries when nothing uses them: every slot is
// emptied, so the next call loads them again. False when the group is in
// use, pinned, not loaded, or not stubbed in this program.
bool unloadIfUnused(const char* group);

} // namespace lazy
} // namespace molvik

extern "C" void molvik_lazy_register(const molvik::LazyGroup* group);

// Loads the function's library if need be, finds the function and stores
// it in its slot. A library or function that cannot be had ends the
// program with a message: it is part of the installation.
extern "C" void* molvik_lazy_resolve(const molvik::LazyGroup* group, long index);
