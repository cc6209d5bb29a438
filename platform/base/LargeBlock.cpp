#include "base/LargeBlock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace vt {

namespace {

constexpr uintptr_t kPage = 4096;
// Helpers at most: past four, the kernel's own locks on the one mapping
// take what more threads would add.
constexpr unsigned kMostHelpers = 4;
// Helpers at least, wherever there are any.
constexpr unsigned kLeastHelpers = 3;

// Whole pages inside [begin, begin + bytes), mapped for writing.
void PopulatePages(void* begin, size_t bytes) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kPage - 1);
    if (stop > start) {
        (void)madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE);
    }
}

unsigned SpareProcessors() {
    // A set number (0 turns the helpers off), for comparing runs.
    if (const char* given = std::getenv("VT_WRITE_AHEAD_HELPERS"); given != nullptr && *given != '\0') {
        char* end = nullptr;
        const unsigned long n = std::strtoul(given, &end, 10);
        if (*end == '\0') {
            return static_cast<unsigned>(std::min<unsigned long>(n, kMostHelpers));
        }
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    return WriteAheadHelpersFor(CPU_COUNT(&set));
}

// The large block the calling thread's writer last reported, for
// IsLargeBlockBeingWritten.
thread_local const char* t_writtenBegin = nullptr;
thread_local const char* t_writtenEnd = nullptr;

}  // namespace

unsigned WriteAheadHelpersFor(int processors) {
    // The helpers spend their time in the kernel clearing pages, mostly
    // while the writer waits for the network, so they pay even where only
    // two processors are shared by the writer, the helpers and whatever
    // feeds the writer: measured on two processors, three helpers took a
    // 256 MiB GET from 0.14-1.22 s to 0.13-0.14 s. One processor has
    // nothing to overlap them with. Where there are more, one is left for
    // the writer and one for its feed.
    if (processors < 2) {
        return 0;
    }
    return std::min(kMostHelpers, std::max(kLeastHelpers, static_cast<unsigned>(processors - 2)));
}

// The helper threads and their queue of page ranges. Made on first use and
// never destroyed: the helpers wait for work until the process ends, so
// nothing at exit depends on the order in which statics go.
class WriteAheadPool {
public:
    struct Job {
        WriteAhead* owner;
        char* begin;
        size_t bytes;
    };

    static WriteAheadPool* Get() {
        static WriteAheadPool* pool = Make();
        return pool;
    }

    void Add(WriteAhead* owner, char* begin, size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(Job{owner, begin, bytes});
            ++owner->pending_;
        }
        work_.notify_one();
    }

    void Stop(WriteAhead* owner) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (owner->pending_ == 0) {
            return;
        }
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->owner == owner) {
                it = jobs_.erase(it);
                --owner->pending_;
            } else {
                ++it;
            }
        }
        done_.wait(lock, [owner] { return owner->pending_ == 0; });
    }

    unsigned HelperCount() const { return helpers_; }

private:
    static WriteAheadPool* Make() {
        const unsigned spare = SpareProcessors();
        auto* pool = new WriteAheadPool;
        for (unsigned i = 0; i < spare; ++i) {
            try {
                std::thread([pool] { pool->Serve(); }).detach();
                ++pool->helpers_;
            } catch (const std::system_error&) {
                break;
            }
        }
        return pool;
    }

    void Serve() {
        pthread_setname_np(pthread_self(), "vt-writeahead");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return !jobs_.empty(); });
            const Job job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            PopulatePages(job.begin, job.bytes);
            lock.lock();
            if (--job.owner->pending_ == 0) {
                done_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    unsigned helpers_ = 0;
};

void AdviseHugePages(void* block, size_t bytes) {
    if (block == nullptr || bytes < kLargeBlockBytes) {
        return;
    }
    // With 4 KiB pages, mapping and clearing fresh memory costs more than
    // copying a body into it; one fault per 2 MiB makes that small. The
    // kernel uses huge pages only for the aligned 2 MiB inside the range,
    // but the advice goes to every page the block touches: a mapping with
    // advice on part of it is split in two, and the allocator can then no
    // longer grow it in place.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes + kPage - 1) & ~(kPage - 1);
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool HugePagesForFilledBlocks() {
    static const bool chosen = [] {
        const char* given = std::getenv("VT_HUGE_PAGES");
        return given != nullptr && *given != '\0' && std::strcmp(given, "0") != 0;
    }();
    return chosen;
}

void PopulateForWrite(void* begin, size_t bytes) {
    if (begin == nullptr || bytes < kLargeBlockBytes) {
        return;
    }
    // Only whole pages inside the range: the pages at its edges may hold
    // other data, which faults in as usual.
    PopulatePages(begin, bytes);
}

void DiscardPages(void* begin, size_t bytes) {
    if (begin == nullptr) {
        return;
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kPage - 1);
    if (stop > start) {
        (void)madvise(reinterpret_cast<void*>(start), stop - start, MADV_DONTNEED);
    }
}

WriteAhead::~WriteAhead() {
    Stop();
}

unsigned WriteAhead::Helpers() {
    return WriteAheadPool::Get()->HelperCount();
}

void WriteAhead::Wrote(void* block, size_t room, size_t written, size_t arrived) {
    char* const base = static_cast<char*>(block);
    if (base != block_) {
        Stop();
        block_ = base;
        handed_ = 0;
    }
    if (base == nullptr || room < kLargeBlockBytes || written > room) {
        return;
    }
    t_writtenBegin = base;
    t_writtenEnd = base + room;
    const size_t ahead = std::max(arrived, std::clamp(written, kFirstAhead, kMaxAhead));
    const size_t target = ahead < room - written ? written + ahead : room;
    const size_t from = std::max(handed_, written);
    // One huge page at a time, so each job is one fault of 2 MiB where the
    // block has them; the last piece of the block may be shorter.
    if (target <= from || (target - from < kHugePageBytes && target != room)) {
        return;
    }
    WriteAheadPool* pool = WriteAheadPool::Get();
    if (pool->HelperCount() == 0) {
        return;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(base);
    size_t at = from;
    while (at < target) {
        const uintptr_t boundary = ((address + at) / kHugePageBytes + 1) * kHugePageBytes;
        const size_t end = std::min(target, static_cast<size_t>(boundary - address));
        if (end - at >= kPage) {
            pool->Add(this, base + at, end - at);
        }
        at = end;
    }
    handed_ = target;
}

bool WriteAhead::IsLargeBlockBeingWritten(const void* begin, size_t bytes) {
    const char* const at = static_cast<const char*>(begin);
    return t_writtenBegin != nullptr && at >= t_writtenBegin && at <= t_writtenEnd &&
           bytes <= static_cast<size_t>(t_writtenEnd - at);
}

void WriteAhead::Stop() {
    if (block_ != nullptr && block_ == t_writtenBegin) {
        t_writtenBegin = nullptr;
        t_writtenEnd = nullptr;
    }
    // Jobs exist only once something was handed out.
    if (handed_ != 0) {
        WriteAheadPool::Get()->Stop(this);
    }
    block_ = nullptr;
    handed_ = 0;
}

}  // namespace vt
