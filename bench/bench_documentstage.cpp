// The whole document stage through the real window: the answer's bytes as the
// download hands them over, to the table, the market lists, the tray hint and
// the rate panel written and the window repainted; beside rapidjson's fastest
// parse (in place) of the same bytes in the same run. Run it offscreen, or
// under Xvfb with the accessibility bridge on (scripts/bench-window.sh).
#include "app/warningform.h"
#include "app/bitform.h"
#include "app/messagebox.h"
#include "bench/quotedocumentfixture.h"
#include "quotes/quotefetcher.h"

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace App;

namespace {
struct Window {
    std::unique_ptr<TForm1> form1 = std::make_unique<TForm1>();
    std::unique_ptr<TForm2> form2 = std::make_unique<TForm2>();
    Window()
    {
        form1->setAlertWindow(form2.get());
        form1->Timer1->stop();
        form1->show();
        QCoreApplication::processEvents();
    }
    // One refresh from the moment the download has ended.
    void refresh(const QByteArray &body)
    {
        emit form1->fetcher()->finished(body);
        QCoreApplication::processEvents(); // the repaint the stage caused
    }
};

void checkShown(benchmark::State &state, const Window &w)
{
    if (w.form1->cell(0, 1).isEmpty())
        state.SkipWithError("the document was not shown");
}

void windowSteady(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    Window w;
    w.refresh(json); // the first refresh fills the lists; later ones are the steady state
    for (auto _ : state)
        w.refresh(json);
    checkShown(state, w);
}

void windowFirstRefresh(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        state.ResumeTiming();
        w->refresh(json);
        state.PauseTiming();
        checkShown(state, *w);
        w.reset();
        state.ResumeTiming();
    }
}

void rapidjsonInSitu(benchmark::State &state)
{
    const QByteArray json = quoteDocument(int(state.range(0)));
    std::vector<char> buffer;
    for (auto _ : state) {
        buffer.resize(size_t(json.size()) + 1);
        std::memcpy(buffer.data(), json.constData(), size_t(json.size()) + 1);
        rapidjson::BaseReaderHandler<> handler;
        rapidjson::InsituStringStream stream(buffer.data());
        rapidjson::Reader reader;
        benchmark::DoNotOptimize(reader.Parse<rapidjson::kParseInsituFlag>(stream, handler).IsError());
    }
}

double fastest(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}
double slowest(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}
} // namespace

// Milliseconds, with the fastest and slowest repetition beside the mean.
void inMilliseconds(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest);
}

BENCHMARK(rapidjsonInSitu)->Name("rapidjson_insitu_noop")->Arg(10)->Arg(10000)->Arg(100000)->Apply(inMilliseconds);
BENCHMARK(windowSteady)->Name("window_document_stage")->Arg(10)->Arg(10000)->Arg(100000)->Apply(inMilliseconds);
BENCHMARK(windowFirstRefresh)
    ->Name("window_first_refresh")
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Apply(inMilliseconds);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MessageBox::setTestMode(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
