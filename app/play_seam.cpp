#include "app/play_seam.h"

int32_t sendCommand(int32_t, Buffer&)
{
    // Stand-in: no connection, no handshake.
    return 0;
}
