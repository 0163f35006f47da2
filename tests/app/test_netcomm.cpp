// The game-server client against our own test server: framing and cipher,
// the key exchange, the reader's bounds and protocol errors, login, reports
// and the keep-alive.
#include "app/menu.h"
#include "app/netcomm.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "core/sha256.h"
#include "net_test_server.h"
#include "render/combodx.h"
#include "terrain/detailpreset.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

// Reads four bytes low byte first, as the frame head and payload words are laid out. The top byte
// is cast before its shift because a byte of 0x80 or more moved up 24 bits would not fit a signed
// int. The caller must know that at + 3 lies inside the buffer.
uint32_t wordAt(const Buffer& b, uint32_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }

// With terminate false the zero byte is left off, as the fragment tests need: a zero between
// joined pieces would end the text early.
std::string textPayload(const std::string& text, bool terminate = true)
{
    return terminate ? text + std::string(1, '\0') : text;
}

// The protocolError mark separates this close from the peer simply hanging up, which the errno
// test below expects to leave it at 0.
void expectClosedByProtocolError()
{
    EXPECT_EQ(g_netState, 0);
    EXPECT_EQ(g_net.socket, -1);
    EXPECT_EQ(g_net.protocolError, 1);
}

}  // namespace

TEST(NetFraming, BlocksEncipheredByPayloadLength)
{
    // The block count follows the payload, not the frame: payload / 16, at least 1 and at most 12.
    // A payload of 31 makes a frame of 35 bytes, which holds two whole blocks, yet only 16 bytes
    // are enciphered; 32 is the first to give two. For 250 the quotient is 15, so the cap of 12
    // blocks leaves 192 bytes.
    struct Case {
        uint32_t payload;
        uint32_t frameBytes;
        uint32_t enciphered;
    };
    for (Case c : {Case{0, 16, 16}, Case{20, 24, 16}, Case{31, 35, 16}, Case{32, 36, 32}, Case{250, 254, 192},
                   Case{4000, 4004, 192}}) {
        SCOPED_TRACE(c.payload);
        TestServer server;
        ASSERT_TRUE(server.handshake());
        Buffer payload;
        // Neighbouring bytes differ, so a payload shifted by the four head bytes or by a block
        // would fail the comparisons below.
        for (uint32_t i = 0; i < c.payload; ++i) payload.writeU8((uint8_t)(i * 7 + 1));
        // Padding goes into the caller's own buffer. The empty case relies on that: payload has 12
        // bytes after this call, and both payload.size() and payload[i - 4] below read the padded
        // form.
        ASSERT_EQ(sendCommand(4, payload), 1);
        pollClient();
        server.pump();
        ASSERT_EQ(server.in.size(), c.frameBytes);
        Buffer wire;
        wire.appendBuffer(server.in);
        // Everything past the enciphered blocks travels as it stands.
        for (uint32_t i = c.enciphered; i < c.frameBytes; ++i) ASSERT_EQ(wire[i], payload[i - 4]) << i;
        // The enciphered blocks are not plain, and decipher to the frame.
        EXPECT_NE(wordAt(wire, 0), (4u << 16) + payload.size());
        // Works on a copy in place, so server.in stays enciphered. The head sits in the first
        // block, which is why its word can be compared with the command and length only after this
        // step.
        wire.decipherBlocks(0, (int32_t)c.enciphered / 16, server.receiveKey);
        EXPECT_EQ(wordAt(wire, 0), (4u << 16) + payload.size());
        for (uint32_t i = 4; i < c.enciphered; ++i) ASSERT_EQ(wire[i], payload[i - 4]) << i;
    }
}

TEST(NetFraming, ShortPayloadIsPaddedToTwelveBytes)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    Buffer payload;
    payload.writeU8(9);
    // One byte plus three whole words makes 13, the first length of at least 12 that can be
    // reached in steps of four.
    ASSERT_EQ(sendCommand(4, payload), 1);
    Buffer got;
    ASSERT_TRUE(server.expect(4, got));
    // Whole words of the pad generator until 12 bytes are there.
    EXPECT_EQ(got.size(), 13u);
    EXPECT_EQ(got[0], 9);
}

TEST(NetFraming, BeforeTheHelloOnlyCommandZeroIsQueued)
{
    TestServer server;
    ASSERT_TRUE(server.start());
    ASSERT_EQ(g_netState, 1);
    // Taken as a starting point instead of assuming an empty queue: the client may have its own
    // key message waiting by now.
    uint32_t queued = g_net.sendQueue.size();
    Buffer payload;
    EXPECT_EQ(sendCommand(4, payload), 0);
    EXPECT_EQ(sendCommand(16, payload), 0);
    EXPECT_EQ(g_net.sendQueue.size(), queued);
    EXPECT_EQ(sendCommand(0, payload), 1);
    // An empty payload is padded to 12 bytes and the head adds 4.
    EXPECT_EQ(g_net.sendQueue.size(), queued + 16);
}

TEST(NetKeys, BothSidesAgreeAndFramesRoundTrip)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    EXPECT_EQ(g_serverInfo[0], 11u);
    EXPECT_EQ(g_serverInfo[3], 44u);
    // The client's frames decipher with the server's receive key.
    Buffer payload;
    load(payload, textPayload("ping"));
    ASSERT_EQ(sendCommand(5, payload), 1);
    Buffer got;
    ASSERT_TRUE(server.expect(5, got));
    // Read as a C string on purpose: the five bytes of text and terminator are padded before
    // sending, and the zero after "ping" hides the padding.
    EXPECT_EQ(std::string((const char*)got.bytes.first), "ping");
}

