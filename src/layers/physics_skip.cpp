#include "layers/physics_skip.h"

#include <cstring>

#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using SyncTransformsFn = void (*)(const void* method);
using RaycastFn = int32_t (*)(void* ray, void* results, float max_distance, int32_t layer_mask, const void* method);
using ScreenPointToRayFn = void* (*)(void* result, void* self, void* position, const void* method);

// Two Vector3s: origin and direction.
constexpr size_t kRaySize = 6 * sizeof(float);

// Only calls made from inside the game's input update on this thread are
// candidates; everything else is the engine's business.
bool inside_gate() {
    return g_settings.enabled.load(kRelaxed) && g_settings.fix_physics_raycast.load(kRelaxed) &&
           t_frame_state.input_update_depth > 0;
}

}  // namespace

void Physics_SyncTransforms_Detour(const void* method) {
    const auto trampoline = reinterpret_cast<SyncTransformsFn>(g_slots[HookRow::Physics_SyncTransforms]);
    if (trampoline == nullptr) return;  // never installed without one
    if (inside_gate()) {
        FrameThreadState& st = t_frame_state;
        // Locked gameplay casts no rays from the update, so nothing needs
        // synced colliders; otherwise the first sync of the update suffices.
        if (is_gameplay_locked() || st.physics_synced_frame == st.frame_serial) {
            stat_add(Stat::sync_transforms_skipped);
            return;
        }
        st.physics_synced_frame = st.frame_serial;
    }
    trampoline(method);
}

int32_t Physics_RaycastNonAlloc_Detour(void* ray, void* results, float max_distance, int32_t layer_mask,
                                       const void* method) {
    const auto trampoline = reinterpret_cast<RaycastFn>(g_slots[HookRow::Physics_RaycastNonAlloc]);
    if (trampoline == nullptr) return 0;
    if (inside_gate() && is_gameplay_locked()) {
        stat_add(Stat::raycasts_skipped);
        return 0;
    }
    return trampoline(ray, results, max_distance, layer_mask, method);
}

void* Camera_ScreenPointToRay_Detour(void* result, void* self, void* position, const void* method) {
    const auto trampoline = reinterpret_cast<ScreenPointToRayFn>(g_slots[HookRow::Camera_ScreenPointToRay]);
    if (trampoline == nullptr) return result;
    if (result != nullptr && inside_gate() && is_gameplay_locked()) {
        std::memset(result, 0, kRaySize);
        stat_add(Stat::screen_rays_skipped);
        return result;
    }
    return trampoline(result, self, position, method);
}
