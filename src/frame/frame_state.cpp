#include "frame/frame_state.h"

thread_local constinit FrameThreadState t_frame_state;
thread_local constinit int32_t t_input_event_depth = 0;