TEST(NetKeys, ModPowMatchesWideArithmetic)
{
    std::mt19937_64 random(77);
    auto wide = [](uint64_t b, uint64_t e, uint64_t m) {
        // Starting from 1 % m makes modulus 1 give 0 even for exponent 0. Both factors stay below
        // m, hence below 2^64, so their product fits 128 bits before it is reduced.
        unsigned __int128 r = 1 % m, x = b % m;
        while (e) {
            if (e & 1) r = r * x % m;
            x = x * x % m;
            e >>= 1;
        }
        return (uint64_t)r;
    };
    std::vector<uint64_t> moduli = {1, 2, 3, 97, 0xFFFFFFFFull, 1ull << 63, (1ull << 63) + 1, kNetModulus,
                                    0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull};
    // One modulus in three has its upper 32 bits set, which puts it close to 2^64, where doubling
    // or adding two residues no longer fits 64 bits. The fixed seed keeps a failure repeatable.
    for (int i = 0; i < 300; ++i) moduli.push_back(random() | (i % 3 == 0 ? 0xFFFFFFFF00000000ull : 0));
    for (uint64_t m : moduli) {
        for (int j = 0; j < 4; ++j) {
            // The four rounds cover exponent 0, two random pairs, and the largest residue m - 1 as
            // base.
            uint64_t b = random(), e = j == 0 ? 0 : random();
            if (j == 3) b = m - 1;
            ASSERT_EQ(modPow64(b, e, m), wide(b, e, m)) << b << " " << e << " " << m;
        }
    }
}

TEST(NetReader, MessageSplitOverReadsIsDispatchedOnceWhenWhole)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    Buffer wire;
    server.frame(2, textPayload(std::string(60, 'x') + "end"), wire);
    g_serverMessage.clear();
    // The payload is 60 + 3 + 1 = 64 bytes, so the splits fall in the head, in the enciphered
    // blocks and in the plain tail. The reader must neither decipher a block twice nor act on a
    // length before the first block is complete.
    for (uint32_t i = 0; i < wire.size(); ++i) {
        server.sendRaw(&wire[i], 1);
        pollClient();
        ASSERT_EQ(g_netState, 2) << i;
        if (i + 1 < wire.size()) {
            ASSERT_TRUE(g_serverMessage.empty()) << i;
        }
    }
    EXPECT_EQ(g_serverMessage, std::string(60, 'x') + "end");
    EXPECT_EQ(g_net.received.size(), 0u);
    g_serverMessage.clear();
}

TEST(NetReader, FragmentsAreJoinedBeforeTheNextMessage)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    g_serverMessage.clear();
    server.send(10, textPayload("first part, ", false));
    server.send(10, textPayload("second part, ", false));
    server.send(2, textPayload("the end"));
    // A poll handles one message, so two polls take both fragments and leave the closing text
    // waiting. The fragments are 12 and 13 bytes, hence 25 below; as neither is under 12, no
    // padding gets into the joined text.
    pollClient(2);
    EXPECT_TRUE(g_serverMessage.empty());
    EXPECT_EQ(g_fragmentBuffer.size(), 25u);
    pollClient(2);
    EXPECT_EQ(g_serverMessage, "first part, second part, the end");
    EXPECT_EQ(g_fragmentBuffer.size(), 0u);
    g_serverMessage.clear();
}

TEST(NetReader, ServerTextIsCutAtItsBound)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    // Together with the final message this offers 240,000 bytes of text. Text over its bound is
    // cut and the connection lives on, unlike fragments over theirs, which close it in the next
    // test.
    for (int i = 0; i < 3; ++i) server.send(10, textPayload(std::string(60000, 'a'), false));
    server.send(2, textPayload(std::string(60000, 'b')));
    pollClient(10);
    EXPECT_EQ(g_netState, 2);
    EXPECT_EQ(g_serverMessage.size(), kMaxServerMessageBytes);
    g_serverMessage.clear();
}

TEST(NetReader, FragmentsPastTheirBoundCloseTheConnection)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    std::string chunk = textPayload(std::string(65000, 'f'), false);
    // The condition looks at the total before this round's chunk, so the last round carries the
    // sum past the bound. It also stops once the client has closed, since nothing more would be
    // read.
    for (uint32_t sent = 0; sent <= kMaxFragmentBytes && g_netState != 0; sent += chunk.size()) {
        server.send(10, chunk);
        pollClient(2);
    }
    pollClient(2);
    expectClosedByProtocolError();
    EXPECT_LE(g_fragmentBuffer.size(), kMaxFragmentBytes);
}

TEST(NetReader, ACloseFreesTheFragmentsAndTheInput)
{
    // Both ways out must release the memory: a fault the client finds itself, here an unknown
    // command, and the peer hanging up.
    for (bool byFault : {true, false}) {
        SCOPED_TRACE(byFault);
        TestServer server;
        ASSERT_TRUE(server.handshake());
        server.send(10, textPayload(std::string(60000, 'f'), false));
        pollClient(2);
        ASSERT_EQ(g_fragmentBuffer.size(), 60000u);
        if (byFault) {
            server.send(999, textPayload("no such command"));
            pollClient(4);
            expectClosedByProtocolError();
        } else {
            server.closeOurEnd();
            pollClient(2);
            EXPECT_EQ(g_netState, 0);
        }
        // A null memfirst means the storage itself is gone; a size of 0 would also be true of a
        // buffer that was emptied but kept its 60,000 bytes.
        EXPECT_EQ(g_fragmentBuffer.bytes.memfirst, nullptr);
        EXPECT_EQ(g_net.received.bytes.memfirst, nullptr);
    }
}

