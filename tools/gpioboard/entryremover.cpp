#define FUSE_USE_VERSION 31

#include "entryremover.h"

#include <fuse_lowlevel.h>

#include <cerrno>

namespace gpioboard {

void EntryRemover::start(fuse_session *fuseSession)
{
    session = fuseSession;
    stopping = false;
    thread = std::thread(&EntryRemover::run, this);
}

void EntryRemover::remove(std::uint64_t parent, std::uint64_t child, const std::string &name)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back({parent, child, name});
    }
    wake.notify_one();
}

bool EntryRemover::idle()
{
    std::lock_guard<std::mutex> lock(mutex);
    return queue.empty() && !busy;
}

void EntryRemover::stop()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
    }
    wake.notify_one();
    thread.join();
}

void EntryRemover::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        const Removal removal = queue.front();
        queue.pop_front();
        busy = true;
        lock.unlock();
        // ENOENT: the kernel holds no entry of that name (never looked up,
        // or already dropped), so nothing is left to end. A directory that
        // still holds an entry in use cannot be removed; its entry is at
        // least dropped, so that the next lookup asks the board again.
        const int result = fuse_lowlevel_notify_delete(session, removal.parent, removal.child,
                                                       removal.name.data(), removal.name.size());
        if (result != 0 && result != -ENOENT)
            fuse_lowlevel_notify_inval_entry(session, removal.parent, removal.name.data(),
                                             removal.name.size());
        lock.lock();
        busy = false;
    }
}

} // namespace gpioboard
