// A game server of our own for the client's tests: the other end of a socket
// pair (or a loopback connection), speaking the same framing and cipher.
// The benchmarks use it too, so it reports failures as results.
#pragma once

#include "app/netcomm.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Buffers do not copy or move: helpers that build messages hand them over as
// strings.
inline std::string asString(const Buffer& b) { return std::string((const char*)b.bytes.first, b.size()); }
inline void load(Buffer& b, const std::string& s)
{
    b.resize(0);
    b.readPos = 0;
    b.appendBytes(s.data(), (uint32_t)s.size());
}

// The test clock behind getSeconds.
inline int64_t g_testSeconds = 1000;
inline int64_t testSeconds() { return g_testSeconds; }

// Forgets every connection and login state between tests.
inline void resetClient()
{
    closeConnection(g_net);
    g_net.connected = 0;
    g_net.protocolError = 0;
    g_net.received.resize(0);
    g_net.received.readPos = 0;
    g_net.sendQueue.resize(0);
    g_fragmentBuffer.resize(0);
    g_netState = 0;
    g_headDeciphered = 0;
    g_receiveKey.clear();
    g_sendKey.clear();
    g_loggedIn = 0;
    g_autoLogin = 0;
    g_userName.clear();
    g_accountText.clear();
    g_levelStates.clear();
    g_likedLevels.clear();
    g_currentLevelId = 0;
    g_serverTimeBase = 0;
    g_testSeconds = 1000;
    g_secondsClock = testSeconds;
}

inline void pollClient(int times = 1)
{
    for (int i = 0; i < times; ++i) pollNetwork();
}

struct TestServer {
    int fd = -1;
    uint64_t exponent = 0x1234567890ABCDEFull;
    AesKey receiveKey;  // deciphers the client's frames (the client's send key)
    AesKey sendKey;     // enciphers ours (the client's receive key)
    Buffer in;          // bytes from the client not yet taken
    bool inHeadDone = false;

    ~TestServer()
    {
        if (fd >= 0) close(fd);
    }

    // A socket pair: one end to the client (which queues its command 0), the
    // other ours, non-blocking.
    bool start()
    {
        resetClient();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
        fd = pair[0];
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        return attachConnection(pair[1]);
    }

    void closeOurEnd()
    {
        close(fd);
        fd = -1;
    }

    // Reads what the socket holds.
    void pump()
    {
        uint8_t chunk[65536];
        for (;;) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            in.appendBytes(chunk, (uint32_t)n);
        }
    }

    // The next whole frame from the client, deciphered; false when none is whole.
    bool next(uint32_t& command, Buffer& payload)
    {
        pump();
        if (in.size() < 16) return false;
        if (!inHeadDone && receiveKey.ready()) in.decipherBlocks(0, 1, receiveKey);
        inHeadDone = true;
        uint32_t word = in[0] | in[1] << 8 | in[2] << 16 | (uint32_t)in[3] << 24;
        uint32_t length = word & 0xFFFF;
        if (in.size() < length + 4) return false;
        int32_t blocks = netBlockCount(length);
        if (receiveKey.ready() && blocks > 1) in.decipherBlocks(16, blocks - 1, receiveKey);
        command = word >> 16;
        payload.resize(0);
        payload.readPos = 0;
        payload.appendRange(in, 4, (int32_t)length);
        in.eraseFront((int32_t)length + 4);
        inHeadDone = false;
        return true;
    }

    // Polls the client until a frame of that command reaches us.
    bool expect(uint32_t want, Buffer& payload, int polls = 50)
    {
        uint32_t command = 0;
        for (int i = 0; i < polls; ++i) {
            pollClient();
            while (next(command, payload))
                if (command == want) return true;
        }
        return false;
    }

    bool sendRaw(const void* data, uint32_t n)
    {
        const uint8_t* p = (const uint8_t*)data;
        while (n > 0) {
            ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
            if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollClient();  // the client drains its side
                continue;
            }
            if (s <= 0) return false;
            p += s;
            n -= (uint32_t)s;
        }
        return true;
    }

    // One frame, padded with zeros to 12 bytes, enciphered once keys exist.
    void frame(uint32_t command, const Buffer& payload, Buffer& out)
    {
        Buffer padded;
        padded.appendBuffer(payload);
        while (padded.size() < 12) padded.writeU8(0);
        appendFrame(out, command, padded, sendKey.ready() ? &sendKey : nullptr);
    }

    bool send(uint32_t command, const Buffer& payload)
    {
        Buffer out;
        frame(command, payload, out);
        return sendRaw(out.bytes.first, out.size());
    }
    // A payload past one frame's 16-bit length: leading pieces as command 10
    // fragments, the last piece (at least 12 bytes, so no padding) with the
    // command itself.
    bool sendLarge(uint32_t command, const Buffer& payload)
    {
        constexpr uint32_t kPiece = 60000;
        uint32_t at = 0;
        while (payload.size() - at > kPiece) {
            uint32_t n = std::min(kPiece, payload.size() - at - 12);
            Buffer piece;
            piece.appendRange(payload, at, (int32_t)n);
            if (!send(10, piece)) return false;
            at += n;
        }
        Buffer last;
        last.appendRange(payload, at, (int32_t)(payload.size() - at));
        return send(command, last);
    }
    bool send(uint32_t command, const std::string& payload)
    {
        Buffer b;
        load(b, payload);
        return send(command, b);
    }
    void frame(uint32_t command, const std::string& payload, Buffer& out)
    {
        Buffer b;
        load(b, payload);
        frame(command, b, out);
    }

    // The key exchange: the client's value in, ours out (plain), keys on both sides.
    bool exchangeKeys()
    {
        Buffer p;
        if (!expect(0, p)) return false;
        uint64_t clientValue = p.readU64();
        Buffer reply;
        uint64_t ours = modPow64(kNetGenerator, exponent, kNetModulus);
        reply.writeU32((uint32_t)ours);
        reply.writeU32((uint32_t)(ours >> 32));
        send(0, reply);
        uint64_t shared = modPow64(clientValue, exponent, kNetModulus);
        uint8_t clientReceive[16], clientSend[16];
        deriveNetKeys(shared, clientReceive, clientSend);
        sendKey.setEncryptKey(clientReceive);
        receiveKey.setDecryptKey(clientSend);
        for (int i = 0; i < 20 && !g_receiveKey.ready(); ++i) pollClient();
        return g_receiveKey.ready();
    }

    void hello(uint32_t markA = kHelloMark, uint32_t markB = kHelloMark)
    {
        Buffer p;
        p.writeU32(markA);
        p.writeU32(markB);
        for (uint32_t w : {11u, 22u, 33u, 44u}) p.writeU32(w);
        send(1, p);
        pollClient(3);
    }

    // Connected, keys exchanged, hello received.
    bool handshake()
    {
        if (!start() || !exchangeKeys()) return false;
        hello();
        return g_netState == 2;
    }
};
