/*
 * Checks that rendering voice makes no heap allocation while the buffer goes through its different
 * states. The allocation functions are replaced by ones that add to a per-thread counter while a
 * flag is up and then pass the request on to glibc. The test raises the flag around the render
 * call alone and sums the counts over 200 rounds.
 */
#include "remote/mac/host/RemoteMicrophoneOutput.h"
#include "remote/mac/host/VirtualMicPlayback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Counts the heap allocations of this thread while armed. The sanitizers
// bring their own allocator, so there the count is not taken.
#if defined(__SANITIZE_ADDRESS__)
#define MOLVIK_COUNTS_ALLOCATIONS 0
#else
#define MOLVIK_COUNTS_ALLOCATIONS 1
#endif

namespace {
thread_local bool armed = false;
thread_local long allocations = 0;
} // namespace

#if MOLVIK_COUNTS_ALLOCATIONS
extern "C" {
// glibc's own entry points. Calling malloc from its replacement would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size)
{
    if (armed)
        ++allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    if (armed)
        ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    if (armed)
        ++allocations;
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    if (armed)
        ++allocations;
    return __libc_memalign(alignment, size);
}
}
#endif

using namespace molvik;

TEST(VoiceRenderAllocationTest, TheRenderPathNeverAllocates)
{
#if !MOLVIK_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "the sanitizers' allocator is not counted";
#endif
    // The counter itself works.
    armed = true;
    // If the replacements were not in effect, the count would stay at 0 and the real check would
    // pass without proving anything.
    std::vector<int>* probe = new std::vector<int>(3);
    armed = false;
    delete probe;
    ASSERT_GE(allocations, 1);
    allocations = 0;

    RemoteVoiceBuffer buffer(0);
    const QByteArray frame(RemoteVoiceBuffer::kFrameBytes, '\x11');
    // Room for the largest request below: 1360 frames of 6 channels, or 8160 samples.
    std::vector<int16_t> out(4000 * 6);
    std::vector<int16_t> mono(4000);
    uint64_t now = 0;
    long during = 0;
    // Priming, playing, underruns, overflows, pauses and the closed buffer.
    for (int round = 0; round < 200; ++round) {
        // A step of 130 ms makes the held frames stale, as the limit is 120.
        now += (round % 37 == 0 ? 130 : 10) * 1'000'000ULL;
        if (round % 3 != 0)
            buffer.push(frame, now);
        if (round % 50 == 0)
            for (int i = 0; i < 5; ++i)
                buffer.push(frame, now);
        if (round == 190)
            buffer.close();
        const uint32_t frames = 160u + uint32_t(round % 5) * 300u;
        // Raised after the pushes, so that they may allocate.
        armed = true;
        VirtualMicrophones::render(buffer, out.data(), frames, 1u + uint32_t(round % 6), mono.data(), now);
        armed = false;
        during += allocations;
        allocations = 0;
    }
    EXPECT_EQ(during, 0);
}
