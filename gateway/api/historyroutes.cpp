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
} // namespace

void addHistoryRoutes(RouteTable &routes, const MarketHistory &history)
{
    routes.add("/history", SimpleRoute([&history](const auto &argument) -> Answer {
                   const std::variant<HistorySeries, QString> series
                       = history.series(QString::fromUtf8(argument("market")), QString::fromUtf8(argument("range")));
                   if (const QString *why = std::get_if<QString>(&series))
                       return {400, "application/json", "{\"error\":" + jsonText(*why) + "}", {}};
                   return seriesAnswer(std::get<HistorySeries>(series));
               }));
    const Answer ranges = rangesAnswer();
    routes.add("/history/ranges", SimpleRoute([ranges](const auto &) { return ranges; }));
}

} // namespace Gateway
