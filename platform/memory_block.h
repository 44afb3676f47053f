#pragma once

#include <cstddef>

namespace lumenfold {

// A block of zeroed memory that knows its own size: the stand-in for the host's movable
// memory handles when a host offers none.
struct MemoryBlock;

MemoryBlock* new_memory_block(size_t bytes); // nullptr when no memory is left
void* memory_block_data(MemoryBlock* block);
size_t memory_block_size(const MemoryBlock* block);
void dispose_memory_block(MemoryBlock* block);

} // namespace lumenfold
