#pragma once

// Memory for the texture memos, kept from one memo to the next: within a render its tiles take
// turns with the same blocks, and a dialog keeps its blocks from one preview to the next.
//
// A memo's cells start at zero and are read before they are written. Fresh memory from the
// system would map each page to the shared zero page on that first read, and the first write
// would then have to replace the mapping on every processor running the process: an interrupt
// to each of them, far dearer than the page itself. A block taken here has been written once
// already, and a memo gives it back zeroed again, clearing only the rows it wrote.

#include <cstddef>
#include <mutex>
#include <vector>

namespace lumenfold {

class MemoPages {
public:
    MemoPages() = default;
    ~MemoPages();
    MemoPages(const MemoPages&) = delete;
    MemoPages& operator=(const MemoPages&) = delete;

    // A zeroed block of at least `bytes`, its size in `capacity`; nullptr when there is no
    // memory for one. Safe on any number of threads.
    void* take(size_t bytes, size_t& capacity);

    // Gives back a block taken here, all its bytes zero again.
    void give_back(void* block, size_t capacity);

private:
    struct Block {
        void* data;
        size_t capacity;
    };
    std::mutex mutex_;
    std::vector<Block> spare_; // guarded by mutex_
};

} // namespace lumenfold
