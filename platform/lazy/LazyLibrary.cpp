#include "platform/lazy/LazyLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

extern "C" __attribute__((visibility("hidden"))) void* molvik_lazy_resolve(const molvik::LazyGroup* group,
                                                                            long index)
{
    const unsigned short owner = group->owners[index];
    void* handle = __atomic_load_n(&group->handles[owner], __ATOMIC_ACQUIRE);
    if (!handle) {
        // Two threads may both load it; dlopen counts, and either handle serves.
        handle = ::dlopen(group->sonames[owner], RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "Molvik cannot load %s: %s\n", group->sonames[owner], ::dlerror());
            std::abort();
        }
        __atomic_store_n(&group->handles[owner], handle, __ATOMIC_RELEASE);
    }
    const char* name = group->names + group->nameOffsets[index];
    void* function = ::dlsym(handle, name);
    if (!function) {
        std::fprintf(stderr, "Molvik cannot find %s in %s\n", name, group->sonames[owner]);
        std::abort();
    }
    __atomic_store_n(&group->slots[index], function, __ATOMIC_RELEASE);
    return function;
}
