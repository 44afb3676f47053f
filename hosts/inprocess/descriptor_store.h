#pragma once

// The host's side of scripting descriptors: what a module wrote at Finish is kept as the
// recorded descriptor and handed back, with play information, at the next run.
//
// A descriptor handle holds its values as records of 16 bytes: key, type and an 8-byte payload
// (a 32-bit integer, a double, a boolean, or an enumeration's type and value).

#include <cstdint>
#include <optional>
#include <vector>

#include "hostapi/filter_record.h"
#include "settings/parameter_record.h"

namespace lumenfold::host {

struct DescriptorValue {
    uint32_t key = 0;
    uint32_t type = 0; // kDescTypeInteger, kDescTypeFloat, kDescTypeBoolean, kDescTypeEnumerated
    int32_t integer = 0;
    double number = 0;
    bool flag = false;
    uint32_t enum_type = 0;
    uint32_t enum_value = 0;
};

using Descriptor = std::vector<DescriptorValue>;

std::vector<unsigned char> encode_descriptor(const Descriptor& values);
Descriptor decode_descriptor(const unsigned char* bytes, size_t size);

// A descriptor holding every scripted setting of `params`, as the plug-in records them.
Descriptor descriptor_from_settings(const ParameterRecord& params);

struct DescriptorStore {
    // The descriptor the last run recorded, if any; set by hand to replay other settings.
    std::optional<Descriptor> recorded;
    int32_t readers_open = 0;
    int32_t writers_open = 0;
};

} // namespace lumenfold::host
