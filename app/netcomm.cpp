#include "app/netcomm.h"

#include "app/menu.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "core/fatal.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/runclock.h"
#include "core/sha256.h"
#include "render/combodx.h"
#include "render/comborender.h"
#include "scenes/sceneserializer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

NetConnection g_net;

int32_t g_netState = 0;
AesKey g_receiveKey;
AesKey g_sendKey;
uint64_t g_netExponent = 0;
uint64_t g_netModulus = kNetModulus;
uint8_t g_headDeciphered = 0;
Buffer g_fragmentBuffer;
int32_t g_lastSendTime = 0;
int32_t g_lastReceiveTime = 0;
Ranmar g_netRandom;
uint32_t g_loggedIn = 0;
uint8_t g_autoLogin = 0;
char g_loginName[17];
char g_loginPassword[256];
std::string g_userName;
uint32_t g_userId = 0;
uint32_t g_serverInfo[4];
std::string g_accountText;
uint32_t g_serverTimeBase = 0;
std::map<uint32_t, uint32_t> g_levelStates;
std::map<uint32_t, uint32_t> g_likedLevels;
int32_t g_currentLevelId = 0;

int64_t (*g_secondsClock)() = nullptr;

namespace {

// The front frame's head was taken as it stands, before a receive key
// existed: its other blocks are plain as well.
uint8_t g_headPlain = 0;

constexpr int kNetLock = 5;

uint32_t loadWord(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

uint32_t bytesLeft(const Buffer& b) { return b.readPos < b.size() ? b.size() - b.readPos : 0; }

// (x + y) mod m for x, y < m, without wider arithmetic.
uint64_t addMod(uint64_t x, uint64_t y, uint64_t m) { return x >= m - y ? x - (m - y) : x + y; }

// a x b mod m: b two bits a step, a quadrupled by two doublings.
uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m)
{
    uint64_t sum = 0;
    while (b) {
        uint64_t twice = addMod(a, a, m);
        if (b & 1) sum = addMod(sum, a, m);
        if (b & 2) sum = addMod(sum, twice, m);
        a = addMod(twice, twice, m);
        b >>= 2;
    }
    return sum;
}

void storeWordLe(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// A secret exponent in 2 .. modulus - 2 from the system's random source.
uint64_t drawExponent()
{
    uint64_t x = 0;
    if (getrandom(&x, sizeof x, 0) != (ssize_t)sizeof x) {
        // No system randomness: the run clock and the pad generator still differ per run.
        x = (uint64_t)runClockMicros() * 0x9E3779B97F4A7C15ull ^ ((uint64_t)g_netRandom.next() << 32);
    }
    return x % (g_netModulus - 3) + 2;
}

// Connection lost or closed by us: no socket, state 0. What the peer sent
// and the client did not handle is dropped; g_autoLogin survives.
void dropConnection()
{
    closeConnection(g_net);
    g_net.connected = 0;
    g_netState = 0;
    g_headDeciphered = 0;
    g_net.received.bytes.release();
    g_net.received.readPos = 0;
    // A half-joined fragment run can hold a megabyte; nothing finishes it now.
    SectionLock lock(kNetLock);
    g_fragmentBuffer.bytes.release();
    g_fragmentBuffer.readPos = 0;
}

// The peer broke the protocol: the connection closes, the process goes on.
void protocolFault(const char* what, int32_t value)
{
    logInt(what, value);
    g_net.protocolError = 1;
    dropConnection();
}

void prepareKeys(uint64_t serverValue)
{
    uint64_t shared = modPow64(serverValue, g_netExponent, g_netModulus);
    uint8_t receiveKey[16], sendKey[16];
    deriveNetKeys(shared, receiveKey, sendKey);
    g_receiveKey.setDecryptKey(receiveKey);
    g_sendKey.setEncryptKey(sendKey);
}

void handleHello(Buffer& p)
{
    uint32_t a = p.readU32();
    uint32_t b = p.readU32();
    if (a != kHelloMark || b != kHelloMark) return;
    g_netState = 2;
    for (uint32_t& word : g_serverInfo) word = p.readU32();
    if (g_autoLogin) autoLogin();
}

// Text of a payload: up to its first zero byte, at most kMaxServerMessageBytes.
std::string payloadText(const Buffer& p)
{
    uint32_t n = std::min(p.size(), kMaxServerMessageBytes);
    const uint8_t* bytes = p.bytes.first;
    uint32_t end = 0;
    while (end < n && bytes[end] != 0) ++end;
    return std::string((const char*)bytes, end);
}

void handleAccountResult(Buffer& p)
{
    switch ((int32_t)p.readU32()) {
    case 0: g_accountText = "Registration succesful."; break;
    case 1: g_accountText = "Registration failed: username unavailable."; break;
    case 2: g_accountText = "Login failure: wrong username/password"; break;
    case 3:
        g_loggedIn = 0;
        g_userName.clear();
        break;
    default: break;
    }
}

void setServerTime(int32_t t) { g_serverTimeBase = (uint32_t)(getSeconds() + std::max(t, 0)); }

// A list of the login reply: u32 n, n level ids; n never beyond what is there.
template <class Visit>
void readIdList(Buffer& p, Visit visit)
{
    uint32_t n = p.readU32();
    n = std::min(n, bytesLeft(p) / 4);
    for (uint32_t i = 0; i < n; ++i) visit(p.readU32());
}

void handleLoginReply(Buffer& p)
{
    g_autoLogin = 1;
    char name[17] = {};
    p.readBytes(name, 16);
    g_userName = name;
    g_loggedIn = 1;
    int32_t hasData = (int32_t)p.readU32();
    g_userId = p.readU32();
    if (hasData < 1) return;
    g_levelStates.clear();
    readIdList(p, [](uint32_t id) { g_levelStates[id] = 1; });
    readIdList(p, [](uint32_t id) { g_levelStates[id] = 2; });
    readIdList(p, [](uint32_t id) { g_likedLevels[id] = 1; });
    // A block cut short would be applied with zeros: only a whole one counts,
    // and the time that follows it is then missing too.
    if (bytesLeft(p) < kSettingsBlockSize) return;
    applyServerSettings(p.readPointer());
    p.readPos += kSettingsBlockSize;
    if (bytesLeft(p) >= 4) setServerTime((int32_t)p.readU32());
}

// Handles one whole message; false when the command is not one of ours.
bool handleCommand(uint32_t command, Buffer& p)
{
    switch (command) {
    case 0: {
        if (bytesLeft(p) < 8) return false;
        // 0, 1 and p-1 (and anything past the group) give a shared value a
        // listener can name without either secret.
        uint64_t value = p.readU64();
        if (value < 2 || value >= g_netModulus - 1) {
            protocolFault("weak public value", (int32_t)(value & 0x7FFFFFFF));
            return true;
        }
        prepareKeys(value);
        return true;
    }
    case 1: handleHello(p); return true;
    case 2:
        g_serverMessage = payloadText(p);
        logInt(g_serverMessage.c_str(), 0);
        return true;
    case 3: handleAccountResult(p); return true;
    case 4: handleLoginReply(p); return true;
    case 15: setServerTime((int32_t)p.readU32()); return true;
    default: {
        int32_t result = handleServerMenuCommand((int32_t)command, p);
        if (result == MENU_REFUSED) logInt("refused server command", (int32_t)command);
        return result != MENU_NOT_HANDLED;
    }
    }
}

bool frontIsReleasedFill(const Buffer& r)
{
    for (uint32_t i = 0; i < 16; ++i)
        if (r[i] != 0x77) return false;
    return true;
}

}  // namespace

int64_t getSeconds()
{
    if (g_secondsClock) return g_secondsClock();
    return runClockMicros() / 1000000;
}

int64_t getMicroseconds() { return runClockMicros(); }

uint64_t modPow64(uint64_t base, uint64_t exponent, uint64_t modulus)
{
    if (modulus == 0) return 0;
    uint64_t result = 1 % modulus;
    base %= modulus;
    while (exponent) {
        if (exponent & 1) result = mulMod(result, base, modulus);
        base = mulMod(base, base, modulus);
        exponent >>= 1;
    }
    return result;
}

int32_t netBlockCount(uint32_t length) { return length < 32 ? 1 : (int32_t)(std::min(length, 200u) / 16); }

void deriveNetKeys(uint64_t shared, uint8_t receiveKey[16], uint8_t sendKey[16])
{
    storeWordLe(receiveKey, shared);
    storeWordLe(receiveKey + 8, shared ^ kNetReceiveKeyXor);
    storeWordLe(sendKey, shared);
    storeWordLe(sendKey + 8, shared ^ kNetSendKeyXor);
}

void appendFrame(Buffer& out, uint32_t command, const Buffer& payload, const AesKey* key)
{
    uint32_t start = out.size();
    out.writeU32((command << 16) + payload.size());
    out.appendBuffer(payload);
    if (key) out.encipherBlocks((int32_t)start, netBlockCount(payload.size()), *key);
}

bool attachConnection(int fd)
{
    if (fd < 0) return false;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        return false;
    }
    closeConnection(g_net);
    {
        SectionLock lock(kNetLock);
        g_net.sendQueue.resize(0);
        g_net.sendQueue.readPos = 0;
        g_fragmentBuffer.resize(0);
        g_fragmentBuffer.readPos = 0;
    }
    g_net.received.resize(0);
    g_net.received.readPos = 0;
    g_net.protocolError = 0;
    g_net.socket = fd;
    g_net.connected = 1;
    g_netState = 1;
    g_lastReceiveTime = (int32_t)getSeconds();
    g_headDeciphered = 0;
    g_headPlain = 0;
    g_receiveKey.clear();
    g_sendKey.clear();
    g_netExponent = drawExponent();
    sendKeyExchange();
    return true;
}

