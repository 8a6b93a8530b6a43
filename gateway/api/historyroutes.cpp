#include "gateway/api/historyroutes.h"
#include "gateway/front/routetable.h"
#include "gateway/history/markethistory.h"
#include "gateway/market/documentwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Gateway {

namespace {
constexpr qint64 SecondMs = 1000;

Answer seriesAnswer(const HistorySeries &series)
{
    // Written by hand: a month of points, each figure as the document writes it.
    // The columns in the order they are written; a gap is null in each.
    enum Column {
        Time,
        Open,
        High,
        Low,
        Close,
        Rate,
        Yuan,
        Bid,
        Ask,
        BidYuan,
        AskYuan,
        Columns
    };
    static const char *const names[Columns]
        = {"time", "open", "high", "low", "close", "rate", "yuan", "bid", "ask", "bidYuan", "askYuan"};
    QByteArray columns[Columns];
    const QByteArray null = "null";
    auto yuanOf = [&null](std::optional<double> dollars, double rate) {
        const std::optional<qint64> shown = dollars ? yuanShown(*dollars, rate) : std::nullopt;
        return shown ? QByteArray::number(*shown) : null;
    };
    for (const HistorySeries::Row &row : series.rows) {
        QByteArray values[Columns];
        values[Time] = QByteArray::number(row.timeMs);
        if (const std::optional<Candle> &p = row.point) {
            values[Open] = documentNumber(p->open);
            values[High] = documentNumber(p->high);
            values[Low] = documentNumber(p->low);
            values[Close] = documentNumber(p->close);
            values[Rate] = rateNumber(p->rate);
            values[Yuan] = yuanOf(p->close, p->rate);
            values[Bid] = p->bid ? documentNumber(*p->bid) : null;
            values[Ask] = p->ask ? documentNumber(*p->ask) : null;
            values[BidYuan] = yuanOf(p->bid, p->rate);
            values[AskYuan] = yuanOf(p->ask, p->rate);
        }
        for (int c = 0; c < Columns; ++c)
            columns[c] += (columns[c].isEmpty() ? "" : ",") + (values[c].isEmpty() ? null : values[c]);
    }
    Answer a;
    a.body = "{\"market\":" + jsonText(series.market) + ",\"range\":\"" + series.range.name
        + "\",\"step\":" + QByteArray::number(series.range.stepMs / SecondMs)
        + ",\"gap\":" + QByteArray::number(series.range.gapMs() / SecondMs);
    for (int c = 0; c < Columns; ++c)
        a.body += ",\"" + QByteArray(names[c]) + "\":[" + columns[c] + "]";
    a.body += "}";
    return a;
}

Answer rangesAnswer()
{
    QJsonArray ranges;
    for (const HistoryRange &r : historyRanges())
        ranges.append(QJsonObject {{"name", r.name},
                                   {"span", r.spanMs / SecondMs},
                                   {"step", r.stepMs / SecondMs},
                                   {"gap", r.gapMs() / SecondMs}});
    Answer a;
    a.body = QJsonDocument(QJsonObject {{"ranges", ranges}}).toJson(QJsonDocument::Compact);
    return a;
}

Answer historyAnswer(const MarketHistory &history, const QString &market, const QString &range)
{
    const std::variant<HistorySeries, QString> series = history.series(market, range);
    if (const QString *why = std::get_if<QString>(&series))
        return {400, "application/json", "{\"error\":" + jsonText(*why) + "}", {}};
    return seriesAnswer(std::get<HistorySeries>(series));
}
} // namespace

HistoryApi::HistoryApi(const MarketHistory &history) : m_history(history)
{
    m_pool.setMaxThreadCount(Readers);
}

HistoryApi::~HistoryApi()
{
    m_pool.waitForDone();
}

void HistoryApi::addRoutes(RouteTable &routes)
{
    routes.add("/history", [this](const Request &request, bool) -> Reply {
        if (m_asked.fetch_add(1) >= MostAsked) {
            m_asked.fetch_sub(1);
            Answer busy = errorAnswer(429, "too many history reads under way: ask again in a moment");
            busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
            return busy;
        }
        auto later = std::make_shared<LaterAnswer>();
        m_pool.start([this, later, market = QString::fromUtf8(request.argument("market")),
                      range = QString::fromUtf8(request.argument("range"))] {
            Answer answer = historyAnswer(m_history, market, range);
            m_asked.fetch_sub(1);
            later->give(std::move(answer));
        });
        return Reply::answeredLater(later);
    });
    // Made once, from no store: answered at once.
    const Answer ranges = rangesAnswer();
    routes.add("/history/ranges", SimpleRoute([ranges](const auto &) { return ranges; }));
}

} // namespace Gateway
