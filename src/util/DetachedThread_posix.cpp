/*
 * Lets threads go with the standard library's detach: a failed start becomes false, and threads
 * not joinable are skipped, since detaching those throws.
 */
#include "util/DetachedThread.h"

#include <system_error>

bool StartDetachedThread(std::function<void()> Work) {
    try {
        std::thread(std::move(Work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void ReleaseThread(std::thread& Thread) {
    if (Thread.joinable())
        Thread.detach();
}

void ReleaseThread(std::jthread& Thread) {
    if (Thread.joinable())
        Thread.detach();
}
