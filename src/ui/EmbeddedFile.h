#pragma once

/** Puts the file at `path` into the program's read-only data as it is, between the
    symbols `name` and `name##End` (the assembler reads it when the including file is
    compiled, so the file is a build dependency). At namespace scope, once per name. */
#define QUELVO_EMBED_FILE(name, path)                                   \
    asm (".pushsection .rodata\n"                                       \
         ".balign 16\n"                                                 \
         ".globl " #name "\n"                                           \
         ".hidden " #name "\n"                                          \
         ".type " #name ", @object\n"                                   \
         #name ":\n"                                                    \
         ".incbin \"" path "\"\n"                                       \
         ".globl " #name "End\n"                                        \
         ".hidden " #name "End\n"                                       \
         #name "End:\n"                                                 \
         ".byte 0\n"                                                    \
         ".popsection\n");                                              \
    extern "C" const unsigned char name[];                              \
    extern "C" const unsigned char name##End[]
