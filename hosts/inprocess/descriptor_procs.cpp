/*
 * Implements the read and write descriptor procedures a module calls through the filter record.
 * Reading decodes a copy of a handle's bytes, walks it key by key, and on close reports whether
 * any key the module said it wanted was never visited. Writing collects values and, on close,
 * encodes them into a new host-owned handle. Each open and close adjusts the host's reader or
 * writer count. fill_descriptor_procs places these functions into the two tables handed to the
 * module.
 */
#include <algorithm>

#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/host_handle.h"

namespace lumenfold::host {

namespace {
// Upper bound on the wanted-key list read from a module, so the scan stops even if no zero
// terminator is found.
constexpr size_t kMaxKeys = 4096;
} // namespace

// The descriptor procedures, each forwarding to the FilterHost in `host`.
struct DescriptorCallbacks {
    static FilterHost& of(void* host) { return *static_cast<FilterHost*>(host); }
    static HostHandleData* find(FilterHost& h, HostHandle handle) { return h.find_handle(handle); }

    // Returns null for a handle the host does not own. The reader holds a decoded copy, so later
    // changes to the handle's bytes do not affect it.
    static ReadDescriptorRef open_read(void* host, HostHandle descriptor, const uint32_t* keys) {
        FilterHost& h = of(host);
        HostHandleData* data = find(h, descriptor);
        if (data == nullptr) {
            return nullptr;
        }
        auto* reader = new ReadDescriptorData;
        reader->values = decode_descriptor(data->bytes.data(), size_t(data->size));
        // `keys` is read as a zero-terminated list; a null list means nothing is wanted.
        for (size_t i = 0; keys != nullptr && i < kMaxKeys && keys[i] != 0; ++i) {
            reader->wanted.push_back(keys[i]);
        }
        ++h.descriptors_.readers_open;
        return reader;
    }
    // A wanted key counts as missing when get_key never returned it. For example, wanted {A, B}
    // with only A read gives kErrMissingParameter. Closing a null reader succeeds without touching
    // the count.
    static int16_t close_read(void* host, ReadDescriptorRef reader) {
        if (reader == nullptr) {
            return kResultOk;
        }
        bool missing = false;
        for (uint32_t key : reader->wanted) {
            missing = missing || std::find(reader->seen.begin(), reader->seen.end(), key) ==
                                     reader->seen.end();
        }
        delete reader;
        --of(host).descriptors_.readers_open;
        return missing ? kErrMissingParameter : kResultOk;
    }
    // Steps through the values in stored order and makes each one current for the typed getters;
    // flags are always 0.
    static bool get_key(void*, ReadDescriptorRef reader, uint32_t* key, uint32_t* type,
                        int32_t* flags) {
        if (reader == nullptr || reader->next >= reader->values.size()) {
            return false;
        }
        reader->current = &reader->values[reader->next++];
        reader->seen.push_back(reader->current->key);
        *key = reader->current->key;
        *type = reader->current->type;
        *flags = 0;
        return true;
    }
    // The typed getters succeed only for the value get_key last returned, and only when its stored
    // type matches. Otherwise they return kErrHostBadRequest and leave the output untouched.
    static const DescriptorValue* current(ReadDescriptorRef reader, uint32_t type) {
        if (reader == nullptr || reader->current == nullptr || reader->current->type != type) {
            return nullptr;
        }
        return reader->current;
    }
    static int16_t get_integer(void*, ReadDescriptorRef reader, int32_t* value) {
        const DescriptorValue* v = current(reader, kDescTypeInteger);
        if (v == nullptr) {
            return kErrHostBadRequest;
        }
        *value = v->integer;
        return kResultOk;
    }
    static int16_t get_float(void*, ReadDescriptorRef reader, double* value) {
        const DescriptorValue* v = current(reader, kDescTypeFloat);
        if (v == nullptr) {
            return kErrHostBadRequest;
        }
        *value = v->number;
        return kResultOk;
    }
    static int16_t get_boolean(void*, ReadDescriptorRef reader, bool* value) {
        const DescriptorValue* v = current(reader, kDescTypeBoolean);
        if (v == nullptr) {
            return kErrHostBadRequest;
        }
        *value = v->flag;
        return kResultOk;
    }
    static int16_t get_enumerated(void*, ReadDescriptorRef reader, uint32_t* enum_type,
                                  uint32_t* value) {
        const DescriptorValue* v = current(reader, kDescTypeEnumerated);
        if (v == nullptr) {
            return kErrHostBadRequest;
        }
        *enum_type = v->enum_type;
        *value = v->enum_value;
        return kResultOk;
    }

