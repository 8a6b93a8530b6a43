#include "gateway/sources/liveviews.h"
#include "common/clock.h"
#include "proxies/proxies.h"
#include "gateway/market/documentwriter.h"
#include "gateway/market/marketbook.h"
#include "gateway/market/ratekeeper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Gateway {

QuoteSource::Document LiveViews::document(qint64 now) const
{
    QuoteSource::Document d;
    d.validUntilMs = book.nextChangeMs(now);
    if (!book.anyServable(now)) {
        d.unavailable = "no fresh quote";
        return d;
    }
    if (!book.fixed()) {
        d.unavailable = "waiting for the first round of quotes";
        return d;
    }
    if (!rate.rate()) {
        d.unavailable = "no USD/CNY rate yet";
        return d;
    }
    const QByteArray usdcny = rateNumber(*rate.rate());
    const QDateTime wallNow = Common::Clock::wallUtc();
    const QDateTime clockNow = book.exchangeNow(now).value_or(wallNow);
    QByteArrayList markets;
    const std::vector<MarketBook::Entry> &entries = book.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const MarketBook::Entry &e = entries[i];
        if (e.membership != MarketBook::Membership::InSet)
            continue;
        QByteArray high, low, vol;
        if (const std::optional<MarketQuote> q = book.dollarQuote(i, now)) {
            high = documentNumber(q->high);
            low = documentNumber(q->low);
            vol = documentNumber(q->volume);
        } else {
            // Keeps its place and its last fresh price; says so where the user looks.
            high = low = vol = jsonText(staleNote(wallNow.addMSecs(e.servedAsOfMs - now)));
        }
        // When its figures are from, on the exchanges' clock where known.
        const qint64 timeMs = clockNow.addMSecs(e.servedAsOfMs - now).toMSecsSinceEpoch();
        // Its book while fresh and believed, for clients that read it.
        std::optional<DocumentBook> bookShown;
        if (const std::optional<BestPrices> b = book.dollarBook(i, now))
            bookShown = DocumentBook {documentNumber(b->bid), documentNumber(b->ask)};
        markets.append(
            documentMarket(e.name, true, usdcny, documentNumber(e.served->last), high, low, vol, timeMs, bookShown));
    }
    d.body = quoteDocument(markets);
    return d;
}

