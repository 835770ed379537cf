// call_catching_exceptions(body, context) for Windows x64; see catch_frame.h.
// The handler (catch_frame_win32.cpp) unwinds to catch_frame_resume with the
// exception code as the return value.
    .text
    .p2align 4
    .globl call_catching_exceptions
    .globl quenvar_catch_frame_resume
    .def call_catching_exceptions; .scl 2; .type 32; .endef
    .seh_proc call_catching_exceptions
call_catching_exceptions:
    // 32 bytes of home space and 8 of padding: the stack is 16-byte aligned
    // at the call.
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    // The unwind lands here with the exception code in eax.
quenvar_catch_frame_resume:
    // Keeps the resume point (and the return address of the call) out of the
    // epilogue, where the unwinder would take the frame for one leaving.
    nop
    addq $40, %rsp
    retq
    .seh_handler quenvar_catch_frame_handler, @except
    .seh_endproc
