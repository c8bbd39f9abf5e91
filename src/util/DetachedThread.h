// Threads nobody waits for: a loop that outlives its owner, the collector of a started program, a worker
// destroyed by its own hand-over. Use these in place of std::thread::detach: the threads library of the
// Windows build (winpthreads) races when a detached thread ends while another thread starts, and the new
// thread can then wait for ever before it runs its first line.
#pragma once
#include <functional>
#include <thread>

// Runs Work on a new thread that nobody joins; false, with Work not run, when no thread can be had.
bool StartDetachedThread(std::function<void()> Work);

// Lets a running thread go without waiting for it (as Thread.detach() does); Thread is left empty. May be
// called from Thread itself.
void ReleaseThread(std::thread& Thread);
void ReleaseThread(std::jthread& Thread);
