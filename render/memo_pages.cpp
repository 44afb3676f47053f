#include "render/memo_pages.h"

#include <cstdlib>
#include <new>

namespace lumenfold {

namespace {

// Blocks are made in whole mebibytes, so that memos of slightly different sizes share them.
constexpr size_t kBlockGrain = size_t(1) << 20;

// The smallest page size of the systems we run on: a write every this many bytes reaches
// every page.
constexpr size_t kSmallestPage = 4096;

// Spare blocks kept at most; beyond that a block given back is freed.
constexpr size_t kMaxSpareBlocks = 8;

} // namespace

MemoPages::~MemoPages() {
    for (const Block& block : spare_) {
        std::free(block.data);
    }
}

void* MemoPages::take(size_t bytes, size_t& capacity) {
    {
        std::lock_guard lock(mutex_);
        // The smallest spare block that is large enough.
        size_t best = spare_.size();
        for (size_t i = 0; i < spare_.size(); ++i) {
            if (spare_[i].capacity >= bytes &&
                (best == spare_.size() || spare_[i].capacity < spare_[best].capacity)) {
                best = i;
            }
        }
        if (best != spare_.size()) {
            const Block block = spare_[best];
            spare_.erase(spare_.begin() + std::ptrdiff_t(best));
            capacity = block.capacity;
            return block.data;
        }
    }
    if (bytes > SIZE_MAX - kBlockGrain) {
        return nullptr;
    }
    const size_t size = (bytes + kBlockGrain - 1) / kBlockGrain * kBlockGrain;
    void* data = std::calloc(1, size);
    if (data == nullptr) {
        return nullptr;
    }
    // Fresh pages from the system stay its shared zero page until written (see the header):
    // one byte of each is written now, so that every page is the block's own from the start.
    // (Through a volatile pointer: a plain write of zero into zeroed memory may be left out.)
    auto* written = static_cast<volatile unsigned char*>(data);
    for (size_t at = 0; at < size; at += kSmallestPage) {
        written[at] = 0;
    }
    capacity = size;
    return data;
}

void MemoPages::give_back(void* block, size_t capacity) {
    if (block == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (spare_.size() < kMaxSpareBlocks) {
            try {
                spare_.push_back({block, capacity});
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    std::free(block);
}

} // namespace lumenfold
