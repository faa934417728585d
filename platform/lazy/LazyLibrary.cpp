/*
 * Loads groups of shared libraries on demand and closes them again when unused.
 * molvik_lazy_register() attaches a group's tables to its name, and molvik_lazy_resolve() opens
 * the owning library and fills the function's address slot. Use objects count who needs a group;
 * when the last one ends, the idle handler is told, and unloadIfUnused() can then empty the slots
 * and close the handles. All of this shares gStates, guarded by one mutex.
 */
#include "platform/lazy/LazyLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace {

struct State {
    const char* name = nullptr;
    const molvik::LazyGroup* group = nullptr;  // none where the group is linked directly
    long uses = 0;
    bool pinned = false;
};

constexpr int kGroups = 16;

// One lock for every group: uses, loading and unloading are rare next to
// the calls themselves, which never take it.
std::mutex& lock()
{
    // Built on the first call, so code that runs during static initialisation finds it ready.
    static std::mutex m;
    return m;
}

State gStates[kGroups];
std::function<void(const char*)> gIdle;

// Under the lock.
int stateOf(const char* name)
{
    // Slots fill from the front and are never freed, so the first empty one ends the search and an
    // index stays valid. The name's pointer is kept, not its text, so the string must outlive the
    // table. A seventeenth distinct name aborts.
    for (int i = 0; i < kGroups; ++i) {
        if (!gStates[i].name) {
            gStates[i].name = name;
            return i;
        }
        if (std::strcmp(gStates[i].name, name) == 0)
            return i;
    }
    std::fprintf(stderr, "Molvik has more lazy library groups than it keeps\n");
    std::abort();
}

} // namespace

namespace molvik::lazy {

Use::Use(const char* group)
{
    std::lock_guard guard(lock());
    m_group = stateOf(group);
    ++gStates[m_group].uses;
}

Use::Use(const Use& other)
    : m_group(other.m_group)
{
    std::lock_guard guard(lock());
    ++gStates[m_group].uses;
}

Use& Use::operator=(const Use& other)
{
    // Within the same group the count stays right as it is. Otherwise the new group is counted
    // before the old one is released.
    if (other.m_group != m_group) {
        {
            std::lock_guard guard(lock());
            ++gStates[other.m_group].uses;
        }
        release(std::exchange(m_group, other.m_group));
    }
    return *this;
}

Use::~Use()
{
    release(m_group);
}

void Use::release(int group)
{
    std::function<void(const char*)> idle;
    const char* name = nullptr;
    {
        std::lock_guard guard(lock());
        State& state = gStates[group];
        // With two uses, the first release leaves 1 and stays silent; the second reaches 0 and
        // picks up the handler.
        if (--state.uses == 0 && state.group && !state.pinned) {
            idle = gIdle;
            name = state.name;
        }
    }
    // Called after the lock is released, since a handler that calls unloadIfUnused() would
    // otherwise deadlock. Another thread may have begun a use meanwhile, which is why that
    // function checks the count again.
    if (idle)
        idle(name);
}

void setIdleHandler(std::function<void(const char*)> handler)
{
    std::lock_guard guard(lock());
    gIdle = std::move(handler);
}

bool unloadIfUnused(const char* group)
{
    std::lock_guard guard(lock());
    State& state = gStates[stateOf(group)];
    if (!state.group || state.uses > 0 || state.pinned)
        return false;
    const LazyGroup& g = *state.group;
    // Becomes true only if some handle was really open, so a second unload in a row returns false.
    bool loaded = false;
    for (long i = 0; i < g.count; ++i)
        __atomic_store_n(&g.addresses[i], nullptr, __ATOMIC_RELEASE);
    // Each library was opened once per load; the dynamic linker keeps those
    // that others still need, or that cannot be unloaded.
    for (long i = 0; i < g.libraryCount; ++i) {
        if (void* handle = __atomic_exchange_n(&g.handles[i], nullptr, __ATOMIC_ACQ_REL)) {
            ::dlclose(handle);
            loaded = true;
        }
    }
    return loaded;
}

} // namespace molvik::lazy

extern "C" void molvik_lazy_register(const molvik::LazyGroup* group)
{
    std::lock_guard guard(lock());
    gStates[stateOf(group->name)].group = group;
}

extern "C" __attribute__((visibility("hidden"))) void* molvik_lazy_resolve(const molvik::LazyGroup* group,
                                                                            long index)
{
    std::lock_guard guard(lock());
    State& state = gStates[stateOf(group->name)];
    // The count does not tell whose use it is: a use held by another thread also prevents pinning.
    if (state.uses == 0 && !state.pinned) {
        // Nothing says when this caller is done: never unload under it.
        state.pinned = true;
        if (std::getenv("MOLVIK_LAZY_TRACE"))
            std::fprintf(stderr, "Molvik: %s called outside a use of %s\n", group->names + group->nameOffsets[index],
                         group->name);
    }
    const unsigned short owner = group->owners[index];
    void* handle = __atomic_load_n(&group->handles[owner], __ATOMIC_ACQUIRE);
    // Functions of one library share its handle, so only the first of them opens it.
    if (!handle) {
        handle = ::dlopen(group->sonames[owner], RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "Molvik cannot load %s: %s\n", group->sonames[owner], ::dlerror());
            std::abort();
        }
        __atomic_store_n(&group->handles[owner], handle, __ATOMIC_RELEASE);
    }
    // If names packs "foo" and "barbaz", each with its closing zero, the offsets are 0 and 4, and
    // index 1 yields "barbaz".
    const char* name = group->names + group->nameOffsets[index];
    void* function = ::dlsym(handle, name);
    if (!function) {
        std::fprintf(stderr, "Molvik cannot find %s in %s\n", name, group->sonames[owner]);
        std::abort();
    }
    __atomic_store_n(&group->addresses[index], function, __ATOMIC_RELEASE);
    return function;
}
