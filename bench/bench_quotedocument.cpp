// Reading a quote document (parse into the tree, then the rows, the tray hint
// and the rate panel) beside a bare rapidjson event parse of the same text
// with a handler that does nothing: the floor any reader on rapidjson has.
#include "bench/quotedocumentfixture.h"
#include "quotes/quoterows.h"

#include <benchmark/benchmark.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <vector>

#include <algorithm>

namespace {
// Kept out of line so that an instruction count can name them.
[[gnu::noinline]] bool readOnce(Quotes::QuoteReader &reader, const QByteArray &json)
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

// rapidjson's fastest mode: in place, in a copy of the bytes (parsing in place
// overwrites them), as any in-situ reader must make.
[[gnu::noinline]] bool inSituParseOnce(const QByteArray &json, std::vector<char> &buffer)
{
    buffer.resize(size_t(json.size()) + 1);
    std::memcpy(buffer.data(), json.constData(), size_t(json.size()) + 1);
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::InsituStringStream stream(buffer.data());
    rapidjson::Reader reader;
    return !reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError();
}

void rapidjsonInSitu(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    std::vector<char> buffer;
    for (auto _ : state)
        benchmark::DoNotOptimize(inSituParseOnce(json, buffer));
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void readLayer(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    Quotes::QuoteReader reader; // as the window keeps one
    for (auto _ : state)
        benchmark::DoNotOptimize(readOnce(reader, json));
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void treeOnly(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    Quotes::JsonTree tree;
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

#define QUOTE_BENCHMARK(fn, name)                                                                                      \
    BENCHMARK(fn)                                                                                                      \
        ->Name(name)                                                                                                   \
        ->Arg(10)                                                                                                      \
        ->Arg(10000)                                                                                                   \
        ->Arg(100000)                                                                                                  \
        ->Unit(benchmark::kMicrosecond)                                                                                \
        ->ComputeStatistics("min", fastest)

QUOTE_BENCHMARK(rapidjsonNoOp, "rapidjson_reader_noop");
QUOTE_BENCHMARK(rapidjsonInSitu, "rapidjson_insitu_noop");
QUOTE_BENCHMARK(treeOnly, "tikvora_tree_only");
QUOTE_BENCHMARK(readLayer, "tikvora_read_quote_document");

BENCHMARK_MAIN();
