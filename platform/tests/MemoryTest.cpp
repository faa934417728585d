#include "platform/Memory.h"
#include "testsupport/ProcessMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

void* touched(size_t size)
{
    auto* block = static_cast<char*>(std::malloc(size));
    for (size_t i = 0; i < size; i += 4096)
        block[i] = 1;
    return block;
}

} // namespace

// An encoder's work: one large picture freed (which makes an untuned glibc
// keep twice that much free at the top of every heap for good), then
// threads that each fill a few megabytes in small blocks, free them and
// end. Once freed the memory is the system's again.
TEST(Memory, BuffersFreedAfterLargeWorkGoBackToTheSystem)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer brings its own allocator";
#endif
    if (std::getenv("MALLOC_ARENA_MAX") || std::getenv("GLIBC_TUNABLES"))
        GTEST_SKIP() << "the allocator is tuned by the environment";
    molvik::memory::tuneAllocator();
    std::free(touched(16 << 20));
    const double before = molvik::test::statusMb(0, "VmRSS:");
    std::vector<std::thread> workers;
    for (int t = 0; t < 12; ++t)
        workers.emplace_back([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 3000; ++i)
                blocks.push_back(touched(1024));
            for (void* b : blocks)
                std::free(b);
        });
    for (std::thread& w : workers)
        w.join();
    molvik::memory::releaseFreed();
    EXPECT_LT(molvik::test::statusMb(0, "VmRSS:") - before, 8.0);
}
