// The bytes of a response body between the worker, which appends what
// arrives, and the caller, which reads: a FIFO of 4 MiB blocks.
//
// Threads: one writer (the worker) and one reader at a time (callers are
// serialised by the queue). Copies happen outside the queue's lock: the
// writer fills the free end of the last block, the reader the filled part
// of the blocks before it, and the lock only guards the block list and the
// fill marks. Memory grows with what is buffered and shrinks as it is read;
// freed blocks are kept in a process-wide pool so that the next transfer
// writes into memory that is already mapped (see TrimPool).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string_view>

namespace vt::wininet {

class ByteQueue {
public:
    ByteQueue() = default;
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // Writer side. Returns the number of bytes buffered afterwards.
    size_t Append(std::string_view bytes);
    // Reader side: copies up to dest.size() bytes; returns the count.
    size_t Read(std::span<char> dest);
    size_t Size() const;

    static constexpr size_t kBlockSize = 4u << 20;

    // Gives the pool's spare blocks back to the system down to a small
    // reserve; the worker calls it when no transfer has run for a while.
    static void TrimPool();

private:
    struct Block {
        char* data;
        size_t begin;  // first unread byte
        size_t end;    // one past the last written byte
    };

    mutable std::mutex mutex_;  // guards blocks_ and size_
    std::mutex readMutex_;      // one reader at a time
    std::deque<Block> blocks_;
    size_t size_ = 0;
    // Blocks taken so far for this body (writer side only).
    size_t filled_ = 0;
};

}  // namespace vt::wininet
