#pragma once
// The live service with all its exchanges on one loopback stand-in, on a
// clock of the test's: the source polled by the test, the service around it
// listening on a port of its own when asked.
#include "gateway/service/partsettings.h"
#include "gateway/service/service.h"
#include "gateway/sources/livesource.h"
#include "support/loopbackserver.h"
#include "support/standinexchanges.h"
#include "support/testclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A GET of `url`, waited for.
inline QByteArray getUrl(const QUrl &url, int *status = nullptr)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(5000);
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

struct LiveService {
    TestClock clock;
    LoopbackServer exchange;
    Gateway::Options options;
    std::unique_ptr<Gateway::Service> service;
    Gateway::LiveSource *source = nullptr;
    QTemporaryDir state; // where the source keeps its last good rate

    explicit LiveService(const QStringList &names = {})
    {
        options.exchanges = names;
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.stateDir = state.path();
        options.rulesFile = state.filePath("rules.toml");
        options.notifications = false;
        options.port = 0;
        for (const ExchangeFixture &e : exchanges())
            options.baseUrls.insert(e.name.toLower(), exchange.url(QString()).toString());
        exchange.answer(404, "<html><body>no such page</body></html>", "text/html");
    }
    Gateway::LiveSource &make()
    {
        auto live = std::make_unique<Gateway::LiveSource>(Gateway::liveSourceSettings(options));
        source = live.get();
        service = std::make_unique<Gateway::Service>(std::move(live), options);
        return *source;
    }
    // `headers`: further header lines for the answers, such as a Date.
    void serveRecorded(const ExchangeFixture &e, const QByteArray &headers = {})
    {
        exchange.answerPath(e.paths[0], httpReply(200, recorded(e.file).body, "application/json", headers));
        if (e.paths.size() > 1)
            exchange.answerPath(e.paths[1], httpReply(200, CoinbaseStats, "application/json", headers));
    }
    // Polls one feed and waits for its answer or failure.
    void poll(const QString &name)
    {
        QSignalSpy updated(source, &Gateway::QuoteSource::changed);
        source->poller(name)->pollNow();
        QVERIFY(updated.wait(5000));
    }
    // Kraken as recorded and Bitfinex at 73350 dollars, both asked once: the
    // market set is fixed with the two.
    void startWithKrakenAndBitfinex()
    {
        serveRecorded(exchanges()[1]);
        exchange.answerPath("/v2/ticker/tBTCUSD", httpReply(200, bitfinexAt(73350)));
        make();
        poll("Kraken");
        poll("Bitfinex");
    }
    // Kraken prices USDT itself: the reference for the USDT markets.
    void serveUsdtUsd(const QByteArray &price)
    {
        exchange.answerPath("/0/public/Ticker?pair=USDTUSD",
                            httpReply(200,
                                      "{\"error\":[],\"result\":{\"USDTZUSD\":{\"c\":[\"" + price
                                          + "\",\"1\"],\"h\":[\"1\",\"1.001\"],\"l\":[\"1\",\"0.999\"],"
                                            "\"v\":[\"1\",\"1000\"]}}}"));
    }
    const Gateway::MarketBook::Entry &market(const QString &name) const
    {
        return source->book().entries()[*source->book().find(name)];
    }
    const Gateway::RestPoller &poller(const QString &name) const { return *source->poller(name); }
    QByteArray document() const { return source->document().body; }
    QJsonObject status() const { return source->status(); }
    QJsonObject exchangeStatus(const QString &name) const
    {
        for (const QJsonValue &v : status().value("exchanges").toArray())
            if (v.toObject().value("name").toString() == name)
                return v.toObject();
        return {};
    }
};

// The service listening, and a client of it.
struct Served {
    quint16 port;
    explicit Served(Gateway::Service &service) : port(service.listen()) { }
    QByteArray get(const QString &path, int *status = nullptr) const
    {
        return getUrl(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)), status);
    }
};