    // The writer is plain heap data that only close_write frees.
    static WriteDescriptorRef open_write(void* host) {
        ++of(host).descriptors_.writers_open;
        return new WriteDescriptorData;
    }
    // The writer is freed and the count dropped before the handle is made, so a failed allocation
    // still closes the writer. In that case `descriptor` is left unset.
    static int16_t close_write(void* host, WriteDescriptorRef writer, HostHandle* descriptor) {
        if (writer == nullptr) {
            return kErrHostBadRequest;
        }
        FilterHost& h = of(host);
        const std::vector<unsigned char> bytes = encode_descriptor(writer->values);
        delete writer;
        --h.descriptors_.writers_open;
        // new_handle keeps at least one byte, and the handle's storage is never smaller than
        // bytes.size(), so the copy below fits even for an empty descriptor.
        HostHandle handle = h.new_handle(int32_t(bytes.size()));
        if (handle == nullptr) {
            return kErrMemoryFull;
        }
        std::copy(bytes.begin(), bytes.end(), find(h, handle)->bytes.begin());
        *descriptor = handle;
        return kResultOk;
    }
    // Values are appended in call order, duplicates included, and encode_descriptor keeps that
    // order.
    static int16_t put(WriteDescriptorRef writer, const DescriptorValue& value) {
        if (writer == nullptr) {
            return kErrHostBadRequest;
        }
        writer->values.push_back(value);
        return kResultOk;
    }
    static int16_t put_integer(void*, WriteDescriptorRef writer, uint32_t key, int32_t value) {
        DescriptorValue v;
        v.key = key;
        v.type = kDescTypeInteger;
        v.integer = value;
        return put(writer, v);
    }
    // A null value pointer stores 0.0 instead of failing.
    static int16_t put_float(void*, WriteDescriptorRef writer, uint32_t key, const double* value) {
        DescriptorValue v;
        v.key = key;
        v.type = kDescTypeFloat;
        v.number = value ? *value : 0.0;
        return put(writer, v);
    }
    static int16_t put_boolean(void*, WriteDescriptorRef writer, uint32_t key, bool value) {
        DescriptorValue v;
        v.key = key;
        v.type = kDescTypeBoolean;
        v.flag = value;
        return put(writer, v);
    }
    static int16_t put_enumerated(void*, WriteDescriptorRef writer, uint32_t key,
                                  uint32_t enum_type, uint32_t value) {
        DescriptorValue v;
        v.key = key;
        v.type = kDescTypeEnumerated;
        v.enum_type = enum_type;
        v.enum_value = value;
        return put(writer, v);
    }
};

// The first field of each table is set to 0 and the second to its count. The functions follow in
// the order of the tables' layout, so reordering them would misroute the module's calls.
void fill_descriptor_procs(ReadDescriptorProcs& read, WriteDescriptorProcs& write) {
    read = {0,
            kReadDescriptorProcsCount,
            DescriptorCallbacks::open_read,
            DescriptorCallbacks::close_read,
            DescriptorCallbacks::get_key,
            DescriptorCallbacks::get_integer,
            DescriptorCallbacks::get_float,
            DescriptorCallbacks::get_boolean,
            DescriptorCallbacks::get_enumerated};
    write = {0,
             kWriteDescriptorProcsCount,
             DescriptorCallbacks::open_write,
             DescriptorCallbacks::close_write,
             DescriptorCallbacks::put_integer,
             DescriptorCallbacks::put_float,
             DescriptorCallbacks::put_boolean,
             DescriptorCallbacks::put_enumerated};
}

} // namespace lumenfold::host
