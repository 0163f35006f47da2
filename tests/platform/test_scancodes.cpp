/*
 * Checks pcScanCode, which maps an SDL scancode to a one-byte PC keyboard code, with 0 meaning
 * that the key has none. Fixed pairs pin down particular keys, and sweeps over ranges check what
 * must hold for the mapping as a whole: distinct letters and digits, and results below 0x80. SDL's
 * key names serve just to label failures.
 */
#include "platform/scancodes.h"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <set>

TEST(ScanCodes, KeysTheEngineReadsByCode)
{
    struct Case {
        SDL_Scancode sdl;
        uint8_t pc;
    };
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_7, 0x08},      {SDL_SCANCODE_8, 0x09},
        {SDL_SCANCODE_9, 0x0A},      {SDL_SCANCODE_0, 0x0B},      {SDL_SCANCODE_BACKSPACE, 0x0E},
        {SDL_SCANCODE_O, 0x18},      {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LALT, 0x38},
        {SDL_SCANCODE_F11, 0x57},    {SDL_SCANCODE_F12, 0x58},    {SDL_SCANCODE_F9, 0x43},
        {SDL_SCANCODE_A, 0x1E},      {SDL_SCANCODE_W, 0x11},      {SDL_SCANCODE_S, 0x1F},
        {SDL_SCANCODE_D, 0x20},      {SDL_SCANCODE_Q, 0x10},      {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_M, 0x32},      {SDL_SCANCODE_SPACE, 0x39},  {SDL_SCANCODE_LSHIFT, 0x2A},
        {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_LCTRL, 0x1D},  {SDL_SCANCODE_TAB, 0x0F},
        {SDL_SCANCODE_1, 0x02},      {SDL_SCANCODE_F1, 0x3B},     {SDL_SCANCODE_F10, 0x44},
    };
    for (const Case& c : cases) EXPECT_EQ(pcScanCode(c.sdl), c.pc) << SDL_GetScancodeName(c.sdl);
}

TEST(ScanCodes, ExtendedKeysShareTheirTwinsCode)
{
    struct Case {
        SDL_Scancode extended, twin;
        uint8_t pc;
    };
    const Case cases[] = {
        {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6, 0x4D},      {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4, 0x4B},
        {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8, 0x48},         {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2, 0x50},
        {SDL_SCANCODE_DELETE, SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_INSERT, SDL_SCANCODE_KP_0, 0x52},
        {SDL_SCANCODE_HOME, SDL_SCANCODE_KP_7, 0x47},       {SDL_SCANCODE_END, SDL_SCANCODE_KP_1, 0x4F},
        {SDL_SCANCODE_PAGEUP, SDL_SCANCODE_KP_9, 0x49},     {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3, 0x51},
        {SDL_SCANCODE_RCTRL, SDL_SCANCODE_LCTRL, 0x1D},     {SDL_SCANCODE_RALT, SDL_SCANCODE_LALT, 0x38},
        {SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_KP_DIVIDE, SDL_SCANCODE_SLASH, 0x35},
    };
    // Both keys are compared with the expected code and not with each other, because two unmapped
    // keys would also agree, at 0.
    for (const Case& c : cases) {
        EXPECT_EQ(pcScanCode(c.extended), c.pc) << SDL_GetScancodeName(c.extended);
        EXPECT_EQ(pcScanCode(c.twin), c.pc) << SDL_GetScancodeName(c.twin);
    }
}

TEST(ScanCodes, EveryLetterAndDigitHasItsOwnCode)
{
    std::set<uint8_t> seen;
    // SDL numbers A to Z, then 1 to 9, then 0 without gaps, so this range covers 26 + 10 = 36
    // keys.
    for (int k = SDL_SCANCODE_A; k <= SDL_SCANCODE_0; ++k) {
        uint8_t pc = pcScanCode((SDL_Scancode)k);
        EXPECT_NE(pc, 0) << k;
        // insert reports false in second when the code is already in the set, which names the key
        // that repeats it.
        EXPECT_TRUE(seen.insert(pc).second) << "duplicate code for " << SDL_GetScancodeName((SDL_Scancode)k);
    }
    EXPECT_EQ(seen.size(), 36u);
}

TEST(ScanCodes, UnknownAndOutOfRangeGiveZero)
{
    EXPECT_EQ(pcScanCode(SDL_SCANCODE_UNKNOWN), 0);
    EXPECT_EQ(pcScanCode(SDL_SCANCODE_AUDIOPLAY), 0);
    // One past the last scancode and, below, a negative one: the lookup has to hold at both ends
    // of its range.
    EXPECT_EQ(pcScanCode((SDL_Scancode)SDL_NUM_SCANCODES), 0);
    EXPECT_EQ(pcScanCode((SDL_Scancode)-1), 0);
    // No code has its top bit set, so an extended key shares its twin's code instead of getting
    // one from 0x80 up.
    for (int k = 0; k < SDL_NUM_SCANCODES; ++k) EXPECT_LT(pcScanCode((SDL_Scancode)k), 0x80) << k;
}