bool openConnection(const char* host, uint16_t port)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    char service[8];
    snprintf(service, sizeof service, "%u", (unsigned)port);
    if (getaddrinfo(host, service, &hints, &found) != 0 || !found) return false;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return attachConnection(fd);
}

void sendKeyExchange()
{
    Buffer payload;
    uint64_t value = modPow64(kNetGenerator, g_netExponent, g_netModulus);
    payload.writeU32((uint32_t)value);
    payload.writeU32((uint32_t)(value >> 32));
    sendCommand(0, payload);
}

int32_t sendCommand(int32_t command, Buffer& payload)
{
    if (command < 0) assertFail("command >= 0", "netcomm", 63, command, 0);
    // Any thread may report: the pad generator and the queue are shared.
    SectionLock lock(kNetLock);
    while (payload.size() < 12) payload.writeU32(g_netRandom.next());
    if (g_netState < 2 && command != 0) return 0;
    if (payload.size() > 0xFFFF || command > 0xFFFF) return 0;
    if (g_net.sendQueue.size() + 4 + payload.size() > kMaxSendQueueBytes) return 0;
    appendFrame(g_net.sendQueue, (uint32_t)command, payload, g_sendKey.ready() ? &g_sendKey : nullptr);
    g_lastSendTime = (int32_t)getSeconds();
    return 1;
}

