// Layer 5 in the stand-in game: the game's own input update moves its
// transform and sets material properties through the hooked methods.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "e2e_fixture.h"

namespace {

// One frame of a game that writes more than the engine needs: superseded
// and repeated writes, a read of what it just wrote, a repeated lookup.
constexpr const char* kBusyFrame =
    "set_local_position 1 2 3, set_local_position 4 5 6, get_local_position, 3*set_float 7 0.25, "
    "set_float 7 0.5, set_texture_offset 2 0.1 0.2, set_texture_offset 2 0.3 0.4, set_color 1 0 0 1, "
    "set_color 0 1 0 1, 2*get_transform";
// Engine calls the batch saves in each locked frame of kBusyFrame: one
// position write, the read, three float writes, one offset, one color, one
// transform lookup.
constexpr uint64_t kSavedPerFrame = 8;

uint64_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint64_t Bits(float x, float y) {
    const float pair[2] = {x, y};
    uint64_t bits;
    std::memcpy(&bits, pair, sizeof bits);
    return bits;
}

class VisualBatching : public E2e {
protected:
    HostConfig LayerOn() const {
        HostConfig r = Record();
        r.batch_gameplay_visuals = 1;
        return r;
    }
    const StandinCallRecord& Rec(int id) { return *game.standin_calls(id); }

