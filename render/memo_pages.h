#pragma once

// Memory for the texture memos, kept from one memo to the next: within a render its tiles take
// turns with the same blocks, and a dialog keeps its blocks from one preview to the next.
//
// A memo's cells start at zero and are read before they are written. Fresh memory from the
// system would map each page to the shared zero page on that first read, and the first write
// would then have to replace the mapping on every processor running the process: an interrupt
// to each of them, far dearer than the page itself. A block taken here has been written once
// already as far as the memo needs it, and a memo gives it back zeroed again, clearing only the
// rows it wrote.
//
// Every block has room for the largest memo, but the system gives it pages only as far as the
// memos that take it have needed: so any block given back serves any later memo, and threads
// whose memos grow from tile to tile do not each leave a trail of blocks too small to use again
// (rendering on two threads made three or four blocks, 30 MB, where one does with 9).

#include <cstddef>
#include <mutex>
#include <vector>

namespace lumenfold {

// The room of a block: at least the largest memo's cells (see TextureMemo).
constexpr size_t kMemoBlockBytes = size_t(9) << 20;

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
        size_t size;
        size_t ready; // bytes from the start whose pages have been written
    };
    std::mutex mutex_;
    std::vector<Block> spare_; // guarded by mutex_
    std::vector<Block> lent_;  // guarded by mutex_
};

} // namespace lumenfold
