#include "render/memo_pages.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace lumenfold {

namespace {

// Blocks are made in whole mebibytes, so that memos of slightly different sizes share them.
constexpr size_t kBlockGrain = size_t(1) << 20;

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
    void* data = std::malloc(size);
    if (data == nullptr) {
        return nullptr;
    }
    // Written, not merely zeroed by the system: see the header.
    std::memset(data, 0, size);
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