    // Engine calls of kBusyFrame's methods during `frames` frames.
    struct Seen {
        uint32_t set_local, get_local, set_float, set_offset, set_color, get_transform;
        bool operator==(const Seen&) const = default;
        friend void PrintTo(const Seen& s, std::ostream* os) {
            *os << "{set_local " << s.set_local << ", get_local " << s.get_local << ", set_float " << s.set_float
                << ", set_offset " << s.set_offset << ", set_color " << s.set_color << ", get_transform "
                << s.get_transform << "}";
        }
    };
    Seen RunFrames(int frames) {
        game.standin_clear_calls();
        EXPECT_EQ(game.standin_run_frames(frames), frames);
        return {Calls(SM_Transform_set_localPosition), Calls(SM_Transform_get_localPosition),
                Calls(SM_Material_SetFloat_Int),      Calls(SM_Material_SetTextureOffset_Int),
                Calls(SM_Material_set_color),         Calls(SM_Component_get_transform)};
    }
    // What the engine was left with after the frames.
    void ExpectFinalValues() {
        const float* local = reinterpret_cast<const float*>(static_cast<char*>(game.standin_object("Transform")) + 0x40);
        EXPECT_EQ(local[0], 4.0f);
        EXPECT_EQ(local[1], 5.0f);
        EXPECT_EQ(local[2], 6.0f);
        EXPECT_EQ(Rec(SM_Material_SetFloat_Int).args[1], 7u);
        EXPECT_EQ(Rec(SM_Material_SetFloat_Int).args[2], Bits(0.5f));
        EXPECT_EQ(Rec(SM_Material_SetTextureOffset_Int).args[1], 2u);
        EXPECT_EQ(Rec(SM_Material_SetTextureOffset_Int).args[2], Bits(0.3f, 0.4f));
        const StandinCallRecord& color = Rec(SM_Material_set_color);
        EXPECT_EQ(color.extra[0], int64_t(Bits(0.0f)));
        EXPECT_EQ(color.extra[1], int64_t(Bits(1.0f)));
        EXPECT_EQ(color.extra[2], int64_t(Bits(0.0f)));
        EXPECT_EQ(color.extra[3], int64_t(Bits(1.0f)));
    }
};

TEST_F(VisualBatching, LockedGameplayCollapsesEachFramesWritesAndMenusPassThem) {
    StartHost(LayerOn());
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    const int locked = LockedValue();
    ASSERT_EQ(game.standin_set_frame_script(kBusyFrame), 0);

    game.standin_set("cursor_lock_mode", locked);
    EXPECT_EQ(RunFrames(3), (Seen{3, 0, 3, 3, 3, 3}));
    ExpectFinalValues();

    game.standin_set("cursor_lock_mode", locked + 1);
    EXPECT_EQ(RunFrames(3), (Seen{6, 3, 12, 6, 6, 6}));
    ExpectFinalValues();
}

// Leaving locked gameplay in the middle of a frame applies the pending write
// before the game's next one: the engine ends with the later color.
TEST_F(VisualBatching, LeavingLockedGameplayMidFrameKeepsTheWriteOrder) {
    StartHost(LayerOn());
    const int locked = LockedValue();
    const std::string script = "set_color 1 0 0 1, set cursor_lock_mode " + std::to_string(locked + 1) +
                               ", set_color 0 1 0 1, set cursor_lock_mode " + std::to_string(locked);
    ASSERT_EQ(game.standin_set_frame_script(script.c_str()), 0);
    game.standin_set("cursor_lock_mode", locked);
    EXPECT_EQ(RunFrames(2).set_color, 4u);
    EXPECT_EQ(Rec(SM_Material_set_color).extra[0], int64_t(Bits(0.0f)));
    EXPECT_EQ(Rec(SM_Material_set_color).extra[1], int64_t(Bits(1.0f)));
}

TEST_F(VisualBatching, AMaterialDestroyedBeforeTheFrameEndsIsNotWritten) {
    StartHost(LayerOn());
    game.standin_set("cursor_lock_mode", LockedValue());
    ASSERT_EQ(game.standin_set_frame_script("set_color 1 0 0 1, set_float 3 1, destroy Material"), 0);
    const Seen seen = RunFrames(1);
    EXPECT_EQ(Calls(SM_Object_Destroy), 1u);
    EXPECT_EQ(seen.set_color, 0u);
    EXPECT_EQ(seen.set_float, 0u);
}

// A host start installs the Layer's hooks with it off; the host switches it
// (and the whole patch) while the game runs.
TEST_F(VisualBatching, HostSwitchesTheLayerWhileTheGameRuns) {
    HostConfig r = Record();  // every Layer off
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    game.standin_set("cursor_lock_mode", LockedValue());
    ASSERT_EQ(game.standin_set_frame_script(kBusyFrame), 0);
    struct Step {
        const char* name;
        int32_t enabled, layer;
        Seen seen;  // over 2 frames
    };
    const Step steps[] = {
        {"layer off", 1, 0, {4, 2, 8, 4, 4, 4}},
        {"layer on", 1, 1, {2, 0, 2, 2, 2, 2}},
        {"patch off", 0, 1, {4, 2, 8, 4, 4, 4}},
        {"on again", 1, 1, {2, 0, 2, 2, 2, 2}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        r.enabled = step.enabled;
        r.batch_gameplay_visuals = step.layer;
        ASSERT_EQ(patch.update(&r), 0);
        EXPECT_EQ(RunFrames(2), step.seen);
        ExpectFinalValues();
    }
}

// The saved calls appear as "batched Visual=" in the statistics line. The
// first report also carries what earlier starts in this process counted, so
// the count is checked on the interval after it.
TEST_F(VisualBatching, SavedCallsAreReportedPerInterval) {
    HostConfig r = LayerOn();
    r.log_stats_interval_sec = 1;
    StartHost(r);
    game.standin_set("cursor_lock_mode", LockedValue());
    ASSERT_EQ(game.standin_set_frame_script(kBusyFrame), 0);
    // Frames until a report line was written; -1 when none came in time.
    auto frames_until_report = [&] {
        const DWORD start = GetTickCount();
        for (int frames = 1; GetTickCount() - start < 20000; ++frames) {
            game.standin_run_frames(1);
            if (Count("[STATS 1s]") > 0) return frames;
            Sleep(5);
        }
        return -1;
    };
    ASSERT_GT(frames_until_report(), 0) << Dump();
    ClearLines();
    const int frames = frames_until_report();
    ASSERT_GT(frames, 0) << Dump();
    const std::string expected = "| batched Visual=" + std::to_string(kSavedPerFrame * frames) + " |";
    EXPECT_EQ(Count(expected), 1u) << expected << "\n" << Dump();
    EXPECT_EQ(Count("skipped: SyncTransforms=0, Raycast=0, ScreenToRay=0, CursorVis=0, CursorLock=0 |"), 1u);
}

}  // namespace
