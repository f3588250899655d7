/*
 * Gives names to the integer codes of keys and mouse buttons, so that other code can compare or
 * store them without bare numbers. The constants belong to the class itself and need no object,
 * and class scope keeps short names such as A or Left from clashing with others. Keys and buttons
 * share one number range, from 1 to 222, so a table indexed by code needs at least 223 slots.
 * Saved bindings hold the numbers, so changing a value would make an old binding mean another key.
 */
#pragma once

#include <cstdint>

namespace Tandrevel
{

// The codes under which a window records keys and mouse buttons. Keys carry their Windows
// virtual-key codes, which every saved key binding and script uses; the mouse buttons carry
// the window's button numbers.
class Key
{
public:
    static constexpr int32_t LButton = 1;
    static constexpr int32_t RButton = 2;
    // From here the buttons part from the Windows virtual-key codes, where the middle button is 4
    // and 3 is the cancel code.
    static constexpr int32_t MButton = 3;
    // Listed by value, so the second extra button comes before the first.
    static constexpr int32_t XButton2 = 4;
    static constexpr int32_t XButton1 = 5;

    static constexpr int32_t BackSpace = 8;
    static constexpr int32_t Tab = 9;
    static constexpr int32_t Enter = 13;
    // Either Shift, Control or Alt key.
    static constexpr int32_t Shift = 16;
    static constexpr int32_t ControlKey = 17;
    // Equal to ControlKey, so a lookup by code cannot tell the two apart, and a switch with a case
    // for both does not compile.
    static constexpr int32_t RControlKey = 17;
    static constexpr int32_t Alt = 18;
    static constexpr int32_t CapsLock = 20;
    static constexpr int32_t Escape = 27;
    static constexpr int32_t Space = 32;
    static constexpr int32_t PageUp = 33;
    static constexpr int32_t PageDown = 34;
    static constexpr int32_t End = 35;
    static constexpr int32_t Home = 36;
    // The arrows run clockwise from the left: 37, 38, 39, 40.
    static constexpr int32_t Left = 37;
    static constexpr int32_t Up = 38;
    static constexpr int32_t Right = 39;
    static constexpr int32_t Down = 40;
    static constexpr int32_t Insert = 45;
    static constexpr int32_t Delete = 46;

    // Same values as the ASCII digits, so a digit n is 48 + n: 7 gives 55.
    static constexpr int32_t D0 = 48;
    static constexpr int32_t D1 = 49;
    static constexpr int32_t D2 = 50;
    static constexpr int32_t D3 = 51;
    static constexpr int32_t D4 = 52;
    static constexpr int32_t D5 = 53;
    static constexpr int32_t D6 = 54;
    static constexpr int32_t D7 = 55;
    static constexpr int32_t D8 = 56;
    static constexpr int32_t D9 = 57;

    // Same values as the upper-case ASCII letters. A lower-case character must be raised first:
    // 'a' is 97, which here is NumPad1.
    static constexpr int32_t A = 65;
    static constexpr int32_t B = 66;
    static constexpr int32_t C = 67;
    static constexpr int32_t D = 68;
    static constexpr int32_t E = 69;
    static constexpr int32_t F = 70;
    static constexpr int32_t G = 71;
    static constexpr int32_t H = 72;
    static constexpr int32_t I = 73;
    static constexpr int32_t J = 74;
    static constexpr int32_t K = 75;
    static constexpr int32_t L = 76;
    static constexpr int32_t M = 77;
    static constexpr int32_t N = 78;
    static constexpr int32_t O = 79;
    static constexpr int32_t P = 80;
    static constexpr int32_t Q = 81;
    static constexpr int32_t R = 82;
    static constexpr int32_t S = 83;
    static constexpr int32_t T = 84;
    static constexpr int32_t U = 85;
    static constexpr int32_t V = 86;
    static constexpr int32_t W = 87;
    static constexpr int32_t X = 88;
    static constexpr int32_t Y = 89;
    static constexpr int32_t Z = 90;

    static constexpr int32_t WindowsKey = 91;

    // Digit n on the pad is 96 + n, apart from the 48 + n of the main row.
    static constexpr int32_t NumPad0 = 96;
    static constexpr int32_t NumPad1 = 97;
    static constexpr int32_t NumPad2 = 98;
    static constexpr int32_t NumPad3 = 99;
    static constexpr int32_t NumPad4 = 100;
    static constexpr int32_t NumPad5 = 101;
    static constexpr int32_t NumPad6 = 102;
    static constexpr int32_t NumPad7 = 103;
    static constexpr int32_t NumPad8 = 104;
    static constexpr int32_t NumPad9 = 105;
    static constexpr int32_t NumPadMultiply = 106;
    static constexpr int32_t NumPadAddition = 107;
    // Code 108 is skipped: Windows gives it to a separator key.
    static constexpr int32_t NumPadSubtract = 109;
    static constexpr int32_t NumPadPeriod = 110;
    static constexpr int32_t NumPadDivide = 111;

    // Function key n is 111 + n, so F5 is 116.
    static constexpr int32_t F1 = 112;
    static constexpr int32_t F2 = 113;
    static constexpr int32_t F3 = 114;
    static constexpr int32_t F4 = 115;
    static constexpr int32_t F5 = 116;
    static constexpr int32_t F6 = 117;
    static constexpr int32_t F7 = 118;
    static constexpr int32_t F8 = 119;
    static constexpr int32_t F9 = 120;
    static constexpr int32_t F10 = 121;
    static constexpr int32_t F11 = 122;
    static constexpr int32_t F12 = 123;

    static constexpr int32_t NumLock = 144;

    // The punctuation keys, named after the United States layout.
    static constexpr int32_t Semicolon = 186;
    static constexpr int32_t Equals = 187;
    // These are not character codes: a comma is 44 in ASCII but 188 here.
    static constexpr int32_t Comma = 188;
    static constexpr int32_t Subtract = 189;
    static constexpr int32_t Period = 190;
    static constexpr int32_t Slash = 191;
    static constexpr int32_t Tilde = 192;
    static constexpr int32_t OpenBracket = 219;
    static constexpr int32_t Backslash = 220;
    static constexpr int32_t CloseBracket = 221;
    static constexpr int32_t Quotes = 222;
};

} // namespace Tandrevel
