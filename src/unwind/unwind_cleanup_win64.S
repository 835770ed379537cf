// call_with_unwind_cleanup(body, on_unwind, context) for Windows x64; see
// unwind_cleanup.h. The frame keeps on_unwind and context at fixed offsets
// from its establisher frame (the stack pointer after the prologue), where the
// language handler finds them.
    .text
    .p2align 4
    .globl call_with_unwind_cleanup
    .def call_with_unwind_cleanup; .scl 2; .type 32; .endef
    .seh_proc call_with_unwind_cleanup
call_with_unwind_cleanup:
    // 32 bytes of home space for body, on_unwind at +32, context at +40,
    // 8 bytes of padding: 56 keeps the stack 16-byte aligned at the call.
    subq $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    movq %rdx, 32(%rsp)
    movq %r8, 40(%rsp)
    movq %rcx, %rax
    movq %r8, %rcx
    callq *%rax
    // The return address must not point at the epilogue: the unwinder would
    // take the frame for one that is already leaving and skip its handler.
    nop
    addq $56, %rsp
    retq
    .seh_handler quenvar_unwind_cleanup_handler, @unwind
    .seh_endproc
