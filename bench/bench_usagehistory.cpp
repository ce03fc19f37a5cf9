#include "model/usagereport.h"
#include "usage/usagedatabase.h"
#include "usage/usagehistory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

const QDateTime kOrigin(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
constexpr qint64 kFetchEvery = 120;
constexpr qint64 kFetchesPerDay = 86400 / kFetchEvery;

struct WindowShape
{
    const char *id;
    qint64 length;
    qint64 offset;
};

// The four windows of a subscription, the weekly ones resetting at different hours.
constexpr WindowShape kWindows[] = {
    {"five_hour", 5 * 3600, 0},
    {"seven_day", 7 * 86400, 5 * 3600},
    {"seven_day_opus", 7 * 86400, 30 * 3600},
    {"seven_day_sonnet", 7 * 86400, 50 * 3600},
};

qint64 resetAfter(qint64 t, const WindowShape &shape)
{
    return ((t - shape.offset) / shape.length + 1) * shape.length + shape.offset;
}

// How the percents look: whole numbers ("utilization"), two decimals ("utilization_precise",
// kept as hundredths), or any double at all, the worst case for the file's size.
enum Percents { whole = 0, twoDecimals = 1, anyDouble = 2 };

// Fetch number `n` from kOrigin: each window climbing through its instance.
QList<StoredSample> fetch(qint64 n, int percents)
{
    const qint64 t = kOrigin.toSecsSinceEpoch() + n * kFetchEvery;
    QList<StoredSample> samples;
    for (const WindowShape &shape : kWindows) {
        const qint64 reset = resetAfter(t, shape);
        const double share = 1.0 - double(reset - t) / double(shape.length);
        const double percent = percents == anyDouble ? share * 80.0 + double(n % 997) * 1e-6
            : percents == twoDecimals                ? std::round(share * 8000.0) / 100
                                                     : std::floor(share * 80.0);
        samples.append({QString::fromLatin1(shape.id),
            {QDateTime::fromSecsSinceEpoch(t, Qt::UTC), percent,
                QDateTime::fromSecsSinceEpoch(reset, Qt::UTC)}});
    }
    return samples;
}

// Writes fetches [from, to) a day to a transaction, as a long history would have come.
bool fill(UsageDatabase &db, qint64 from, qint64 to, int percents)
{
    for (qint64 day = from; day < to; day += kFetchesPerDay) {
        QList<StoredSample> batch;
        for (qint64 n = day; n < std::min(to, day + kFetchesPerDay); ++n)
            batch += fetch(n, percents);
        if (db.write(batch) || (db.checkpointDue() && db.checkpoint()))
            return false;
    }
    return true;
}

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<UsageDatabase> db;
    qint64 fetches = 0;
};

// A database holding `days` days of fetches, made once per process.
Fixture &history(int days, int percents)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> made;
    std::unique_ptr<Fixture> &slot = made[{days, percents}];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->db
            = std::make_unique<UsageDatabase>(slot->dir.filePath(QStringLiteral("usage.sqlite")));
        slot->fetches = days * kFetchesPerDay;
        if (slot->db->open() || !fill(*slot->db, 0, slot->fetches, percents))
            qFatal("could not build the benchmark's history");
    }
    return *slot;
}

double percentile(std::vector<double> sorted, double share)
{
    std::sort(sorted.begin(), sorted.end());
    const auto index = std::size_t(std::ceil(share * double(sorted.size()))) - 1;
    return sorted.at(std::min(index, sorted.size() - 1));
}

