#pragma once
// Which of the two programs this is. The two differ only in how the loading run matches and
// stores keys; the choice is fixed when a program is built.
enum class KeyVariant {
    EightByte, // movrel_8b: uid text and 64-bit key value, 16-digit key text
    SixByte,   // movrel: uid text only; key history searched as "NNN-NNNNN"
};