int32_t flushSendQueue(NetConnection& connection)
{
    // A reporting thread may flush while the main thread closes.
    SectionLock lock(kNetLock);
    if (connection.socket < 0) return -1;
    if (!connection.connected || connection.sendQueue.size() == 0) return 0;
    uint32_t n = std::min(connection.sendQueue.size(), kMaxSendPerFlush);
    ssize_t sent = send((int)connection.socket, connection.sendQueue.bytes.first, n, MSG_NOSIGNAL);
    if (sent >= 0) {
        connection.sendQueue.eraseFront((int32_t)sent);
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) return 0;
    closeConnection(connection);
    return -1;
}

int32_t waitReadable(NetConnection& connection, int32_t microseconds)
{
    pollfd p = {};
    p.fd = (int)connection.socket;
    p.events = POLLIN;
    int r = poll(&p, 1, microseconds <= 0 ? 0 : (microseconds + 999) / 1000);
    if (r < 0) {
        if (errno == EINTR) return 0;
        printf("Select error\n");
        return -1;
    }
    return (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ? 1 : 0;
}

int32_t receiveData(NetConnection& connection)
{
    Buffer& r = connection.received;
    int32_t total = 0;
    for (;;) {
        // Input beyond the bound waits in the socket until the client has
        // handled what it holds.
        uint32_t old = r.size();
        if (old >= kMaxReceivedBytes) break;
        uint32_t step = std::min(kReceiveStep, kMaxReceivedBytes - old);
        r.resize(old + step);
        ssize_t got = recv((int)connection.socket, r.bytes.first + old, step, 0);
        if (got > 0) {
            r.resize(old + (uint32_t)got);
            g_lastReceiveTime = (int32_t)getSeconds();
            total += (int32_t)got;
            if ((uint32_t)got < step) break;
            continue;
        }
        r.resize(old);
        if (got == 0) return -1;  // the peer closed, whatever errno still holds
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return -1;
    }
    return total;
}

void closeConnection(NetConnection& connection)
{
    SectionLock lock(kNetLock);
    if (connection.socket >= 0) close((int)connection.socket);
    connection.socket = -1;
}

bool frontFrameUnfinished(const Buffer& r)
{
    if (r.size() == 0) return false;
    if (r.size() < 16) return true;
    // The length is known once the first block is deciphered; until then the
    // frame has not been looked at.
    if (!g_headDeciphered) return false;
    const uint32_t length = loadWord(r.bytes.first) & 0xFFFF;
    return r.size() < length + 4;
}

void dispatchServerMessage()
{
    Buffer& r = g_net.received;
    if (r.size() < 16) return;
    if (!g_headDeciphered) {
        // Freed memory's fill, never a frame a peer should send.
        if (frontIsReleasedFill(r)) {
            protocolFault("released fill at the front", 0);
            return;
        }
        g_headDeciphered = 1;
        g_headPlain = !g_receiveKey.ready();
        if (!g_headPlain) r.decipherBlocks(0, 1, g_receiveKey);
    }
    uint32_t word = loadWord(r.bytes.first);
    uint32_t command = word >> 16;
    uint32_t length = word & 0xFFFF;
    // Every sender pads to 12 bytes; a shorter frame would share its
    // enciphered block with the next one.
    if (length < 12) {
        protocolFault("short frame", (int32_t)length);
        return;
    }
    if (r.size() < length + 4) return;
    int32_t blocks = netBlockCount(length);
    if (!g_headPlain && blocks > 1) r.decipherBlocks(16, blocks - 1, g_receiveKey);
    if ((g_headPlain && command != 0) || (g_netState < 2 && command != 0 && command != 1)) {
        protocolFault("message before the handshake", (int32_t)command);
        return;
    }

    Buffer payload;
    {
        SectionLock lock(kNetLock);
        if (command == 10) {
            if (g_fragmentBuffer.size() + length > kMaxFragmentBytes) {
                protocolFault("fragments past the bound", (int32_t)g_fragmentBuffer.size());
                return;
            }
            g_fragmentBuffer.appendRange(r, 4, (int32_t)length);
        } else {
            payload.appendBuffer(g_fragmentBuffer);
            g_fragmentBuffer.resize(0);
            g_fragmentBuffer.readPos = 0;
        }
    }
    if (command != 10) {
        payload.appendRange(r, 4, (int32_t)length);
        if (!handleCommand(command, payload)) {
            protocolFault("unknown server command", (int32_t)command);
            return;
        }
    }
    // A handler may have dropped the connection (and the input with it).
    if (r.size() >= length + 4) r.eraseFront((int32_t)(length + 4));
    r.readPos = 0;
    g_headDeciphered = 0;
}

void pollNetwork()
{
    if (g_netState == 0) return;
    int32_t flushed = flushSendQueue(g_net);
    int32_t readable = 0, got = 0;
    if (flushed != -1) {
        readable = waitReadable(g_net, 0);
        if (readable == 1) got = receiveData(g_net);
    }
    if (flushed == -1 || readable == -1 || got == -1) {
        dropConnection();
        return;
    }
    if (g_net.received.size() >= 16) dispatchServerMessage();
    // A frame begun and never finished would be waited on for ever; whole
    // frames still to be read are not a stall.
    if (g_netState != 0 && frontFrameUnfinished(g_net.received) &&
        getSeconds() > (int64_t)g_lastReceiveTime + kKeepAliveSeconds) {
        logInt("server went silent inside a frame", (int32_t)g_net.received.size());
        dropConnection();
        showStatusMessage("Connection to the server lost: it stopped sending", 600);
        return;
    }
    if (g_netState != 0 && getSeconds() > (int64_t)g_lastSendTime + kKeepAliveSeconds) {
        Buffer empty;
        sendCommand(16, empty);
    }
}

void computeLoginProof(const char* password, uint8_t proof[32])
{
    Sha256State state;
    sha256Init(state);
    sha256Update(state, password, strlen(password));
    uint8_t first[32];
    sha256Final(state, first);
    Ranmar stretch;
    stretch.seed((loadWord(first) & 0x3FFF) + 1000, 6043);
    uint8_t chunk[64];
    for (int i = 0; i < 10000; ++i) {
        stretch.fillBytes(chunk, 64);
        sha256Update(state, chunk, 64);
    }
    sha256Final(state, proof);
}

void sendLogin(const char* name, const char* password, uint32_t flag)
{
    if (g_renderer == &theComboDX()) theComboDX().buildSystemInfo(hw_phys_performance);
    // Kept for the hellos that log in again by themselves; a longer name is cut.
    if (name != g_loginName) snprintf(g_loginName, sizeof g_loginName, "%.16s", name);
    if (password != g_loginPassword) snprintf(g_loginPassword, sizeof g_loginPassword, "%s", password);
    uint8_t field[17] = {};
    std::memcpy(field, g_loginName, strnlen(g_loginName, 16));
    Buffer payload;
    payload.appendBytes(field, 16);
    uint8_t proof[32];
    computeLoginProof(g_loginPassword, proof);
    payload.appendBytes(proof, 32);
    payload.writeU32(flag);
    payload.writeU32(1);
    payload.appendBytes(g_systemInfo.data(), (uint32_t)std::min<size_t>(g_systemInfo.size(), 4096));
    sendCommand(2, payload);
}

void autoLogin() { sendLogin(g_loginName, g_loginPassword, 1); }

void sendReport(const char* text)
{
    char head[24];
    snprintf(head, sizeof head, "l:%d ", g_currentLevelId);
    Buffer payload;
    payload.appendString(head);
    size_t room = 0xFFFF - payload.size();
    payload.appendBytes(text, (uint32_t)std::min(strlen(text), room));
    if (!sendCommand(10, payload)) return;
    // The caller may end the process next: push the queue out now, for as
    // long as the socket takes bytes.
    SectionLock lock(kNetLock);
    for (int i = 0; i < 64; ++i) {
        uint32_t before = g_net.sendQueue.size();
        if (before == 0 || flushSendQueue(g_net) == -1 || g_net.sendQueue.size() == before) break;
    }
}