QByteArray LiveViews::board(qint64 now) const
{
    const QDateTime clockNow = book.exchangeNow(now).value_or(Common::Clock::wallUtc());
    QJsonArray markets;
    for (const FollowedPair &f : followed) {
        const MarketBook::Entry &e = book.entries()[f.entry];
        if (e.pair != Pair::Market || e.membership == MarketBook::Membership::Excluded)
            continue;
        const std::optional<MarketQuote> fresh = book.dollarQuote(f.entry, now);
        // Before the set is fixed, those with a fresh quote; after, the set, stale or not.
        if (e.membership != MarketBook::Membership::InSet && !fresh)
            continue;
        const std::optional<MarketQuote> shown = fresh ? fresh : e.served;
        if (!shown)
            continue;
        const qint64 asOfMs = fresh ? e.asOfMs : e.servedAsOfMs;
        // Its figures as the document gives them, and its yuan as the program shows it.
        QJsonObject m {{"name", e.name},
                       {"last", documentFigure(shown->last)},
                       {"yuan", rate.rate() ? yuanShownJson(shown->last, *rate.rate()) : QJsonValue()},
                       {"time", clockNow.addMSecs(asOfMs - now).toMSecsSinceEpoch()},
                       {"fresh", bool(fresh)},
                       {"path", f.feed->path(f.pair)}};
        if (const std::optional<QJsonObject> b = bookJson(f.entry, now))
            m.insert("book", *b);
        if (fresh) {
            m.insert("high", documentFigure(fresh->high));
            m.insert("low", documentFigure(fresh->low));
            m.insert("vol", documentFigure(fresh->volume));
        } else {
            m.insert("stale", staleNote(Common::Clock::wallUtc().addMSecs(asOfMs - now)));
        }
        markets.append(m);
    }
    QJsonObject root {{"now", clockNow.toMSecsSinceEpoch()}, {"markets", markets}};
    root.insert("rate", rate.rate() ? QJsonValue(*rate.rate()) : QJsonValue());
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> LiveViews::bookJson(size_t entry, qint64 now) const
{
    const std::optional<BestPrices> b = book.dollarBook(entry, now);
    if (!b)
        return std::nullopt;
    const std::optional<double> usdcny = rate.rate();
    return QJsonObject {{"bid", documentFigure(b->bid)},
                        {"ask", documentFigure(b->ask)},
                        {"bidYuan", usdcny ? yuanShownJson(b->bid, *usdcny) : QJsonValue()},
                        {"askYuan", usdcny ? yuanShownJson(b->ask, *usdcny) : QJsonValue()},
                        {"time",
                         book.exchangeNow(now)
                             .value_or(Common::Clock::wallUtc())
                             .addMSecs(book.entries()[entry].bookAsOfMs - now)
                             .toMSecsSinceEpoch()}};
}

ServedMarkets LiveViews::served(qint64 now) const
{
    ServedMarkets served;
    std::vector<ServedFrom> from;
    refreshServed(now, served, from);
    return served;
}

void LiveViews::refreshServed(qint64 now, ServedMarkets &served, std::vector<ServedFrom> &from) const
{
    served.timeMs = book.exchangeNow(now).value_or(Common::Clock::wallUtc()).toMSecsSinceEpoch();
    served.rate = rate.rate();
    const std::vector<MarketBook::Entry> &entries = book.entries();
    // The set changes seldom (once, when it is fixed): the markets are named
    // anew only then, and each tick writes their figures in place.
    size_t inSet = 0;
    bool sameSet = true;
    for (const MarketBook::Entry &e : entries) {
        if (e.membership != MarketBook::Membership::InSet)
            continue;
        sameSet = sameSet && inSet < served.markets.size() && served.markets[inSet].name == e.name;
        ++inSet;
    }
    if (!sameSet || inSet != served.markets.size() || from.size() != inSet) {
        served.markets.clear();
        for (const MarketBook::Entry &e : entries)
            if (e.membership == MarketBook::Membership::InSet)
                served.markets.push_back({e.name, {}, {}, {}, {}, {}, {}});
        from.assign(inSet, ServedFrom {}); // nothing from nothing: what a new market holds
    }
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].membership != MarketBook::Membership::InSet)
            continue;
        const std::optional<MarketQuote> q = book.dollarQuote(i, now);
        const std::optional<BestPrices> b = book.dollarBook(i, now);
        const ServedFrom source {q ? std::optional<double>(q->last) : std::nullopt,
                                 b ? std::optional<double>(b->bid) : std::nullopt,
                                 b ? std::optional<double>(b->ask) : std::nullopt, rate.rate()};
        ServedMarket &m = served.markets[at];
        if (from[at++] == source)
            continue;
        from[at - 1] = source;
        m.dollars.reset();
        m.yuan.reset();
        m.bid.reset();
        m.ask.reset();
        m.bidYuan.reset();
        m.askYuan.reset();
        if (q) {
            m.dollars = documentFigure(q->last);
            if (rate.rate())
                m.yuan = yuanShown(q->last, *rate.rate());
        }
        if (b) {
            m.bid = documentFigure(b->bid);
            m.ask = documentFigure(b->ask);
            if (rate.rate()) {
                m.bidYuan = bookYuan(m.bid, *rate.rate());
                m.askYuan = bookYuan(m.ask, *rate.rate());
            }
        }
    }
}

namespace {
QString routeFor(const Proxies::ProxyRoutes *routes, const QUrl &url)
{
    return routes ? routes->routeFor(url) : QStringLiteral("direct");
}

QString stateOf(const MarketBook &book, const FollowedPair &f, qint64 now)
{
    const MarketBook::Entry &e = book.entries()[f.entry];
    if (e.membership == MarketBook::Membership::Excluded)
        return QStringLiteral("excluded");
    if (e.pair == Pair::UsdtUsd ? book.isFresh(f.entry, now) : bool(book.dollarQuote(f.entry, now)))
        return QStringLiteral("fresh");
    if (f.poller->failures() > 0)
        return QStringLiteral("failing");
    return e.quote ? QStringLiteral("stale") : QStringLiteral("waiting");
}
} // namespace

