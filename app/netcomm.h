// The game-server client: framed, partly enciphered messages over one TCP
// connection. Nothing in the program opens a connection; while none exists
// g_netState is 0 and pollNetwork does nothing.
//
// Frame (both ways): u32 word (command << 16) + payload length, then the
// payload, padded by the sender to at least 12 bytes. The first N 16-byte
// blocks of a frame (word included) are AES-128-ECB enciphered, N = 1 below
// 32 payload bytes, else min(length, 200) / 16; the rest travels plain.
//
// Key exchange: each side draws a secret exponent and sends its public value
// kNetGenerator ^ exponent mod kNetModulus with command 0. Until a
// direction's key exists its frames travel plain, and the only command it
// may carry is 0; every later frame is enciphered. The shared value S gives
// both 16-byte keys: S (8 bytes, little-endian) then S with its low word
// XORed by a per-direction constant.
#pragma once

#include "core/buffer.h"
#include "core/random.h"

#include <cstdint>
#include <map>
#include <string>

struct NetConnection {
    int64_t socket = -1;
    uint8_t protocolError = 0;  // the peer broke the protocol; the connection was closed
    uint8_t connected = 0;      // while clear nothing is sent
    Buffer received;            // bytes received and not yet consumed
    Buffer sendQueue;           // framed, enciphered messages waiting to be sent
};

extern NetConnection g_net;

// The key exchange's group: the largest prime below 2^64 and a small
// generator. 64 bits keep casual readers out; they are no real secrecy.
constexpr uint64_t kNetModulus = 0xFFFFFFFFFFFFFFC5ull;  // 2^64 - 59
constexpr uint64_t kNetGenerator = 5;
// XORed into the low word of S for the key of each direction, named from
// the client's side (the server's send key is the client's receive key).
constexpr uint32_t kNetReceiveKeyXor = 0x7A3D9C15u;
constexpr uint32_t kNetSendKeyXor = 0x2E6B48D3u;

// Hello marks of the server (command 1).
constexpr uint32_t kHelloMark = 1911;

// Bounds on what a peer can make the client hold.
constexpr uint32_t kMaxReceivedBytes = 1u << 20;      // unconsumed input; more waits in the socket
constexpr uint32_t kMaxFragmentBytes = 1u << 20;      // joined command-10 payloads; past it: protocol error
constexpr uint32_t kMaxServerMessageBytes = 4096;     // g_serverMessage, g_accountText-like texts
constexpr uint32_t kMaxSendQueueBytes = 16u << 20;    // queued output; a send beyond it is refused
constexpr uint32_t kMaxSendPerFlush = 65536;
constexpr uint32_t kReceiveStep = 4096;
constexpr int32_t kKeepAliveSeconds = 60;

extern int32_t g_netState;  // 0 none, 1 handshake pending, 2 after the hello
extern AesKey g_receiveKey;
extern AesKey g_sendKey;
extern uint64_t g_netExponent;
extern uint64_t g_netModulus;
extern uint8_t g_headDeciphered;
extern Buffer g_fragmentBuffer;
extern int32_t g_lastSendTime;
extern int32_t g_lastReceiveTime;  // run-clock second of the last bytes received
extern Ranmar g_netRandom;
extern uint32_t g_loggedIn;
extern uint8_t g_autoLogin;
extern char g_loginName[17];
extern char g_loginPassword[256];
extern std::string g_userName;
extern uint32_t g_userId;
extern uint32_t g_serverInfo[4];
extern std::string g_accountText;
extern uint32_t g_serverTimeBase;
extern std::map<uint32_t, uint32_t> g_levelStates;
extern std::map<uint32_t, uint32_t> g_likedLevels;
extern int32_t g_currentLevelId;

// Seconds of the run clock; tests put their own clock into g_secondsClock.
extern int64_t (*g_secondsClock)();
int64_t getSeconds();
int64_t getMicroseconds();

uint64_t modPow64(uint64_t base, uint64_t exponent, uint64_t modulus);
// Enciphered blocks of a frame with this payload length.
int32_t netBlockCount(uint32_t length);
// The two keys from the shared value, as the client uses them.
void deriveNetKeys(uint64_t shared, uint8_t receiveKey[16], uint8_t sendKey[16]);
// Frames one message onto out (the payload as it stands, no padding) and
// enciphers its blocks with key, or leaves it plain when key is null.
void appendFrame(Buffer& out, uint32_t command, const Buffer& payload, const AesKey* key);

// Connecting (only tests connect): a non-blocking TCP socket to host:port, or
// an already connected socket handed over. Both reset the connection's state,
// draw a fresh exponent and queue command 0 with the client's public value.
// false (and nothing kept) when the socket cannot be made.
bool openConnection(const char* host, uint16_t port);
bool attachConnection(int fd);
// Queues command 0 with kNetGenerator ^ g_netExponent.
void sendKeyExchange();

// 1 queued, 0 refused (before the hello every command but 0; a full queue).
int32_t sendCommand(int32_t command, Buffer& payload);
void pollNetwork();
int32_t flushSendQueue(NetConnection& connection);
int32_t waitReadable(NetConnection& connection, int32_t microseconds);
int32_t receiveData(NetConnection& connection);
void closeConnection(NetConnection& connection);
void dispatchServerMessage();

void sendLogin(const char* name, const char* password, uint32_t flag);
void autoLogin();
void sendReport(const char* text);
// The stretched password digest that the login carries.
void computeLoginProof(const char* password, uint8_t proof[32]);