TEST(NetReader, WeakPublicValuesAreRefused)
{
    // Raised to any power modulo p, the values 0, 1 and p - 1 give nothing but 0, 1 or p - 1, so
    // the agreed key would be known in advance. Values of p and above are refused as well. The
    // nearest values inside the range, 2 and p - 2, must pass.
    for (uint64_t value : {uint64_t(0), uint64_t(1), kNetModulus - 1, kNetModulus, ~uint64_t(0), uint64_t(2),
                           kNetModulus - 2}) {
        SCOPED_TRACE(value);
        TestServer server;
        ASSERT_TRUE(server.start());
        Buffer p;
        ASSERT_TRUE(server.expect(0, p));
        Buffer reply;
        // The 64-bit value travels low word first. The reply is built by hand because the test has
        // to choose the value itself.
        reply.writeU32((uint32_t)value);
        reply.writeU32((uint32_t)(value >> 32));
        server.send(0, reply);
        pollClient(4);
        bool weak = value < 2 || value >= kNetModulus - 1;
        if (weak) {
            expectClosedByProtocolError();
            EXPECT_FALSE(g_receiveKey.ready());
        } else {
            // Accepted keys alone do not finish the handshake: the state stays 1 until the hello.
            EXPECT_EQ(g_netState, 1);
            EXPECT_TRUE(g_receiveKey.ready());
        }
    }
}

TEST(NetReader, AFrameLeftUnfinishedClosesAfterTheKeepAlivePeriod)
{
    // With 7 bytes the first block is incomplete and the length cannot be deciphered yet; with 16
    // the length is known but the rest is missing; 103 is one short of the 4 + 100 the frame
    // needs.
    struct Case {
        const char* what;
        uint32_t bytes;  // of a frame whose payload claims 100 bytes
    };
    for (Case c : {Case{"part of the head", 7}, Case{"the head alone", 16}, Case{"all but one byte", 103}}) {
        SCOPED_TRACE(c.what);
        TestServer server;
        ASSERT_TRUE(server.handshake());
        g_statusMessages.clear();
        Buffer wire;
        // The head is one word, command in the upper half and payload length in the lower.
        wire.writeU32((2u << 16) + 100);
        for (int i = 0; i < 100; ++i) wire.writeU8('x');
        wire.encipherBlocks(0, netBlockCount(100), server.sendKey);
        server.sendRaw(wire.bytes.first, c.bytes);
        // These polls take in the partial frame while the clock stands still, so its wait is
        // measured from here. The limit is exclusive: at exactly kKeepAliveSeconds the connection
        // is still open, one second later it closes.
        pollClient(2);
        g_testSeconds += kKeepAliveSeconds;
        pollClient(2);
        EXPECT_EQ(g_netState, 2) << "closed before the period ran out";
        g_testSeconds += 1;
        pollClient();
        EXPECT_EQ(g_netState, 0);
        EXPECT_EQ(g_net.socket, -1);
        EXPECT_EQ(g_statusMessages.count("Connection to the server lost: it stopped sending"), 1u);
    }
    // Silence with nothing begun is a quiet server, not a stall.
    TestServer server;
    ASSERT_TRUE(server.handshake());
    g_testSeconds += 10 * kKeepAliveSeconds;
    pollClient(2);
    EXPECT_EQ(g_netState, 2);
}

