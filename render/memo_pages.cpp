#include "render/memo_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace lumenfold {

namespace {

// Blocks larger than kMemoBlockBytes are made in whole mebibytes.
constexpr size_t kBlockGrain = size_t(1) << 20;

// The smallest page size of the systems we run on: a write every this many bytes reaches
// every page.
constexpr size_t kSmallestPage = 4096;

// Spare blocks kept at most; beyond that a block given back is unmapped.
constexpr size_t kMaxSpareBlocks = 8;

// Zeroed memory straight from the system (the C heap would clear a block it reuses, writing
// every page of it), or nullptr.
void* map_block(size_t size) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void unmap_block(void* data, size_t size) {
    munmap(data, size);
}

// Writes one byte of each page of data[from, to) not written yet, so that every page up to
// `to` is the block's own (see the header). Through a volatile pointer: a plain write of zero
// into zeroed memory may be left out.
void make_ready(void* data, size_t from, size_t to) {
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t at = from; at < to; at += kSmallestPage) {
        bytes[at] = 0;
    }
}

} // namespace

MemoPages::~MemoPages() {
    for (const Block& block : spare_) {
        unmap_block(block.data, block.size);
    }
    for (const Block& block : lent_) {
        unmap_block(block.data, block.size);
    }
}

void* MemoPages::take(size_t bytes, size_t& capacity) {
    if (bytes > SIZE_MAX - kBlockGrain - kSmallestPage) {
        return nullptr;
    }
    Block block{nullptr, 0, 0};
    {
        std::lock_guard lock(mutex_);
        // Of the spare blocks large enough, the one with the most pages written already.
        size_t best = spare_.size();
        for (size_t i = 0; i < spare_.size(); ++i) {
            if (spare_[i].size >= bytes &&
                (best == spare_.size() || spare_[i].ready > spare_[best].ready)) {
                best = i;
            }
        }
        if (best != spare_.size()) {
            block = spare_[best];
            spare_.erase(spare_.begin() + std::ptrdiff_t(best));
        }
    }
    if (block.data == nullptr) {
        block.size =
            std::max(kMemoBlockBytes, (bytes + kBlockGrain - 1) / kBlockGrain * kBlockGrain);
        block.data = map_block(block.size);
        if (block.data == nullptr) {
            return nullptr;
        }
    }
    // The pages up to `bytes` become the block's own; those written before stay so.
    const size_t ready =
        std::min(block.size, (bytes + kSmallestPage - 1) / kSmallestPage * kSmallestPage);
    if (ready > block.ready) {
        make_ready(block.data, block.ready, ready);
        block.ready = ready;
    }
    {
        std::lock_guard lock(mutex_);
        try {
            lent_.push_back(block);
        } catch (const std::bad_alloc&) {
            unmap_block(block.data, block.size);
            return nullptr;
        }
    }
    capacity = block.size;
    return block.data;
}

void MemoPages::give_back(void* data, size_t capacity) {
    (void)capacity;
    if (data == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto lent =
        std::find_if(lent_.begin(), lent_.end(), [data](const Block& b) { return b.data == data; });
    if (lent == lent_.end()) {
        return; // not one of ours
    }
    const Block block = *lent;
    lent_.erase(lent);
    if (spare_.size() < kMaxSpareBlocks) {
        try {
            spare_.push_back(block);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    unmap_block(block.data, block.size);
}

} // namespace lumenfold
