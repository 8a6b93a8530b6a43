// Reading a quote document (parse into the tree, then the rows, the tray hint
// and the rate panel) beside a bare rapidjson event parse of the same text
// with a handler that does nothing: the floor any reader on rapidjson has.
#include "quotes/quoterows.h"

#include <benchmark/benchmark.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>

namespace {
QByteArray quoteDocument(int markets)
{
    QByteArray json = "{\"btc\":{";
    for (int i = 0; i < markets; ++i) {
        if (i)
            json += ',';
        const bool dollar = i % 4 != 3;
        json += "\"Market" + QByteArray::number(i) + "\":{\"type\":\"" + (dollar ? "us" : "cn")
                + "\",\"usdcny\":6.1932,\"now\":{\"last\":" + QByteArray::number(43000.25 + i, 'f', 2)
                + ",\"high\":\"" + QByteArray::number(44000 + i) + ".50\",\"low\":" + QByteArray::number(42000 + i)
                + ",\"vol\":12345.67891234,\"buy\":43000.1,\"sell\":43000.3}}";
    }
    json += "}}";
    return json;
}

// Kept out of line so that an instruction count can name them.
[[gnu::noinline]] bool readOnce(QuoteReader &reader, const QByteArray &json)
{
    return reader.read(json) != nullptr;
}

[[gnu::noinline]] bool noOpParseOnce(const QByteArray &json)
{
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::MemoryStream stream(json.constData(), size_t(json.size()));
    rapidjson::Reader reader;
    return !reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler).IsError();
}

void readLayer(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    QuoteReader reader; // as the window keeps one
    for (auto _ : state)
        benchmark::DoNotOptimize(readOnce(reader, json));
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void treeOnly(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    JsonTree tree;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tree.parse(json));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void rapidjsonNoOp(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(noOpParseOnce(json));
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}
} // namespace

// This machine shares its cores: the fastest repetition is the steadiest figure.
double fastest(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

#define QUOTE_BENCHMARK(fn, name) \
    BENCHMARK(fn)->Name(name)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest)

QUOTE_BENCHMARK(rapidjsonNoOp, "rapidjson_reader_noop");
QUOTE_BENCHMARK(treeOnly, "tikvora_tree_only");
QUOTE_BENCHMARK(readLayer, "tikvora_read_quote_document");

BENCHMARK_MAIN();
