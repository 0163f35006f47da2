/*
 * Holds the play globals and converts a replay to bytes and back; read must take the fields in the
 * order write puts them.
 */
#include "app/play_seam.h"

#include "app/simulation.h"

#include <cstring>

Replay g_replay;
uint8_t g_controlKeys[160] = {0x1E, 0x20, 0x11, 0x1F, 0x39};
std::string g_serverMessage;
int32_t hw_phys_performance = 0;

void restartSimulation(uint8_t)
{
    // Stand-in: play starts without the driver's restart of the rules.
    g_mode = 0;
}

void playMusic(int32_t, int32_t)
{
    // Stand-in: silent.
}

void Replay::write(Buffer& out) const
{
    out.writeU32(1);
    out.appendBytes(header, sizeof header);
    out.writeU32(events.size());
    out.appendBuffer(events);
}

void Replay::clear()
{
    std::memset(header, 0, sizeof header);
    const uint32_t minusOne = 0xFFFFFFFFu;
    std::memcpy(header + 8, &minusOne, 4);
    events.resize(0);
    events.readPos = 0;
}

void Replay::read(Buffer& in)
{
    in.readPos = 0;
    // A version word with its top bit set is refused before the header or events are touched.
    if ((int32_t)in.readU32() < 0) return;
    in.readBytes(header, sizeof header);
    uint32_t n = in.readU32();
    uint32_t left = in.size() - in.readPos;
    // A stored length of 1000 with 10 bytes remaining appends 10.
    if (n > left) n = left;
    events.resize(0);
    if (n) events.appendRange(in, in.readPos, (int32_t)n);
    events.readPos = 0;
}
