#pragma once

namespace molvik::memory {

// Sets the allocator up for a program that runs all day: blocks of a
// quarter megabyte and more are mapped on their own and go back to the
// system as soon as they are freed, free space above a megabyte at the top
// of a heap is given back, and threads share a few heaps instead of one
// each. Without this, one recording's frame buffers raise glibc's
// thresholds for good and every encoder thread keeps a heap of its own.
// Leaves the allocator alone when the user has tuned it (MALLOC_* or
// GLIBC_TUNABLES). Call first thing, before any thread starts.
void tuneAllocator();

// Hands memory that is free inside the allocator back to the system; for
// the end of large work (a recording saved, the window closed).
void releaseFreed();

// Unloads the media libraries now, when nothing uses them, and hands back
// what they left free; false when they stay. Any thread.
bool unloadUnusedMedia();

// Unloads the media libraries (FFmpeg with the hundred libraries it maps,
// libsndfile) once nothing has used them for a few seconds; the next use
// loads them again. Call on the main thread, once the application exists.
void unloadIdleLibraries();

// Stops that before the application goes.
void keepIdleLibraries();

} // namespace molvik::memory