QJsonObject LiveViews::status(qint64 now) const
{
    const QDateTime wallNow = Common::Clock::wallUtc();
    QJsonArray exchanges, references;
    for (const FollowedPair &f : followed) {
        const MarketBook::Entry &e = book.entries()[f.entry];
        const RestPoller &p = *f.poller;
        QJsonObject o;
        o.insert("name", e.name);
        o.insert("state", stateOf(book, f, now));
        o.insert("quoteCurrency", currencyCode(e.currency));
        o.insert("ageSeconds", e.quote ? QJsonValue((now - e.asOfMs) / 1000) : QJsonValue());
        o.insert("exchangeTime", e.quote && e.quote->exchangeTime ? isoOrNull(*e.quote->exchangeTime) : QJsonValue());
        // How far the local clock is behind the exchange's (negative: ahead).
        o.insert("clockOffsetSeconds",
                 e.clockOffsetMs ? QJsonValue(qRound64(double(*e.clockOffsetMs) / 1000)) : QJsonValue());
        o.insert("lastSuccess", isoOrNull(p.lastSuccess()));
        o.insert("failures", p.failures());
        o.insert("lastError", p.lastError());
        o.insert("nextPoll", isoOrNull(p.nextPoll()));
        if (e.quote)
            o.insert("last", e.quote->last);
        if (e.pair == Pair::Market) {
            // Its best bid and ask, with their own age; and why the latest were not believed.
            QJsonObject b = bookJson(f.entry, now).value_or(QJsonObject());
            b.insert("ageSeconds", e.book ? QJsonValue((now - e.bookAsOfMs) / 1000) : QJsonValue());
            if (!e.bookRefused.isEmpty())
                b.insert("refused", e.bookRefused);
            o.insert("book", b);
        }
        // Where its figures come from now, the way there (direct, or through which proxy), and how its stream fares.
        o.insert("path", f.feed->path(f.pair));
        o.insert("proxy", routeFor(proxyRoutes, p.baseUrl()));
        if (const StreamFeed *stream = f.feed->stream(); stream && f.feed->exchange().streamCarries(f.pair)) {
            o.insert("stream",
                     QJsonObject {{"state", stream->state()},
                                  {"messagesPerMinute", stream->messagesInTheLastMinute()},
                                  {"reconnects", stream->reconnects()},
                                  {"reconnectsAsked", stream->reconnectsAsked()},
                                  {"lastError", stream->lastError()},
                                  {"nextAttempt", isoOrNull(stream->nextAttempt())},
                                  {"proxy", routeFor(proxyRoutes, stream->url())}});
        }
        if (e.membership == MarketBook::Membership::Excluded) {
            o.insert("excludedBecause", e.excludedWhy);
            // It answers now, but the set is fixed: a restart of the service brings it in.
            o.insert("answeringSince", isoOrNull(p.answeringSince()));
        }
        (f.pair == Pair::UsdtUsd ? references : exchanges).append(o);
    }
    QJsonObject root;
    root.insert("mode", "live");
    root.insert("marketSetFixed", book.fixed());
    root.insert("exchanges", exchanges);
    if (!references.isEmpty()) {
        const std::optional<double> usdt = book.usdtUsd(now);
        root.insert("usdtusd",
                    QJsonObject {{"rate", usdt ? QJsonValue(*usdt) : QJsonValue()}, {"sources", references}});
    }
    // The rate's age by the exchanges' clock where one is known: ours may be off.
    root.insert("usdcny", rate.status(book.exchangeNow(now).value_or(wallNow)));
    // A proxy that fails, named as such, until it answers again.
    if (const Proxies::ProxyRoutes *routes = proxyRoutes) {
        QJsonObject troubles;
        const QMap<QString, QString> current = routes->troubles();
        for (auto it = current.begin(); it != current.end(); ++it)
            troubles.insert(it.key(), it.value());
        root.insert("proxyTroubles", troubles);
    }
    return root;
}

} // namespace Gateway
