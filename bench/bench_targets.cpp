// Functions for the benchmark, in assembly so that their prologues and costs
// are fixed: an empty function, forty hookable ones, and a page of code the
// busy threads run through.
asm(R"(
        .text
        .globl  bench_empty
        .p2align 4
bench_empty:
        xorl    %eax, %eax
        nopl    0x0(%rax,%rax,1)
        ret

        .globl  bench_hook_targets
        .p2align 12
bench_hook_targets:
        .rept   40
        .p2align 4
        movl    $1, %eax
        nop
        ret
        .endr

        .globl  bench_trap_page
        .p2align 12
bench_trap_page:
        movl    $2, %eax
        nop
        ret
        .p2align 12
)");
