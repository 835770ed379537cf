// The menu mouse coalescer over random ring contents, capacities, strides,
// field layouts, cursors and windows.
//
// Input: capacity byte (bit 7 set: that many slots, else a power of two up to
// 128), layout byte (bit 0: a fixed packed layout instead of the next bytes),
// stride, eight signed field offsets (device, time, type, x, y, dx, dy,
// replayed), the MousePosition value, read and write cursors (int32 each),
// window byte (0 none, 1 zero, 2 the next double, else a small window), that
// double, then ring contents repeated to fill the ring. The ring is a heap
// block of exactly capacity x stride bytes.
//
// Whatever the layout: slots outside the waiting events are never written,
// nothing changes when nothing merged, and the write cursor moves back by
// the number merged. When the fields do not overlap (as in every real
// layout) the result must equal a plain model: the waiting events as a list,
// each run of one device's moves folded into its first event.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "layers/menu_mouse.h"
#include "packed_input_layout.h"

namespace {

constexpr size_t kHeader = 29;

struct Field {
    int32_t offset;
    int32_t size;
};

template <class T>
T Load(const uint8_t* p, int32_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

template <class T>
void Store(uint8_t* p, int32_t offset, T v) {
    std::memcpy(p + offset, &v, sizeof v);
}

bool FieldsOverlap(const InputEventLayout& l) {
    const Field f[] = {{l.device_offset, 8},     {l.time_offset, 8},       {l.type_offset, 4},
                       {l.position_x_offset, 4}, {l.position_y_offset, 4}, {l.delta_x_offset, 4},
                       {l.delta_y_offset, 4},    {l.replayed_offset, 1}};
    for (const Field& a : f)
        for (const Field& b : f)
            if (&a != &b && a.offset < b.offset + b.size && b.offset < a.offset + a.size) return true;
    return false;
}

using Event = std::vector<uint8_t>;

bool IsMove(const Event& e, const InputEventLayout& l) {
    return Load<int32_t>(e.data(), l.type_offset) == l.mouse_position_type && e[l.replayed_offset] == 0;
}

// The waiting events, merged as a list.
std::vector<Event> Model(std::vector<Event> waiting, const InputEventLayout& l, double window) {
    std::vector<Event> kept;
    double run_start = 0.0;
    for (const Event& e : waiting) {
        if (!kept.empty()) {
            Event& k = kept.back();
            const double age = Load<double>(e.data(), l.time_offset) - run_start;
            if (IsMove(e, l) && IsMove(k, l) &&
                std::memcmp(k.data() + l.device_offset, e.data() + l.device_offset, 8) == 0 &&
                (window < 0.0 || (age >= 0.0 && age < window))) {
                Store(k.data(), l.position_x_offset, Load<float>(e.data(), l.position_x_offset));
                Store(k.data(), l.position_y_offset, Load<float>(e.data(), l.position_y_offset));
                Store(k.data(), l.delta_x_offset,
                      Load<float>(k.data(), l.delta_x_offset) + Load<float>(e.data(), l.delta_x_offset));
                Store(k.data(), l.delta_y_offset,
                      Load<float>(k.data(), l.delta_y_offset) + Load<float>(e.data(), l.delta_y_offset));
                Store(k.data(), l.time_offset, Load<double>(e.data(), l.time_offset));
                continue;
            }
        }
        kept.push_back(e);
        run_start = Load<double>(e.data(), l.time_offset);
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint32_t capacity = (data[0] & 0x80) ? (data[0] & 0x7F) : (1u << (data[0] & 7));
    InputEventLayout l;
    if (data[1] & 1) {
        l = PackedInputEventLayout();
    } else {
        l.stride = data[2];
        int32_t* const offsets[] = {&l.device_offset,     &l.time_offset,       &l.type_offset,
                                    &l.position_x_offset, &l.position_y_offset, &l.delta_x_offset,
                                    &l.delta_y_offset,    &l.replayed_offset};
        for (size_t i = 0; i < 8; ++i) *offsets[i] = static_cast<int8_t>(data[3 + i]);
        l.mouse_position_type = static_cast<int8_t>(data[11]);
    }
    int32_t read, write;
    std::memcpy(&read, data + 12, 4);
    std::memcpy(&write, data + 16, 4);
    double window = 0.0;
    switch (data[20]) {
        case 0: window = -1.0; break;
        case 1: window = 0.0; break;
        case 2: std::memcpy(&window, data + 21, 8); break;
        default: window = data[20] * 0.001; break;
    }

    const size_t stride = l.stride > 0 ? static_cast<size_t>(l.stride) : 0;
    std::vector<uint8_t> ring(capacity * stride);
    const size_t content = size - kHeader;
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = content ? data[kHeader + i % content] : 0;
    const std::vector<uint8_t> before = ring;

    int32_t new_write = write;
    const uint32_t merged =
        coalesce_mouse_events(ring.empty() ? nullptr : ring.data(), capacity, read, new_write, l, window);
    if (merged == 0) {
        FUZZ_CHECK(new_write == write && ring == before);
        return 0;
    }
    // Merging happened, so the ring and layout were usable.
    FUZZ_CHECK(capacity >= 2 && (capacity & (capacity - 1)) == 0 && input_event_layout_fits(l));
    const uint32_t mask = capacity - 1;
    const uint32_t start = static_cast<uint32_t>(read) & mask;
    const uint32_t waiting = ((static_cast<uint32_t>(write) & mask) - start) & mask;
    FUZZ_CHECK(merged < waiting);
    const uint32_t kept = waiting - merged;
    FUZZ_CHECK(static_cast<uint32_t>(new_write) == ((start + kept) & mask));
    for (uint32_t i = waiting; i < capacity; ++i) {
        const size_t slot = ((start + i) & mask) * stride;
        FUZZ_CHECK(std::memcmp(ring.data() + slot, before.data() + slot, stride) == 0);
    }
    if (FieldsOverlap(l)) return 0;

    std::vector<Event> events;
    for (uint32_t i = 0; i < waiting; ++i) {
        const uint8_t* e = before.data() + ((start + i) & mask) * stride;
        events.emplace_back(e, e + stride);
    }
    const std::vector<Event> expected = Model(events, l, window);
    FUZZ_CHECK(expected.size() == kept);
    for (uint32_t i = 0; i < kept; ++i)
        FUZZ_CHECK(std::memcmp(ring.data() + ((start + i) & mask) * stride, expected[i].data(), stride) == 0);
    return 0;
}
