// The exports of the loader. Each is one indirect jump through
// proxy_targets, so the caller's registers, stack arguments and return
// address reach the system's function untouched, whatever its parameters.
// A slot starts at its export's resolver stub, which loads the owning system
// DLL on the first call (never in DllMain, under the loader lock), fills the
// slot and jumps on.
#include "exports.h"

    .data
    .p2align 3
    .globl proxy_targets
proxy_targets:
#define SLOT(index, name, owner, failure) .quad resolve_##name;
PROXY_EXPORTS(SLOT)
#define ORDINAL_SLOT(index, name, owner, failure, ordinal) .quad resolve_##name;
PROXY_ORDINAL_EXPORTS(ORDINAL_SLOT)

    .text
#define STUB(index, name)                                      \
    .globl name;                                               \
    .def name; .scl 2; .type 32; .endef;                       \
    .p2align 4;                                                \
name:                                                          \
    jmpq *(proxy_targets + 8 * index)(%rip);                   \
resolve_##name:                                                \
    movl $index, %eax;                                         \
    jmp proxy_resolve_common;

#define NAMED_STUB(index, name, owner, failure)                \
    STUB(index, name)                                          \
    .section .drectve, "yn";                                   \
    .ascii " -export:" #name;                                  \
    .text;
PROXY_EXPORTS(NAMED_STUB)

// Exported by ordinal only: the symbol's name stays out of the export table.
#define ORDINAL_STUB(index, name, owner, failure, ordinal)     \
    STUB(index, name)                                          \
    .section .drectve, "yn";                                   \
    .ascii " -export:" #name ",@" #ordinal ",NONAME";          \
    .text;
PROXY_ORDINAL_EXPORTS(ORDINAL_STUB)

// eax: the export's index. Keeps the argument registers (integer and
// floating point) across the resolver and jumps to what it returns.
    .p2align 4
    .def proxy_resolve_common; .scl 3; .type 32; .endef
    .seh_proc proxy_resolve_common
proxy_resolve_common:
    pushq %rcx
    .seh_pushreg %rcx
    pushq %rdx
    .seh_pushreg %rdx
    pushq %r8
    .seh_pushreg %r8
    pushq %r9
    .seh_pushreg %r9
    // 32 bytes of home space, four xmm registers, 8 to realign: the four
    // pushes left the stack 8 bytes off 16.
    subq $104, %rsp
    .seh_stackalloc 104
    .seh_endprologue
    movdqa %xmm0, 32(%rsp)
    movdqa %xmm1, 48(%rsp)
    movdqa %xmm2, 64(%rsp)
    movdqa %xmm3, 80(%rsp)
    movl %eax, %ecx
    callq proxy_resolve
    movdqa 32(%rsp), %xmm0
    movdqa 48(%rsp), %xmm1
    movdqa 64(%rsp), %xmm2
    movdqa 80(%rsp), %xmm3
    addq $104, %rsp
    popq %r9
    popq %r8
    popq %rdx
    popq %rcx
    jmpq *%rax
    .seh_endproc
