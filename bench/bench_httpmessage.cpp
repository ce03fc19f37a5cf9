#include "server/httpmessage.h"

#include <benchmark/benchmark.h>

namespace {

// What the tablet sends at every poll.
const QByteArray kSnapshotRequest = "GET /snapshot HTTP/1.1\r\n"
                                    "Host: 192.168.1.20:47823\r\n"
                                    "X-Pair-Code: 123456\r\n"
                                    "Accept: application/json\r\n"
                                    "Accept-Language: en-GB,en;q=0.9\r\n"
                                    "Accept-Encoding: gzip, deflate\r\n"
                                    "User-Agent: Tolvane/1 CFNetwork/1490.0.4 Darwin/23.2.0\r\n"
                                    "Connection: keep-alive\r\n"
                                    "\r\n";

void parseSnapshotRequest(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(HTTPMessage::parse(kSnapshotRequest, false));
    state.SetBytesProcessed(state.iterations() * kSnapshotRequest.size());
}
BENCHMARK(parseSnapshotRequest);

// The server re-parses the whole buffer after every read; here the request arrives in 100
// pieces and each one is parsed from the first byte, as a slow sender causes.
void parseRequestInHundredPieces(benchmark::State &state)
{
    const QByteArray request = "POST /hook HTTP/1.1\r\nHost: localhost:47823\r\n"
                               "Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n"
        + QByteArray(2000, 'x');
    constexpr qsizetype kPieces = 100;
    const qsizetype step = (request.size() + kPieces - 1) / kPieces;
    for (auto _ : state) {
        QByteArray buffer;
        for (qsizetype at = 0; at < request.size(); at += step) {
            buffer += request.mid(at, step);
            benchmark::DoNotOptimize(HTTPMessage::parse(buffer, false));
        }
    }
    state.SetBytesProcessed(state.iterations() * request.size());
}
BENCHMARK(parseRequestInHundredPieces);

} // namespace

BENCHMARK_MAIN();