// Whole frames still waiting when the server falls silent are not a stall,
// however long they wait: each is handled in its turn. Only a frame begun
// and unfinished is.
TEST(NetReader, WholeFramesWaitingAreNotAStall)
{
    struct Case {
        const char* what;
        uint32_t frames;
        uint32_t unfinishedBytes;  // of one more frame, after the whole ones
        bool closes;
    };
    // The 300-frame rows leave a long backlog, as a poll handles one message. The two closing rows
    // end in a partial frame, once with a readable head and once too short to decipher.
    const Case cases[] = {
        {"one whole frame", 1, 0, false},
        {"300 whole frames", 300, 0, false},
        {"300 whole frames, then a head alone", 300, 16, true},
        {"300 whole frames, then part of a head", 300, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer server;
        ASSERT_TRUE(server.handshake());
        g_statusMessages.clear();
        Buffer wire;
        for (uint32_t i = 1; i <= c.frames; ++i) {
            Buffer p;
            p.writeU32(i);
            server.frame(15, p, wire);
        }
        Buffer more;
        if (c.unfinishedBytes) {
            // A frame of 100 bytes of text, of which only the first bytes come.
            Buffer p;
            for (int i = 0; i < 100; ++i) p.writeU8('x');
            server.frame(2, p, more);
        }
        // Appends just the beginning of the extra frame; for the first two rows the count is 0 and
        // the wire ends on a frame boundary.
        wire.appendBytes(more.bytes.first, c.unfinishedBytes);
        ASSERT_TRUE(server.sendRaw(wire.bytes.first, wire.size()));
        pollClient(2);
        // The jump comes while most of the 300 frames still wait. Measuring silence alone would
        // close the connection here, so the reader must look at whether whole frames remain.
        g_testSeconds += kKeepAliveSeconds + 1;
        // One poll for each frame plus a few to notice the unfinished rest. The clock does not
        // move during them, so the wait of a partial frame must have been counted from before the
        // jump.
        pollClient((int)c.frames + 5);
        if (c.closes) {
            // The whole frames before it were handled in the period.
            EXPECT_EQ(g_netState, 0);
            EXPECT_EQ(g_statusMessages.count("Connection to the server lost: it stopped sending"), 1u);
            continue;
        }
        EXPECT_EQ(g_netState, 2);
        EXPECT_EQ(g_statusMessages.count("Connection to the server lost: it stopped sending"), 0u);
        // Every frame was handled, the last one last (time base = the time it
        // was handled + its value).
        EXPECT_EQ(g_net.received.size(), 0u);
        // The single frame is handled before the clock jumps and gives 1001. In the long backlog
        // the 300th frame is handled after it, so its base starts from the later time.
        EXPECT_TRUE(g_serverTimeBase == 1000u + c.frames || g_serverTimeBase == (uint32_t)g_testSeconds + c.frames)
            << g_serverTimeBase;
    }
}

TEST(NetReader, InputHeldIsBoundedAndAllOfItIsHandled)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    // 48 frames of 60,000 bytes: far more than the client may hold at once.
    Buffer wire;
    // Read as a time, the letters give a value far from 4242, so the wait below cannot mistake one
    // of these frames for the last one.
    for (int i = 0; i < 48; ++i) server.frame(15, textPayload(std::string(60000, 'z')), wire);
    Buffer last;
    last.writeU32(4242);
    server.frame(15, last, wire);
    std::atomic<bool> stop = false;
    std::atomic<uint32_t> written = 0;
    // A separate thread must write, because the socket cannot hold it all and the client has to
    // drain it meanwhile. A send that would block returns -1 and is tried again. The stop flag
    // lets the thread leave if the client closes or the deadline passes; otherwise join would
    // hang.
    std::thread writer([&] {
        uint32_t at = 0;
        while (at < wire.size() && !stop) {
            ssize_t s = ::send(server.fd, wire.bytes.first + at, wire.size() - at, MSG_NOSIGNAL);
            if (s > 0) {
                at += (uint32_t)s;
                written = at;
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint32_t largest = 0;
    // Bounded by a generous deadline, not a count: the writer may be slow to run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Three frames wait in the socket before the client reads: it takes in
    // more than the one message a poll handles, and holds the rest.
    while (written < 3 * 60004u && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    while (g_netState == 2 && g_serverTimeBase != 1000 + 4242 && std::chrono::steady_clock::now() < deadline) {
        pollClient();
        // Sampled after a poll has handled its message, so a value above 60,000 shows that further
        // input was held, while kMaxReceivedBytes is the ceiling.
        largest = std::max(largest, g_net.received.size());
        std::this_thread::yield();
    }
    stop = true;
    writer.join();
    EXPECT_EQ(g_serverTimeBase, 1000u + 4242u);
    EXPECT_LE(largest, kMaxReceivedBytes);
    EXPECT_GT(largest, 60000u);
    EXPECT_EQ(g_netState, 2);
}

TEST(NetReader, HelloWithOtherMarksChangesNothing)
{
    TestServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.exchangeKeys());
    // A hello with wrong marks is ignored rather than treated as a protocol error, so the same
    // connection can still be completed by the proper one afterwards.
    for (auto marks : {std::pair<uint32_t, uint32_t>{1911, 1912}, {0, 1911}, {1910, 1910}}) {
        server.hello(marks.first, marks.second);
        EXPECT_EQ(g_netState, 1);
    }
    server.hello();
    EXPECT_EQ(g_netState, 2);
}

TEST(NetReader, ProtocolErrorsCloseTheConnection)
{
    // Unknown sends a command without a handler after the hello; BeforeHello sends one when the
    // keys exist but the hello has not come. ReleasedFill sends raw bytes that were not
    // enciphered, ShortFrame an enciphered head with too small a length. PlainBeforeKeys sends
    // something other than command 0 before the exchange, and KeysTooShort a key message whose
    // length is too small.
    enum Kind { Unknown, BeforeHello, ReleasedFill, ShortFrame, PlainBeforeKeys, KeysTooShort };
    struct Case {
        Kind kind;
        uint32_t command;
    };
    for (Case c : {Case{Unknown, 8}, Case{Unknown, 9}, Case{Unknown, 13}, Case{Unknown, 16}, Case{Unknown, 999},
                   Case{BeforeHello, 4}, Case{BeforeHello, 11}, Case{ReleasedFill, 0}, Case{ShortFrame, 2},
                   Case{PlainBeforeKeys, 1}, Case{KeysTooShort, 0}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.command);
        TestServer server;
        ASSERT_TRUE(server.start());
        Buffer p;
        if (c.kind == PlainBeforeKeys) {
            server.send(c.command, p);  // no keys yet: it travels plain
        } else if (c.kind == KeysTooShort) {
            uint8_t raw[8] = {};  // length 4: shorter than any sender pads
            raw[0] = 4;
            // The two sends add up to 16 bytes, a full smallest frame. The client therefore has to
            // refuse the length of 4 and cannot merely be waiting for more input.
            server.sendRaw(raw, 8);
            uint8_t more[8] = {};
            server.sendRaw(more, 8);
        } else {
            ASSERT_TRUE(server.exchangeKeys());
            // After the hello a short frame of a command the client knows is
            // refused by its length alone.
            if (c.kind == Unknown || c.kind == ShortFrame) server.hello();
            if (c.kind == ReleasedFill) {
                uint8_t fill[32];
                memset(fill, 0x77, sizeof fill);
                server.sendRaw(fill, sizeof fill);
            } else if (c.kind == ShortFrame) {
                Buffer wire;
                // The head claims 4 payload bytes although 12 follow, so the block can be
                // deciphered and the claimed length is what gets refused.
                wire.writeU32((c.command << 16) + 4);
                for (int i = 0; i < 12; ++i) wire.writeU8(0);
                wire.encipherBlocks(0, 1, server.sendKey);
                server.sendRaw(wire.bytes.first, wire.size());
            } else {
                server.send(c.command, p);
            }
        }
        pollClient(4);
        expectClosedByProtocolError();
    }
}

TEST(NetConnection, NoSocketMeansNoConnectionAtOnce)
{
    resetClient();
    // Sets up a state that claims a connection without a socket; a single poll must settle it
    // instead of waiting for input.
    g_netState = 1;
    g_net.socket = -1;
    pollNetwork();
    EXPECT_EQ(g_netState, 0);
}

TEST(NetConnection, PeerClosingEndsTheConnectionWhateverErrnoHolds)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    server.closeOurEnd();
    // At end of stream recv returns 0 and leaves errno alone. A stale EAGAIN must not make the
    // client take that for "no data yet" and keep a dead connection.
    errno = EAGAIN;
    pollClient();
    EXPECT_EQ(g_netState, 0);
    EXPECT_EQ(g_net.socket, -1);
    EXPECT_EQ(g_net.protocolError, 0);
}

TEST(NetConnection, LoopbackConnectionAndReset)
{
    resetClient();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    // The port stays 0, so the system picks a free one and getsockname below reads it back. This
    // keeps parallel test runs from colliding.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr*)&address, sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener, (sockaddr*)&address, &length);
    ASSERT_EQ(listen(listener, 1), 0);
    // Can succeed before accept is called, because the system completes the connection into the
    // listen backlog.
    ASSERT_TRUE(openConnection("127.0.0.1", ntohs(address.sin_port)));
    EXPECT_EQ(g_netState, 1);
    EXPECT_EQ(g_net.connected, 1);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(listener);

    TestServer server;
    server.fd = peer;
    // The test server reads until nothing is left; on a blocking socket that read would hang the
    // single thread running both ends.
    fcntl(peer, F_SETFL, fcntl(peer, F_GETFL, 0) | O_NONBLOCK);
    ASSERT_TRUE(server.exchangeKeys());
    server.hello();
    EXPECT_EQ(g_netState, 2);

    // A reset: linger 0 makes the close send RST.
    linger hard = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    server.closeOurEnd();
    // The reset may not be seen by the first poll, so the loop keeps both sending and reading
    // until the client notices, with 50 rounds as the limit.
    for (int i = 0; i < 50 && g_netState != 0; ++i) {
        Buffer keepBusy;
        sendCommand(4, keepBusy);
        pollClient();
    }
    EXPECT_EQ(g_netState, 0);
    EXPECT_EQ(g_net.socket, -1);
}

TEST(NetConnection, BlockedSendKeepsTheQueue)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    Buffer big;
    for (int i = 0; i < 60000; ++i) big.writeU8((uint8_t)i);
    int queued = 0;
    // The server reads nothing: the socket fills and sends would block.
    for (int i = 0; i < 200; ++i) {
        // sendCommand may change the buffer it gets, as the padding shows, and big is needed
        // unchanged for the comparison below.
        Buffer copy;
        copy.appendBuffer(big);
        // Adds 1 for an accepted frame and 0 for a refused one, so queued is the number the server
        // has to receive. The 200 frames come to about 12 MB, more than the sockets are expected
        // to hold.
        queued += sendCommand(4, copy);
        pollClient();
    }
    EXPECT_EQ(g_netState, 2);
    EXPECT_GT(g_net.sendQueue.size(), 0u);
    // Once the server reads, every frame arrives whole and in order.
    int got = 0;
    uint32_t command;
    Buffer p;
    // Polling and reading must alternate: the client can send more only after the server has made
    // room.
    for (int i = 0; i < 20000 && got < queued; ++i) {
        pollClient();
        while (server.next(command, p)) {
            ASSERT_EQ(command, 4u);
            ASSERT_TRUE(p == big);
            ++got;
        }
    }
    EXPECT_EQ(got, queued);
}

TEST(NetConnection, KeepAliveAfterSixtyIdleSeconds)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    Buffer p;
    ASSERT_EQ(sendCommand(4, p), 1);
    // A poll queues the keep-alive and the next one sends it: poll twice
    // at each second before looking.
    g_testSeconds += 60;
    // The limit is exclusive: after exactly 60 idle seconds nothing goes out, at 61 command 16
    // does. The drain that follows also removes the command 4 sent at the start.
    pollClient(2);
    uint32_t command;
    Buffer got;
    while (server.next(command, got)) EXPECT_NE(command, 16u);
    g_testSeconds += 1;
    ASSERT_TRUE(server.expect(16, got, 3));
    // The keep-alive counts as sending: the next one waits another minute.
    g_testSeconds += 60;
    pollClient(2);
    while (server.next(command, got)) EXPECT_NE(command, 16u);
    g_testSeconds += 1;
    ASSERT_TRUE(server.expect(16, got, 3));
}

TEST(NetConnection, SendsFromManyThreadsArriveWhole)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < 150; ++i) {
                Buffer p;
                // Six threads with 150 numbers each give 900 distinct values, the largest 5149,
                // which fits the 6000 counters. Padding and queueing must happen under one lock,
                // or frames could interleave.
                p.writeU32(t * 1000 + i);  // padded to 12 bytes under the lock
                sendCommand(5, p);
            }
        });
    }
    // Polling starts after the join, so the queue holds everything first and the checks run in the
    // main thread alone. Order between threads is not tested, just that each number arrives once.
    for (auto& t : threads) t.join();
    std::vector<int> seen(6000, 0);
    uint32_t command;
    Buffer p;
    int got = 0;
    for (int i = 0; i < 200 && got < 900; ++i) {
        pollClient();
        while (server.next(command, p)) {
            ASSERT_EQ(command, 5u);
            ASSERT_EQ(p.size(), 12u);
            seen[p.readU32()] += 1;
            ++got;
        }
    }
    EXPECT_EQ(got, 900);
    for (uint32_t t = 0; t < 6; ++t)
        for (uint32_t i = 0; i < 150; ++i) EXPECT_EQ(seen[t * 1000 + i], 1);
}

