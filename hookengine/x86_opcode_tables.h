// Operand layout of every opcode, one character per opcode, sixteen per row.
// Kept as text so a row can be checked against the opcode map at a glance.
//
//   .  no ModRM, no immediate          m  ModRM
//   b  ModRM + imm8                    z  ModRM + imm16/32 (operand size)
//   i  imm8                            w  imm16
//   Z  imm16/32 (operand size)         V  imm16/32/64 (mov r, imm)
//   O  moffs (address size)            E  imm16 + imm8 (enter)
//   r  rel8                            R  rel32
//   f  ModRM whose mod field is ignored (always a register form)
//   3  3DNow!: ModRM + opcode suffix byte
//   g  group decided by the decoder    X  escape (0F, VEX, EVEX)
//   p  prefix                          x  invalid in 64-bit mode
#pragma once

namespace hookengine::tables {

inline constexpr char kOneByte[257] =
    "mmmmiZxxmmmmiZxX"  // 00
    "mmmmiZxxmmmmiZxx"  // 10
    "mmmmiZpxmmmmiZpx"  // 20
    "mmmmiZpxmmmmiZpx"  // 30
    "pppppppppppppppp"  // 40 REX
    "................"  // 50
    "xxXmppppZzib...."  // 60
    "rrrrrrrrrrrrrrrr"  // 70
    "bzxbmmmmmmmmmmmg"  // 80 (8F: pop or XOP)
    "..........x....."  // 90
    "OOOO....iZ......"  // A0
    "iiiiiiiiVVVVVVVV"  // B0
    "bbw.XXggE.w..ix."  // C0 (C6, C7: mov or xabort/xbegin)
    "mmmmxxx.mmmmmmmm"  // D0
    "rrrriiiiRRxr...."  // E0
    "p.pp..gg......gg"; // F0 (F6, F7: test has an immediate; FE, FF by reg)

inline constexpr char kTwoByte[257] =
    "mmmmx.....x.xm.3"  // 00
    "mmmmmmmmmmmmmmmm"  // 10
    "ffffxxxxmmmmmmmm"  // 20
    "......x.XxXxxxxx"  // 30
    "mmmmmmmmmmmmmmmm"  // 40
    "mmmmmmmmmmmmmmmm"  // 50
    "mmmmmmmmmmmmmmmm"  // 60
    "bbbbmmm.gmxxmmmm"  // 70 (78: vmread, or extrq/insertq with two imm8)
    "RRRRRRRRRRRRRRRR"  // 80
    "mmmmmmmmmmmmmmmm"  // 90
    "...mbmmm...mbmmm"  // A0 (A6, A7: VIA PadLock, register forms)
    "mmmmmmmmmmbmmmmm"  // B0
    "mmbmbbbm........"  // C0
    "mmmmmmmmmmmmmmmm"  // D0
    "mmmmmmmmmmmmmmmm"  // E0
    "mmmmmmmmmmmmmmmm"; // F0

// VEX/EVEX map 1 (0F): ModRM everywhere except vzeroupper/vzeroall.
inline constexpr char kVexMap1[257] =
    "mmmmmmmmmmmmmmmm"  // 00
    "mmmmmmmmmmmmmmmm"  // 10
    "mmmmmmmmmmmmmmmm"  // 20
    "mmmmmmmmmmmmmmmm"  // 30
    "mmmmmmmmmmmmmmmm"  // 40
    "mmmmmmmmmmmmmmmm"  // 50
    "mmmmmmmmmmmmmmmm"  // 60
    "bbbbmmm.mmmmmmmm"  // 70
    "mmmmmmmmmmmmmmmm"  // 80
    "mmmmmmmmmmmmmmmm"  // 90
    "mmmmmmmmmmmmmmmm"  // A0
    "mmmmmmmmmmmmmmmm"  // B0
    "mmbmbbbmmmmmmmmm"  // C0
    "mmmmmmmmmmmmmmmm"  // D0
    "mmmmmmmmmmmmmmmm"  // E0
    "mmmmmmmmmmmmmmmm"; // F0

}  // namespace hookengine::tables
