#include "layers/audio_reaper.h"

#include "hooks/slots.h"
#include "layers/keyword_thrash.h"

namespace {

using OnDestroyFn = void (*)(void* self, const void* method);

}  // namespace

void GameScene_OnDestroy_Detour(void* self, const void* method) {
    const auto game = reinterpret_cast<OnDestroyFn>(g_slots[HookRow::GameScene_OnDestroy]);
    if (game == nullptr) return;  // never installed without one
    // No keyword state survives a scene: queued disables land first.
    if (g_slots[HookRow::Material_DisableKeyword] != nullptr) flush_pending_keywords();
    clear_keyword_state();
    game(self, method);
}
