// The Layers' work at the frame monitor's frame boundaries.
//
// The frame monitor knows no Layer: it walks this table, which the hook list
// above it fills with what each Layer asks for (frame_work_table.cpp). A
// null entry is skipped. Entries run on the game's thread inside its input
// update's detour: like the detours they allocate nothing and take no lock.
// Work that only needs to know a new frame began uses the frame state's
// `frame_serial` instead of an entry: a number costs less than a call.
#pragma once

#include <cstddef>

using FrameWorkFn = void (*)();

struct FrameWork {
    // Before every game update, outermost and nested.
    FrameWorkFn before_update = nullptr;
    // Before an outermost update: a frame begins.
    FrameWorkFn frame_start = nullptr;
    // The outermost update returned. Runs inside a clean-up frame: an engine
    // exception here aborts the frame like one in the update.
    FrameWorkFn frame_end = nullptr;
    // The outermost update, or a frame_end, was left by an exception.
    FrameWorkFn frame_abort = nullptr;
};

struct FrameWorkTable {
    const FrameWork* rows;
    size_t count;
};

extern const FrameWorkTable kFrameWork;