TEST(NetLogin, ProofEqualsAPlainComputation)
{
    for (const char* password : {"", "secret", "a password longer than one sixty-four byte block of the digest!!"}) {
        SCOPED_TRACE(password);
        uint8_t proof[32];
        computeLoginProof(password, proof);

        // D1 by the library, then the stretch fed from D1's chaining value
        // and the password's length, closed by a padding block made by hand.
        uint8_t d1[32];
        unsigned int d1Length = 0;
        EVP_Digest(password, strlen(password), d1, &d1Length, EVP_sha256(), nullptr);
        Sha256State state;
        sha256Init(state);
        // The chaining words are the digest read high byte first, as SHA-256 writes them, while
        // the seed below reads the first four bytes low byte first.
        for (int i = 0; i < 8; ++i)
            state.h[i] = (uint32_t)d1[4 * i] << 24 | d1[4 * i + 1] << 16 | d1[4 * i + 2] << 8 | d1[4 * i + 3];
        state.byteCount = strlen(password);
        Ranmar stretch;
        // The mask keeps 14 bits, so the first seed lies between 1000 and 17383.
        stretch.seed(((d1[0] | d1[1] << 8 | d1[2] << 16 | (uint32_t)d1[3] << 24) & 0x3FFF) + 1000, 6043);
        // 640,000 bytes are exactly 10,000 blocks of 64, so a single padding block is enough to
        // close the digest.
        std::vector<uint8_t> fed(640000);
        stretch.fillBytes(fed.data(), (int32_t)fed.size());
        sha256Update(state, fed.data(), fed.size());
        uint8_t pad[64] = {0x80};
        // The length counts the password too, although only its digest was carried over. For
        // "secret" it is (6 + 640000) * 8 = 5,120,048 bits, written high byte first into the last
        // eight bytes.
        uint64_t bits = (strlen(password) + 640000ull) * 8;
        for (int i = 0; i < 8; ++i) pad[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
        sha256Update(state, pad, 64);
        uint8_t expected[32];
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k) expected[4 * i + k] = (uint8_t)(state.h[i] >> (24 - 8 * k));
        EXPECT_EQ(memcmp(proof, expected, 32), 0);
    }
}

