// PC set-1 keyboard scan codes from SDL's (USB HID) scan codes.
//
// The engine reads keys by their set-1 scan code, the 8-bit code a PC keyboard
// sends. The extended-key prefix is dropped, so the separate arrow and
// navigation keys share their codes with the numeric keypad (right arrow and
// keypad 6 are both 0x4D), and the right Ctrl and Alt keys with the left ones.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>

// 0 for keys that have no set-1 code.
uint8_t pcScanCode(SDL_Scancode code);

// Scan codes the engine reads by name.
enum : uint8_t {
    kScanEsc = 0x01,
    kScan7 = 0x08,
    kScan8 = 0x09,
    kScan9 = 0x0A,
    kScan0 = 0x0B,
    kScanBackspace = 0x0E,
    kScanO = 0x18,
    kScanEnter = 0x1C,
    kScanAlt = 0x38,
    kScanF11 = 0x57,
    kScanF12 = 0x58,
};