// One fetch's write (four windows, one transaction) to a file holding 35 days, on the worker.
// The checkpoint that follows every thousand pages of WAL is timed apart: the worker runs it
// after the write has been answered.
void BM_WriteFetch(benchmark::State &state)
{
    Fixture &fixture = history(35, int(state.range(0)));
    std::vector<double> micros;
    std::vector<double> checkpoints;
    qint64 n = fixture.fetches;
    for (auto _ : state) {
        const QList<StoredSample> samples = fetch(n++, int(state.range(0)));
        const auto start = std::chrono::steady_clock::now();
        const bool failed = bool(fixture.db->write(samples));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (failed) {
            state.SkipWithError("write failed");
            break;
        }
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
        // As the worker does, after the write has been answered.
        if (fixture.db->checkpointDue()) {
            const auto began = std::chrono::steady_clock::now();
            if (fixture.db->checkpoint()) {
                state.SkipWithError("checkpoint failed");
                break;
            }
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - began;
            checkpoints.push_back(spent.count() * 1e3);
        }
    }
    fixture.fetches = n;
    if (micros.empty())
        return;
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    state.counters["checkpoints"] = double(checkpoints.size());
    if (!checkpoints.empty())
        state.counters["checkpoint_max_ms"] = percentile(checkpoints, 1.0);
}
BENCHMARK(BM_WriteFetch)
    ->Arg(whole)
    ->Arg(twoDecimals)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// What record() costs the main thread: the samples into memory and the write posted. The
// worker is caught up with now and then, outside the timing, so the queue stays short.
void BM_Record(benchmark::State &state)
{
    QTemporaryDir dir;
    auto now = std::make_shared<QDateTime>(kOrigin);
    UsageHistory history(dir.filePath(QStringLiteral("usage.sqlite")), [now] { return *now; });
    history.waitForWorker();
    qint64 n = 0;
    for (auto _ : state) {
        UsageReport report;
        for (const StoredSample &sample : fetch(n, false))
            report.windows.append(
                {sample.window, sample.window, sample.sample.percent, sample.sample.resetsAt});
        report.fetchedAt = kOrigin.addSecs(n * kFetchEvery);
        *now = report.fetchedAt;
        history.record(report);
        if (++n % 256 == 0) {
            state.PauseTiming();
            history.waitForWorker();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_Record)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The file after a year of fetches every two minutes with four windows (1,051,200 samples),
// with its WAL emptied into it first.
void BM_YearOnDisk(benchmark::State &state)
{
    Fixture &fixture = history(365, int(state.range(0)));
    for (auto _ : state) {
        if (fixture.db->checkpoint()) {
            state.SkipWithError("checkpoint failed");
            return;
        }
    }
    const QString path = fixture.db->path();
    const qint64 bytes = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["bytes_per_sample"] = double(bytes) / double(fixture.fetches * 4);
}
BENCHMARK(BM_YearOnDisk)
    ->Arg(whole)
    ->Arg(twoDecimals)
    ->Arg(anyDouble)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The chart's query on the year's file: every sample of one weekly instance.
void BM_ChartQuery(benchmark::State &state)
{
    Fixture &fixture = history(365, int(state.range(0)));
    const qint64 midYear = kOrigin.toSecsSinceEpoch() + 180 * 86400;
    const QDateTime reset
        = QDateTime::fromSecsSinceEpoch(resetAfter(midYear, kWindows[1]), Qt::UTC);
    qsizetype found = 0;
    for (auto _ : state) {
        const auto read = fixture.db->samples(QStringLiteral("seven_day"), reset);
        if (read.failure) {
            state.SkipWithError("query failed");
            return;
        }
        found = read.value.size();
        benchmark::DoNotOptimize(read.value.constData());
    }
    state.counters["samples"] = double(found);
}
BENCHMARK(BM_ChartQuery)->Arg(whole)->Arg(twoDecimals)->Unit(benchmark::kMillisecond);

// What the worker reads at start: the last 8 days, from a file holding 35.
void BM_LoadRecent(benchmark::State &state)
{
    Fixture &fixture = history(35, whole);
    const QDateTime now = kOrigin.addSecs(fixture.fetches * kFetchEvery);
    qsizetype found = 0;
    for (auto _ : state) {
        const auto read = fixture.db->since(now.addSecs(-UsageHistory::recentSeconds));
        if (read.failure) {
            state.SkipWithError("read failed");
            return;
        }
        found = 0;
        for (const QList<UsageSample> &list : read.value)
            found += list.size();
    }
    state.counters["samples"] = double(found);
}
BENCHMARK(BM_LoadRecent)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The history's worker thread takes queued calls.
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
