// Layer 7: cheaper video playback and a cheaper blur.
//
// - When the game makes a RenderTexture the target of a VideoPlayer, the
//   texture is shrunk in place to fit the screen and the optional height
//   limit before the assignment goes through, so a large video is not decoded
//   into a texture bigger than the window.
// - Before a VideoPlayer prepares or plays, its skipOnDrop is switched on: a
//   late video drops frames instead of holding the game back.
// - Calls of the game's RuntimeRendererFeaturesAccess.SetBlur that ask for
//   the high-quality variant ask for the ordinary one instead; the game's
//   other two arguments pass whatever their types.
#pragma once

#include <cstdint>

// The size a video target of `width` x `height` is shrunk to on a screen of
// `screen_width` x `screen_height` (0: not known yet) with the height limit
// `max_height` (0 or less: none; else clamped to 240 ... 2160). False when
// it stays as it is (also for a side of 2 or less); otherwise the new sides
// are even, at least 2 and no larger than before, and one of them is smaller.
bool video_target_capped_size(int32_t width, int32_t height, int32_t screen_width, int32_t screen_height,
                              bool cap_to_screen, int32_t max_height, int32_t& new_width, int32_t& new_height);

// VideoPlayer.set_targetTexture(RenderTexture): (player, texture or null, method-info)
void VideoPlayer_set_targetTexture_Detour(void* self, void* texture, const void* method);
// VideoPlayer.Prepare() / Play(): (player, method-info)
void VideoPlayer_Prepare_Detour(void* self, const void* method);
void VideoPlayer_Play_Detour(void* self, const void* method);

// RuntimeRendererFeaturesAccess.SetBlur(?, ?, bool high_quality): a stub in
// the Windows x64 convention for (instance, first, second, high_quality,
// method-info), whatever the first two parameters' types are. With `enabled`
// and `reduce_post_process_blur` on, a true high_quality becomes false (and
// is counted); every other argument and the result pass untouched. Not a C++
// signature: call it only through a pointer of the game method's type.
void RuntimeRendererFeaturesAccess_SetBlur_Detour();
