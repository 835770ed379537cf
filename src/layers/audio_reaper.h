// The game scene's teardown: GameScene.OnDestroy drains and forgets the
// thread's material keyword state (Layer 10) before the game's own teardown.
#pragma once

// GameScene.OnDestroy() (instance, method-info).
void GameScene_OnDestroy_Detour(void* self, const void* method);
