// The game-server client: the login's password proof, and messages of 250
// bytes both ways through the client and our test server over the loopback.
#include "app/netcomm.h"
#include "tests/app/net_test_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace {

void BM_LoginProof(benchmark::State& state)
{
    uint8_t proof[32];
    for (auto _ : state) {
        computeLoginProof("a password", proof);
        benchmark::DoNotOptimize(proof);
    }
}
BENCHMARK(BM_LoginProof)->Unit(benchmark::kMillisecond);

// A TCP connection on 127.0.0.1 between the client and the test server.
bool connectLoopback(TestServer& server)
{
    resetClient();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr*)&address, &length) != 0 ||
        !openConnection("127.0.0.1", ntohs(address.sin_port))) {
        close(listener);
        return false;
    }
    server.fd = accept(listener, nullptr, nullptr);
    close(listener);
    if (server.fd < 0) return false;
    int one = 1;
    setsockopt(server.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(server.fd, F_SETFL, fcntl(server.fd, F_GETFL, 0) | O_NONBLOCK);
    if (!server.exchangeKeys()) return false;
    server.hello();
    return g_netState == 2;
}

// Per iteration: 10,000 messages of 250 bytes from the client to the server
// and 10,000 back, each dispatched by the client's poll (one a poll).
void BM_LoopbackMessages(benchmark::State& state)
{
    constexpr int kMessages = 10000;
    TestServer server;
    if (!connectLoopback(server)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    Buffer payload;
    for (int i = 0; i < 250; ++i) payload.writeU8((uint8_t)(i + 1));
    for (auto _ : state) {
        // The server's messages set the time base to 1000 + their number:
        // the last one tells that all were handled.
        g_serverTimeBase = 0;
        int received = 0, sent = 0;
        uint32_t command;
        Buffer got;
        while (received < kMessages || g_serverTimeBase != 1000u + kMessages) {
            if (sent < kMessages) {
                Buffer p;
                p.appendBuffer(payload);
                sendCommand(5, p);
                Buffer time;
                time.writeU32((uint32_t)++sent);
                for (int i = 0; i < 246; ++i) time.writeU8(0);
                server.send(15, time);
            }
            pollNetwork();
            while (server.next(command, got)) ++received;
            if (g_netState != 2) {
                state.SkipWithError("connection lost");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * kMessages);
    g_secondsClock = nullptr;
}
BENCHMARK(BM_LoopbackMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