TEST(NetLogin, OwnDigestEqualsTheLibraryOnSplitInput)
{
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 31 + 7);
    // The lengths sit around the padding edges: at 55 the 0x80 byte and the 8-byte length still
    // fit the block, at 56 they need another, and 119 and 120 repeat that one block later. The
    // splits include an empty first and an empty second update.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
        for (size_t split : {size_t(0), n / 3, n}) {
            Sha256State state;
            sha256Init(state);
            sha256Update(state, data.data(), split);
            sha256Update(state, data.data() + split, n - split);
            uint8_t ours[32], library[32];
            sha256Final(state, ours);
            unsigned int length = 0;
            EVP_Digest(data.data(), n, library, &length, EVP_sha256(), nullptr);
            EXPECT_EQ(memcmp(ours, library, 32), 0) << n << " " << split;
        }
    }
}

TEST(NetLogin, LoginPayloadAndNameCut)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    sendLogin("a_name_of_twenty_chars", "pw", 0);
    Buffer p;
    ASSERT_TRUE(server.expect(2, p));
    ASSERT_GE(p.size(), 56u);
    // The name field is 16 bytes and this name fills it, so no terminator is there and the length
    // has to be given. g_loginName, by contrast, holds the cut name terminated.
    EXPECT_EQ(std::string((const char*)p.bytes.first, 16), "a_name_of_twenty");
    uint8_t proof[32];
    computeLoginProof("pw", proof);
    EXPECT_EQ(memcmp(p.bytes.first + 16, proof, 32), 0);
    // The word at 48 is 0 for this login and 1 when the client logs in again by itself, as a later
    // test checks. The system info follows at 56, cut to 4096 bytes.
    EXPECT_EQ(wordAt(p, 48), 0u);
    EXPECT_EQ(wordAt(p, 52), 1u);
    EXPECT_EQ(p.size(), 56u + std::min<uint32_t>((uint32_t)g_systemInfo.size(), 4096));
    EXPECT_STREQ(g_loginName, "a_name_of_twenty");
}

