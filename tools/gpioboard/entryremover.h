// Tells the kernel that files of an unexported line are gone, so that what
// it holds of them (dentries, inotify watches) ends as it does for sysfs
// files: a watch on a line's old value file no longer follows the line.
//
// The notifications run on a thread of their own: the kernel takes the
// directory's lock to remove an entry, and a lookup in that directory may
// hold the lock while it waits for the board's answer. Sent from the thread
// that answers, the two would wait for each other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct fuse_session;

namespace gpioboard {

class EntryRemover
{
public:
    EntryRemover() = default;
    EntryRemover(const EntryRemover &) = delete;
    EntryRemover &operator=(const EntryRemover &) = delete;
    ~EntryRemover() { stop(); }

    void start(fuse_session *session);
    // Queues the removal of NAME (inode CHILD) from the directory PARENT.
    void remove(std::uint64_t parent, std::uint64_t child, const std::string &name);
    // True once every queued removal has been sent.
    bool idle();
    void stop();

private:
    struct Removal
    {
        std::uint64_t parent;
        std::uint64_t child;
        std::string name;
    };

    void run();

    fuse_session *session = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Removal> queue;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};

} // namespace gpioboard
