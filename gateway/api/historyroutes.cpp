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
    QByteArray time, open, high, low, close, rate, yuan;
    auto add = [&](const QByteArray &t, const QByteArray &o, const QByteArray &h, const QByteArray &l,
                   const QByteArray &c, const QByteArray &r, const QByteArray &y) {
        for (auto [column, value] :
             {std::pair {&time, &t}, {&open, &o}, {&high, &h}, {&low, &l}, {&close, &c}, {&rate, &r}, {&yuan, &y}})
            *column += (column->isEmpty() ? "" : ",") + *value;
    };
    const QByteArray null = "null";
    for (const HistorySeries::Row &row : series.rows) {
        if (!row.point) {
            add(QByteArray::number(row.timeMs), null, null, null, null, null, null);
            continue;
        }
        const Candle &p = *row.point;
        const std::optional<qint64> shown = yuanShown(p.close, p.rate);
        add(QByteArray::number(p.minuteMs), documentNumber(p.open), documentNumber(p.high), documentNumber(p.low),
            documentNumber(p.close), rateNumber(p.rate), shown ? QByteArray::number(*shown) : null);
    }
    Answer a;
    a.body = "{\"market\":" + jsonText(series.market) + ",\"range\":\"" + series.range.name
        + "\",\"step\":" + QByteArray::number(series.range.stepMs / SecondMs)
        + ",\"gap\":" + QByteArray::number(series.range.gapMs() / SecondMs) + ",\"time\":[" + time + "],\"open\":["
        + open + "],\"high\":[" + high + "],\"low\":[" + low + "],\"close\":[" + close + "],\"rate\":[" + rate
        + "],\"yuan\":[" + yuan + "]}";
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