namespace {

// A login reply: name, has-data, id, three lists, then a settings block of
// settingsBytes bytes (version first) and the time.
std::string loginReply(int32_t settingsVersion, uint32_t settingsBytes, int32_t time,
                       const uint32_t sampleCounts[3] = nullptr)
{
    Buffer p;
    char name[16] = "player";
    p.appendBytes(name, 16);
    p.writeU32(1);
    p.writeU32(777);
    p.writeU32(2);
    p.writeU32(10);
    p.writeU32(11);
    p.writeU32(1);
    p.writeU32(20);
    p.writeU32(1);
    p.writeU32(30);
    Buffer block;
    block.writeU32((uint32_t)settingsVersion);
    // The filler depends on the offset and is never 0, so a field copied from the wrong place
    // shows. 251 is prime and so does not line up with word or structure sizes.
    for (uint32_t i = 4; i < kSettingsBlockSize; ++i) block.writeU8((uint8_t)(i % 251 + 1));
    // Each preset's first word is its sky-sample count.
    const uint32_t usual[3] = {120, 14, 60};
    // The counts are written over the filler because filler bytes read as a count would be huge
    // and get the block refused.
    for (uint32_t k = 0; k < 3; ++k)
        block.writeU32At(kSettingsPresetsAt + k * (uint32_t)sizeof(DetailPreset), (sampleCounts ? sampleCounts : usual)[k]);
    // A settingsBytes below the full size sends a truncated block, and then no time follows, since
    // the reader could not tell where the block ends.
    p.appendBuffer(block, (int32_t)settingsBytes);
    if (settingsBytes == kSettingsBlockSize) p.writeU32((uint32_t)time);
    return asString(p);
}

}  // namespace

namespace {

// The presets and control keys a login reply may change, put back when done.
struct KeptSettings {
    DetailPreset presets[3];
    uint8_t keys[160];
    KeptSettings()
    {
        memcpy(presets, g_detailPresets, sizeof presets);
        memcpy(keys, g_controlKeys, sizeof keys);
    }
    ~KeptSettings()
    {
        memcpy(g_detailPresets, presets, sizeof presets);
        memcpy(g_controlKeys, keys, sizeof keys);
    }
    bool unchanged() const
    {
        return memcmp(presets, g_detailPresets, sizeof presets) == 0 && memcmp(keys, g_controlKeys, sizeof keys) == 0;
    }
};

}  // namespace

TEST(NetLogin, ReplyFillsTheUserListsSettingsAndTime)
{
    struct Case {
        int32_t version;
        uint32_t bytes;
        bool applied;
    };
    for (Case c : {Case{44, kSettingsBlockSize, true}, Case{45, kSettingsBlockSize, true},
                   Case{43, kSettingsBlockSize, false}, Case{44, 300, false}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.bytes);
        TestServer server;
        ASSERT_TRUE(server.handshake());
        const KeptSettings before;
        g_serverTimeBase = 0;
        // An entry the reply does not mention: it must survive, which shows that the liked list is
        // added to and not replaced.
        g_likedLevels[99] = 1;
        server.send(4, loginReply(c.version, c.bytes, 500));
        pollClient(3);
        EXPECT_EQ(g_loggedIn, 1u);
        EXPECT_EQ(g_autoLogin, 1);
        EXPECT_EQ(g_userName, "player");
        EXPECT_EQ(g_userId, 777u);
        EXPECT_EQ((std::map<uint32_t, uint32_t>{{10, 1}, {11, 1}, {20, 2}}), g_levelStates);
        EXPECT_EQ((std::map<uint32_t, uint32_t>{{30, 1}, {99, 1}}), g_likedLevels);
        // The time follows a whole block, applied or not.
        EXPECT_EQ(g_serverTimeBase, c.bytes == kSettingsBlockSize ? 1500u : 0u);
        if (c.applied) {
            // The keys begin at block offset 268, after the 4-byte version and 264 bytes of
            // presets. Key 0 is therefore 268 % 251 + 1 = 18.
            for (uint32_t i = 0; i < 160; ++i) ASSERT_EQ(g_controlKeys[i], (uint8_t)((268 + i) % 251 + 1));
            EXPECT_EQ(g_detailPresets[0].count, 120u);
            EXPECT_EQ(g_detailPresets[2].count, 60u);
            // Preset byte n comes from block offset n + 4. Bytes 0 to 3 are the count written
            // separately, so byte 4 is the first to carry filler, 9, and byte 263 the last, 17.
            EXPECT_EQ(((uint8_t*)g_detailPresets)[4], (uint8_t)(8 % 251 + 1));
            EXPECT_EQ(((uint8_t*)g_detailPresets)[263], (uint8_t)(267 % 251 + 1));
        } else {
            EXPECT_TRUE(before.unchanged());
        }
    }
}

