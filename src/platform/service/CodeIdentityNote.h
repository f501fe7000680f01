#pragma once

/// Embeds a program's code identity in its executable as an ELF note (owner "Orvanta", type 1,
/// descriptor: identifier NUL team NUL), which the closed-lid helper reads to admit a peer.
/// Use once, at namespace scope, in one source file of the program. Both arguments are string
/// literals.
#define ORVANTA_CODE_IDENTITY_NOTE(identifier, team)                                               \
    __asm__(".pushsection .note.orvanta.identity,\"a\",@note\n"                                    \
            ".balign 4\n"                                                                          \
            ".long 8\n"                                                                            \
            ".long 2f - 1f\n"                                                                      \
            ".long 1\n"                                                                            \
            ".asciz \"Orvanta\"\n"                                                                 \
            ".balign 4\n"                                                                          \
            "1: .asciz \"" identifier "\"\n"                                                       \
            ".asciz \"" team "\"\n"                                                                \
            "2: .balign 4\n"                                                                       \
            ".popsection\n")
