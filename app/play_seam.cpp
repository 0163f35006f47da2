#include "app/play_seam.h"

#include "app/simulation.h"

Replay g_replay;
uint32_t g_physicsFingerprintWord = 0;

void restartSimulation(uint8_t)
{
    // Stand-in: play starts without the driver's restart of the rules.
    g_mode = 0;
}

int32_t sendCommand(int32_t, Buffer&)
{
    // Stand-in: no connection, no handshake.
    return 0;
}

void Replay::write(Buffer& out) const
{
    out.writeU32(1);
    out.appendBytes(header, sizeof header);
    out.writeU32(events.size());
    out.appendBuffer(events);
}