// Render path 3 draws a shadow pass per sky sample: a preset's count past
// the bound refuses the whole block, with a message naming the bound.
TEST(NetLogin, PresetsPastTheSampleBoundAreRefusedWithAMessage)
{
    struct Case {
        uint32_t preset;  // 0..2: the one that gets the count
        uint32_t count;
        bool applied;
    };
    // The bound itself passes and one more is refused. The values with the top bit set would be
    // negative in a signed comparison and slip under the bound.
    const Case cases[] = {
        {0, 0, true},          {1, 200, true},      {2, kMaxDetailSampleCount, true},
        {0, kMaxDetailSampleCount + 1, false}, {1, 100000, false}, {2, 0x7FFFFFF0u, false},
        {2, 0xFFFFFFFFu, false}, {0, 0x80000000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " count " << c.count);
        TestServer server;
        ASSERT_TRUE(server.handshake());
        const KeptSettings before;
        g_statusMessages.clear();
        uint32_t counts[3] = {120, 14, 60};
        counts[c.preset] = c.count;
        server.send(4, loginReply(44, kSettingsBlockSize, 500, counts));
        pollClient(3);
        EXPECT_EQ(g_loggedIn, 1u);
        if (c.applied) {
            EXPECT_EQ(g_detailPresets[c.preset].count, c.count);
            EXPECT_TRUE(g_statusMessages.empty());
        } else {
            // Neither the other two presets nor the control keys may be taken over: the check has
            // to come before anything is copied.
            EXPECT_TRUE(before.unchanged());
            const std::string said = g_statusMessages.empty() ? "" : g_statusMessages.begin()->first;
            EXPECT_NE(said.find("kMaxDetailSampleCount"), std::string::npos) << said;
            // The count is expected in unsigned decimal, so 0xFFFFFFFF must appear as 4294967295
            // and not as -1.
            EXPECT_NE(said.find(std::to_string(c.count)), std::string::npos) << said;
        }
        // The time after the block is taken either way.
        EXPECT_EQ(g_serverTimeBase, 1500u);
    }
}

TEST(NetLogin, ListCountsAreBoundedByTheBytesLeft)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    Buffer p;
    char name[16] = "x";
    p.appendBytes(name, 16);
    p.writeU32(1);
    p.writeU32(5);
    // Just two words follow the count, so the list must end after two entries. Multiplying the
    // count by four in 32 bits would wrap, so the bytes left have to set the limit.
    p.writeU32(0xFFFFFFF0u);  // a count of about four billion
    p.writeU32(123);
    p.writeU32(456);
    server.send(4, p);
    pollClient(3);
    EXPECT_EQ(g_netState, 2);
    EXPECT_EQ(g_loggedIn, 1u);
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{123, 1}, {456, 1}}), g_levelStates);
}

TEST(NetLogin, ReplyWithoutDataAndAnAcceptedLoginLogsInAgainAtTheNextHello)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    sendLogin("again", "pw", 0);
    Buffer p;
    ASSERT_TRUE(server.expect(2, p));
    Buffer reply;
    char name[16] = "again";
    reply.appendBytes(name, 16);
    // The has-data word is 0 and the id still follows it, so the user id is taken while the stored
    // level list is left as it was.
    reply.writeU32(0);
    reply.writeU32(3);
    g_levelStates[5] = 2;
    server.send(4, reply);
    pollClient(3);
    EXPECT_EQ(g_userId, 3u);
    EXPECT_EQ(g_levelStates.size(), 1u);  // no data: the lists stay
    // A second hello on the same connection logs in by itself.
    server.hello();
    ASSERT_TRUE(server.expect(2, p));
    EXPECT_EQ(wordAt(p, 48), 1u);
    EXPECT_EQ(std::string((const char*)p.bytes.first, 5), "again");
}

TEST(NetLogin, AccountResultsGiveTheirTexts)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    // Set beforehand so that the logout by code 3 has something to clear; codes 0 to 2 change the
    // text under test.
    g_loggedIn = 1;
    g_userName = "someone";
    const char* texts[] = {"Registration succesful.", "Registration failed: username unavailable.",
                           "Login failure: wrong username/password"};
    for (uint32_t code = 0; code < 3; ++code) {
        Buffer p;
        p.writeU32(code);
        server.send(3, p);
        pollClient(2);
        EXPECT_EQ(g_accountText, texts[code]);
    }
    Buffer p;
    p.writeU32(3);
    server.send(3, p);
    pollClient(2);
    EXPECT_EQ(g_loggedIn, 0u);
    EXPECT_TRUE(g_userName.empty());
}

TEST(NetLogin, ReportArrivesAtOnce)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    sendReport("Replay mismatch");
    // No poll in between: the report was flushed by the call itself.
    uint32_t command;
    Buffer p;
    ASSERT_TRUE(server.next(command, p));
    EXPECT_EQ(command, 10u);
    // The text is prefixed with the current level id. At 19 bytes it needs no padding, so the
    // whole payload can be compared.
    EXPECT_EQ(std::string((const char*)p.bytes.first, p.size()), "l:0 Replay mismatch");
    // A report longer than one frame is cut to fit.
    g_currentLevelId = -1;
    sendReport(std::string(70000, 'r').c_str());
    ASSERT_TRUE(server.next(command, p));
    // The length field in the head has 16 bits, so 65,535 bytes is the most a frame can state; the
    // prefix counts towards it.
    EXPECT_EQ(p.size(), 0xFFFFu);
    EXPECT_EQ(std::string((const char*)p.bytes.first, 6), "l:-1 r");
}

TEST(NetLogin, ServerTimeCommandNeverGoesBackwards)
{
    TestServer server;
    ASSERT_TRUE(server.handshake());
    // A negative time counts as 0, so -5 gives the client's own 1000 seconds and not 995.
    for (int32_t t : {100, -5}) {
        Buffer p;
        p.writeU32((uint32_t)t);
        server.send(15, p);
        pollClient(2);
        EXPECT_EQ(g_serverTimeBase, (uint32_t)(1000 + std::max(t, 0)));
    }
}
