// standin_player_loop_call(fn, context): runs fn(context) the way the
// engine's player loop runs a frame of managed code. Like the engine's
// native catch, it catches the game's managed exceptions (MSVC C++
// exceptions, code 0xE06D7363) and hardware faults (0xC0000005) in an outer
// SEH frame, lets RtlUnwindEx unwind every frame in between (detours
// included) and resumes after the call. Returns 0, or the caught exception's
// code. The handler is player_loop_catch_handler (game_exceptions.cpp).
    .text
    .p2align 4
    .globl standin_player_loop_call
    .globl standin_player_loop_resume
    .def standin_player_loop_call; .scl 2; .type 32; .endef
    .seh_proc standin_player_loop_call
standin_player_loop_call:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    // The unwind lands here with the exception code in eax.
standin_player_loop_resume:
    nop
    addq $40, %rsp
    retq
    .seh_handler player_loop_catch_handler, @except
    .seh_endproc
