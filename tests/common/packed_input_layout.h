// An input-event layout unlike the game's struct: packed, unaligned, in an
// order of its own, so that code assuming any fixed placement fails on it.
#pragma once

#include "layers/menu_mouse.h"

inline InputEventLayout PackedInputEventLayout() {
    InputEventLayout l;
    l.stride = 38;
    l.replayed_offset = 0;
    l.type_offset = 1;
    l.device_offset = 5;
    l.time_offset = 13;
    l.position_x_offset = 21;
    l.position_y_offset = 25;
    l.delta_x_offset = 29;
    l.delta_y_offset = 33;
    l.mouse_position_type = 7;
    return l;
}
