#pragma once

// The in-process host's own records behind the opaque handles and descriptor references of the
// host interface. Internal to the host.

#include <cstdint>
#include <vector>

#include "hosts/inprocess/descriptor_store.h"

// A host memory handle: a block the module can lock, resize and dispose.
struct HostHandleData {
    std::vector<unsigned char> bytes; // at least one byte, so that locking never yields null
    int32_t size = 0;
    bool locked = false;
};

// A descriptor being read: its values, the cursor, and the keys the module asked for.
struct ReadDescriptorData {
    lumenfold::host::Descriptor values;
    size_t next = 0;
    const lumenfold::host::DescriptorValue* current = nullptr;
    std::vector<uint32_t> wanted;
    std::vector<uint32_t> seen;
};

struct WriteDescriptorData {
    lumenfold::host::Descriptor values;
};

namespace lumenfold::host {

// Fills the descriptor procedure tables with the in-process host's procedures.
void fill_descriptor_procs(ReadDescriptorProcs& read, WriteDescriptorProcs& write);

} // namespace lumenfold::host
