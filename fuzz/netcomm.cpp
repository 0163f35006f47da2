// The game-server client's message reader: any bytes from the peer, before
// and after the handshake (with keys known to the harness), are dispatched
// until drained. Nothing may crash, hang or hold more than the client's
// bounds allow.
//
// First input byte: bit 0 keyed (the keys exist and the hello was seen),
// bit 1 framed (the rest is cut into frames the harness enciphers, so the
// client reads real messages; otherwise the bytes arrive as they are).
#include "app/menu.h"
#include "app/netcomm.h"
#include "app/simulation.h"
#include "tests/app/net_test_server.h"

#include <cstdint>
#include <cstdlib>

namespace {

AesKey g_serverSendKey;

void require(bool condition)
{
    if (!condition) std::abort();
}

int64_t fixedSeconds() { return 5000; }

// A fresh client, its level records forgotten; keyed: the handshake done.
void resetForInput(bool keyed)
{
    resetClient();
    g_secondsClock = fixedSeconds;
    g_levels.clear();
    g_netState = 1;
    if (keyed) {
        uint8_t receiveKey[16], sendKey[16];
        deriveNetKeys(0x0123456789ABCDEFull, receiveKey, sendKey);
        g_receiveKey.setDecryptKey(receiveKey);
        g_sendKey.setEncryptKey(sendKey);
        g_netState = 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    uint8_t receiveKey[16], sendKey[16];
    deriveNetKeys(0x0123456789ABCDEFull, receiveKey, sendKey);
    g_serverSendKey.setEncryptKey(receiveKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    bool keyed = data[0] & 1;
    bool framed = data[0] & 2;
    resetForInput(keyed);
    Buffer& in = g_net.received;
    if (framed) {
        // u16 command, u16 length, then up to length bytes.
        size_t at = 1;
        while (at + 4 <= size) {
            uint32_t command = data[at] | data[at + 1] << 8;
            uint32_t length = data[at + 2] | data[at + 3] << 8;
            at += 4;
            if (length > size - at) length = (uint32_t)(size - at);
            Buffer payload;
            payload.appendBytes(data + at, length);
            at += length;
            while (payload.size() < 12) payload.writeU8(0);
            appendFrame(in, command, payload, keyed ? &g_serverSendKey : nullptr);
        }
    } else {
        in.appendBytes(data + 1, (uint32_t)(size - 1));
    }
    // One message a frame, as the poll does, until nothing whole is left.
    for (int i = 0; i < 100000 && g_netState != 0 && in.size() >= 16; ++i) {
        uint32_t before = in.size();
        uint8_t headBefore = g_headDeciphered;
        dispatchServerMessage();
        if (in.size() == before && g_headDeciphered == headBefore) break;
        require(g_fragmentBuffer.size() <= kMaxFragmentBytes);
        require(g_serverMessage.size() <= kMaxServerMessageBytes);
        require(g_levels.size() <= kMaxLevelRecords);
    }
    return 0;
}
