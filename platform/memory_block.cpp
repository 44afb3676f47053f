/*
 * Each block is one calloc allocation: a size header, then the caller's bytes, zeroed and aligned
 * for any scalar type. The accessors accept null, and disposing frees the whole allocation.
 */
#include "platform/memory_block.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace lumenfold {

struct MemoryBlock {
    size_t size;
    alignas(std::max_align_t) unsigned char data[1];
};

MemoryBlock* new_memory_block(size_t bytes) {
    // Refuses sizes whose sum with the header would wrap around, such as SIZE_MAX.
    if (bytes > SIZE_MAX - sizeof(MemoryBlock)) {
        return nullptr;
    }
    void* raw = std::calloc(1, sizeof(MemoryBlock) + bytes);
    if (raw == nullptr) {
        return nullptr;
    }
    auto* block = new (raw) MemoryBlock;
    block->size = bytes;
    return block;
}

void* memory_block_data(MemoryBlock* block) {
    return block ? block->data : nullptr;
}

size_t memory_block_size(const MemoryBlock* block) {
    return block ? block->size : 0;
}

void dispose_memory_block(MemoryBlock* block) {
    std::free(block);
}

} // namespace lumenfold
