// Alerts on the phones the users have: each kind of receiver gets its
// message in its service's own form, signed where it signs, from a stand-in
// that checks what that service checks and answers as it does; what the
// push records and says of each answer; a service's bound a minute kept
// with nothing lost; and nothing secret ever said.
#include "push/alertpush.h"
#include "common/secretforms.h"
#include "support/standinreceivers.h"
#include "support/testclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using Push::ReceiverKind;

namespace {
Push::PushMessage onset(const QString &rule = QStringLiteral("Kraken 高于 Coinbase"))
{
    Push::PushMessage m;
    m.event = Push::AlertEvent::Onset;
    m.rule = rule;
    m.title = QStringLiteral("Tikvora — %1").arg(rule);
    m.text = QStringLiteral("Kraken 比 Coinbase 高 612 元（Kraken ¥528,112，Coinbase ¥527,500）");
    m.page = QUrl(QStringLiteral("http://127.0.0.1:8787/"));
    m.time = QDateTime(QDate(2026, 12, 16), QTime(8, 30, 5, 250), Qt::UTC);
    m.markets = {{QStringLiteral("Kraken"), 73460.5, 528112}, {QStringLiteral("Coinbase"), std::nullopt, 527500}};
    return m;
}

// A push with short waits, its failures said into `said`.
struct Pushing {
    std::unique_ptr<Push::AlertPush> push;
    QStringList said;
    explicit Pushing(const Push::Receiver &receiver, Push::AlertPush::Limits limits = {})
    {
        limits.firstRetry = std::chrono::milliseconds(50);
        push = std::make_unique<Push::AlertPush>(receiver, limits);
        push->warn = [this](const QString &text) { said << text; };
    }
    bool settled(int messages = 1) const { return push->delivered() + push->failed() >= messages; }
};

const QString Secret = QStringLiteral("SECb1a5e0f1a9c3d7e2f4a6b8c0d2e4f6a8b0c2d4e6f8a0b2c4d6e8f0a2b4c6d8e0");
} // namespace

class TestReceivers : public QObject {
    Q_OBJECT
private slots:
    // `breakage`: what is wrong in the receiver as written, or with the service.
    void eachServiceAnswersInItsOwnWords_data()
    {
        QTest::addColumn<Push::ReceiverKind>("kind");
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("reason"); // the last result's, as said
        QTest::addColumn<int>("requests");
        auto row = [](const char *name, ReceiverKind kind, const char *breakage, bool delivered, const char *reason,
                      int requests) {
            QTest::newRow(name) << kind << QString(breakage) << delivered << QString::fromUtf8(reason) << requests;
        };
        row("ntfy", ReceiverKind::Ntfy, "", true, "", 1);
        row("ntfy, the topic reserved", ReceiverKind::Ntfy, "token", false, "HTTP 403", 1);
        row("webhook", ReceiverKind::Webhook, "", true, "", 1);
        row("webhook, a server error, tried three times", ReceiverKind::Webhook, "502", false, "HTTP 502", 3);
        row("dingtalk, signed", ReceiverKind::DingTalk, "", true, "", 1);
        row("dingtalk, the wrong secret", ReceiverKind::DingTalk, "secret", false,
            "errcode 310000: sign not match, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]", 1);
        row("dingtalk, unsigned where it signs", ReceiverKind::DingTalk, "no secret", false,
            "errcode 310000: invalid timestamp", 1);
        row("dingtalk, without the robot's keyword", ReceiverKind::DingTalk, "keyword", false,
            "errcode 310000: keywords not in content", 1);
        row("dingtalk, a token taken away", ReceiverKind::DingTalk, "token", false,
            "errcode 300001: token is not exist", 1);
        row("dingtalk, this machine's clock two hours slow", ReceiverKind::DingTalk, "clock", true, "", 2);
        row("feishu, signed", ReceiverKind::Feishu, "", true, "", 1);
        row("feishu, the wrong secret", ReceiverKind::Feishu, "secret", false,
            "code 19021: sign match fail or timestamp is not within one hour from current time", 1);
        row("feishu, without the robot's keyword", ReceiverKind::Feishu, "keyword", false,
            "code 19024: Key Words Not Found", 1);
        row("feishu, this machine's clock two hours slow", ReceiverKind::Feishu, "clock", true, "", 2);
        row("wecom", ReceiverKind::WeCom, "", true, "", 1);
        row("wecom, a key taken away", ReceiverKind::WeCom, "token", false, "errcode 93000: invalid webhook url", 1);
        row("bark", ReceiverKind::Bark, "", true, "", 1);
        row("bark, a device key unknown", ReceiverKind::Bark, "token", false,
            "400: failed to get device token: failed to get [", 1);
        row("telegram", ReceiverKind::Telegram, "", true, "", 1);
        row("telegram, a chat the bot is not in", ReceiverKind::Telegram, "chat", false, "Bad Request: chat not found",
            1);
        row("telegram, a token revoked", ReceiverKind::Telegram, "token", false, "Unauthorized", 1);
        row("telegram, retry_after waited out", ReceiverKind::Telegram, "too many", true, "", 2);
        row("gotify", ReceiverKind::Gotify, "", true, "", 1);
        row("gotify, an application token deleted", ReceiverKind::Gotify, "token", false,
            "Unauthorized: you need to provide a valid access token or user credentials to access this api", 1);
    }
    void eachServiceAnswersInItsOwnWords()
    {
        QFETCH(Push::ReceiverKind, kind);
        QFETCH(QString, breakage);
        QFETCH(bool, delivered);
        QFETCH(QString, reason);
        QFETCH(int, requests);
        StandInReceiver service {kind};
        const bool signs = service.kind == ReceiverKind::DingTalk || service.kind == ReceiverKind::Feishu;
        if (signs)
            service.secret = Secret;
        Push::Receiver receiver = service.receiver();
        std::optional<TestClock> clock;
        if (breakage == QLatin1String("secret"))
            receiver.secret = QStringLiteral("SECwrongwrongwrong");
        else if (breakage == QLatin1String("no secret"))
            receiver.secret.clear();
        else if (breakage == QLatin1String("keyword"))
            service.keyword = QStringLiteral("【交易】");
        else if (breakage == QLatin1String("token"))
            service.token = QStringLiteral("an0ther70kenAltogether");
        else if (breakage == QLatin1String("chat"))
            receiver.chat = QStringLiteral("42");
        else if (breakage == QLatin1String("too many"))
            service.forced = {StandInReceiver::Forced::TooMany};
        else if (breakage == QLatin1String("502"))
            service.forced = {3, StandInReceiver::Forced::ServerError};
        else if (breakage == QLatin1String("clock"))
            clock.emplace(QDateTime::currentDateTimeUtc().addSecs(-2 * 3600));

        Pushing pushing(receiver);
        pushing.push->send(onset());
        QTRY_VERIFY_WITH_TIMEOUT(pushing.settled(), 10000);
        QCOMPARE(service.requests(), requests);
        const std::optional<Push::AlertPush::Result> &last = pushing.push->lastResult();
        QVERIFY(last);
        QCOMPARE(last->ok, delivered);
        QVERIFY2(reason.isEmpty() ? last->reason.isEmpty() : last->reason.startsWith(reason),
                 qPrintable(last->reason + u'\n' + pushing.said.join(u'\n')));
        if (delivered) {
            QCOMPARE(int(service.taken().size()), 1);
            // Chinese intact, the title with it where the service shows one text.
            QVERIFY2(service.taken()[0].text.contains(onset().text), qPrintable(service.taken()[0].text));
        } else {
            QCOMPARE(pushing.said.size(), 1);
            QVERIFY2(pushing.said[0].contains(last->reason), qPrintable(pushing.said.join('\n')));
        }
        if (breakage == QLatin1String("too many"))
            QCOMPARE(service.early(), 0); // Telegram's retry_after waited out
        // Nothing that reaches the phone is ever said: no token, no topic, no secret.
        for (const QString &said : pushing.said + QStringList {last->reason})
            for (const QString &secret : receiver.secrets() + service.receiver().secrets())
                QVERIFY2(!said.contains(secret), qPrintable(said));
    }

    // A receiver with a user and password in its address, whose service
    // echoes the whole request in its refusal (the Authorization header, the
    // URL, the body with a signature): what the push records and says has
    // the service's words, and nothing of the credentials, the token, the
    // secret or the signature in any form.
    void noCredentialIsSaidWhateverTheServiceEchoes_data()
    {
        QTest::addColumn<Push::ReceiverKind>("kind");
        QTest::addColumn<bool>("wordsKept"); // its refusal's words are said (the others say their HTTP status)
        for (const QString &name : Push::receiverKindNames()) {
            const ReceiverKind kind = *Push::kindNamed(name);
            QTest::newRow(qPrintable(name))
                << kind << (kind != ReceiverKind::Ntfy && kind != ReceiverKind::Webhook);
        }
    }
    void noCredentialIsSaidWhateverTheServiceEchoes()
    {
        QFETCH(Push::ReceiverKind, kind);
        QFETCH(bool, wordsKept);
        StandInReceiver service {kind};
        service.echoes = true;
        if (service.kind == ReceiverKind::DingTalk || service.kind == ReceiverKind::Feishu)
            service.secret = Secret;
        if (service.kind == ReceiverKind::Telegram)
            service.token = QStringLiteral("123456:AAbotT0kenS3cret");
        const Push::Receiver receiver = EchoedCredentials::on(service.receiver());
        Pushing pushing(receiver);
        pushing.push->send(onset());
        QTRY_VERIFY_WITH_TIMEOUT(pushing.settled(), 10000);
        const std::optional<Push::AlertPush::Result> &last = pushing.push->lastResult();
        QVERIFY(last && !last->ok);
        QCOMPARE(pushing.said.size(), 1);
        const QString said = pushing.said[0] + u'\n' + last->reason;
        if (wordsKept) // the echo itself is said: the request's line and the service's own words
            QVERIFY2(last->reason.contains(QLatin1String("POST /"))
                         && last->reason.contains(QLatin1String("Content-Type")),
                     qPrintable(last->reason));
        QStringList secrets = EchoedCredentials::forms() << service.token << QString(service.token).replace(":", "%3A");
        if (!service.secret.isEmpty())
            secrets << service.secret;
        const LoopbackServer::Request request = service.requestsSeen().value(0);
        const QByteArray target = request.line.split(' ').value(1);
        if (service.kind == ReceiverKind::DingTalk) { // its signature in the query, percent-encoded and not
            const QByteArray sign = target.mid(target.indexOf("&sign=") + 6);
            secrets << QString::fromLatin1(sign) << QString::fromLatin1(QByteArray::fromPercentEncoding(sign));
        }
        if (service.kind == ReceiverKind::Feishu) // in the body
            secrets << QJsonDocument::fromJson(request.body).object().value("sign").toString();
        QVERIFY(!request.line.isEmpty());
        for (const QString &secret : secrets)
            QVERIFY2(!said.contains(secret), qPrintable(secret + u'\n' + said));
    }

    // The scrubber, over each form a secret may come back in: each taken
    // out, and only the secrets: the service's own words, however long, kept.
    void eachFormOfASecretIsScrubbed_data()
    {
        QTest::addColumn<Push::ReceiverKind>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scrubbed");
        const QString basic
            = QStringLiteral("http://tikvora%40home:S%C3%A9same~%3E%3Fouvre@gotify.example/message?token=AZx9-T0ken");
        auto row = [](const char *name, ReceiverKind kind, const QString &url, const char *secret, const char *text,
                      const char *scrubbed) {
            QTest::newRow(name) << kind << url << QString::fromUtf8(secret) << QString::fromUtf8(text)
                                << QString::fromUtf8(scrubbed);
        };
        row("a Basic header", ReceiverKind::Gotify, basic, "",
            "Authorization: Basic dGlrdm9yYUBob21lOlPDqXNhbWV+Pj9vdXZyZQ==\n", "Authorization: Basic …\n");
        row("its base64url", ReceiverKind::Gotify, basic, "",
            "seen dGlrdm9yYUBob21lOlPDqXNhbWV-Pj9vdXZyZQ==", "seen …");
        row("without padding", ReceiverKind::Gotify, basic, "", "[dGlrdm9yYUBob21lOlPDqXNhbWV+Pj9vdXZyZQ]", "[…]");
        row("base64url without padding", ReceiverKind::Gotify, basic, "",
            "auth=dGlrdm9yYUBob21lOlPDqXNhbWV-Pj9vdXZyZQ;", "auth=…;");
        row("JSON-escaped", ReceiverKind::Feishu,
            "https://open.feishu.cn/open-apis/bot/v2/hook/1f2e3d4c-aaaa-bbbb-cccc-0123456789ab", "SEC/ab+cd/ef",
            "{\"secret\":\"SEC\\/ab+cd\\/ef\"}", "{\"secret\":\"…\"}");
        row("the user and the password", ReceiverKind::Gotify, basic, "", "user tikvora@home, password Sésame~>?ouvre",
            "user …, password …");
        row("percent-encoded", ReceiverKind::Gotify, basic, "", "http://tikvora%40home:S%C3%A9same~%3E%3Fouvre@",
            "http://…:…@");
        row("percent-encoded in small letters", ReceiverKind::Gotify, basic, "", "S%c3%a9same~%3e%3fouvre", "…");
        row("the query's token", ReceiverKind::Gotify, basic, "", "no app with token AZx9-T0ken",
            "no app with token …");
        row("the path's token", ReceiverKind::Bark, "https://api.day.app/Kq8vD3viceKey/", "",
            "failed to get [Kq8vD3viceKey] device token", "failed to get […] device token");
        row("a bot's token, with bot and without", ReceiverKind::Telegram,
            "https://api.telegram.org/bot123456:AAbotT0ken", "",
            "/bot123456:AAbotT0ken/sendMessage: 123456:AAbotT0ken revoked", "/…/sendMessage: … revoked");
        row("an ordinary long word kept", ReceiverKind::Webhook,
            "https://hooks.example/redirect/forwarder/tikvora-Hk29fQ", "", "HTTP 302, a redirect, not followed",
            "HTTP 302, a redirect, not followed");
        row("the service's words kept", ReceiverKind::WeCom,
            "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a91f6-7xxx", "",
            "invalid webhook url, hint: [1702512345_3_abc], key 693a91f6-7xxx",
            "invalid webhook url, hint: [1702512345_3_abc], key …");
        row("a short user only where it is a word", ReceiverKind::Ntfy, "https://bob:hunter2@ntfy.example/alerts-7Qz",
            "", "bob is no user here: bobsleigh, hunter2", "… is no user here: bobsleigh, …");
    }
    void eachFormOfASecretIsScrubbed()
    {
        QFETCH(Push::ReceiverKind, kind);
        QFETCH(QString, url);
        QFETCH(QString, secret);
        QFETCH(QString, text);
        QFETCH(QString, scrubbed);
        Push::Receiver receiver;
        receiver.kind = kind;
        receiver.url = QUrl(url, QUrl::StrictMode);
        receiver.secret = secret;
        QVERIFY(receiver.url.isValid());
        QCOMPARE(Common::scrubbedOf(text, receiver.secrets()), scrubbed);
    }

    // A redirect said whole, though the receiver's path has the word in it.
    void aRedirectIsSaidWhole()
    {
        LoopbackServer hooks;
        hooks.answerRaw("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n\r\n");
        Push::Receiver receiver;
        receiver.name = QStringLiteral("hook");
        receiver.kind = ReceiverKind::Webhook;
        receiver.url = hooks.url(QStringLiteral("/redirect/forwarder/tikvora-Hk29fQ"));
        Pushing pushing(receiver);
        pushing.push->send(onset());
        QTRY_VERIFY_WITH_TIMEOUT(pushing.settled(), 10000);
        QCOMPARE(pushing.push->lastResult()->reason, QStringLiteral("HTTP 302, a redirect, not followed"));
        QCOMPARE(pushing.said,
                 QStringList {"an alert could not be sent to hook (webhook): HTTP 302, a redirect, not "
                              "followed (1 attempt)"});
    }

    // What the rules file may give a receiver of each kind, and the words for
    // what it may not: a secret where the kind signs, a chat where it has
    // one; each kind known by its name, once.
    void eachKindTakesWhatItNeeds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("signs");
        QTest::addColumn<bool>("needsChat");
        const QStringList names {"dingtalk", "feishu", "wecom", "bark", "telegram", "gotify", "ntfy", "webhook"};
        QCOMPARE(Push::receiverKindNames(), names);
        QStringList described; // each kind the code names, by the file that describes it
        for (ReceiverKind k : {ReceiverKind::Ntfy, ReceiverKind::Webhook, ReceiverKind::DingTalk, ReceiverKind::Feishu,
                               ReceiverKind::WeCom, ReceiverKind::Bark, ReceiverKind::Telegram, ReceiverKind::Gotify})
            described << QLatin1String(Push::kindName(k));
        described.sort();
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(described, sorted);
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << name << (name == "dingtalk" || name == "feishu") << (name == "telegram");
    }
    void eachKindTakesWhatItNeeds()
    {
        QFETCH(QString, kind);
        QFETCH(bool, signs);
        QFETCH(bool, needsChat);
        QVERIFY(Push::kindNamed(kind));
        QCOMPARE(QLatin1String(Push::kindName(*Push::kindNamed(kind))), kind);
        const auto reasonOf = [&](const QByteArray &besides) {
            const auto read = Push::readReceivers("[receiver.phone]\nkind = \"" + kind.toUtf8()
                                                  + "\"\nurl = \"https://push.example/tikvora-x\"\n" + besides);
            return std::holds_alternative<Push::Receivers>(read) ? QString()
                                                                 : std::get<Push::ReceiversMistake>(read).reason;
        };
        const QByteArray chat = "chat = \"123456\"\n";
        QCOMPARE(reasonOf((needsChat ? chat : QByteArray()) + "secret = \"SEC0123456789\"\n"),
                 signs ? QString() : QStringLiteral("only dingtalk and feishu receivers sign with a secret"));
        QCOMPARE(reasonOf(chat), needsChat ? QString() : QStringLiteral("only telegram receivers have a chat"));
        QCOMPARE(reasonOf(QByteArray()),
                 needsChat ? QStringLiteral("a telegram receiver needs the chat's id, as chat = \"123456\"")
                           : QString());
    }

    // A receiver's name is a plain word: none with a newline after it, or any control character.
    void aReceiverNameIsAPlainWord_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("taken");
        QTest::newRow("plain") << QByteArray("phone_2-a") << true;
        QTest::newRow("a trailing newline") << QByteArray("\"phone\\n\"") << false;
        QTest::newRow("a newline inside") << QByteArray("\"pho\\nne\"") << false;
        QTest::newRow("a tab") << QByteArray("\"phone\\t\"") << false;
        QTest::newRow("41 letters") << QByteArray(41, 'a') << false;
    }
    void aReceiverNameIsAPlainWord()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, taken);
        const auto read
            = Push::readReceivers("[receiver." + key + "]\nkind = \"ntfy\"\nurl = \"https://ntfy.sh/tikvora-x\"\n");
        QCOMPARE(std::holds_alternative<Push::Receivers>(read), taken);
        if (!taken)
            QCOMPARE(std::get<Push::ReceiversMistake>(read).reason,
                     QStringLiteral("a receiver's name is up to 40 letters, digits, _ and -"));
        QCOMPARE(Push::isReceiverName(QStringLiteral("phone\n")), false);
    }

    // Telegram asks to wait (retry_after) and refuses, again, what comes
    // before the wait is over: the retry comes after it, each time, and is
    // taken. A few messages in turn, each refused once.
    void aRetryWaitsAllTheServiceAsked_data()
    {
        QTest::addColumn<int>("retryAfter");
        QTest::newRow("1 s") << 1;
        QTest::newRow("2 s") << 2;
    }
    void aRetryWaitsAllTheServiceAsked()
    {
        QFETCH(int, retryAfter);
        StandInReceiver bot {ReceiverKind::Telegram};
        bot.retryAfterSeconds = retryAfter;
        Pushing pushing(bot.receiver());
        const int messages = 3;
        for (int i = 1; i <= messages; ++i) {
            bot.forced.push_back(StandInReceiver::Forced::TooMany);
            pushing.push->send(onset(QStringLiteral("规则 %1 号").arg(i)));
            QTRY_VERIFY_WITH_TIMEOUT(pushing.settled(i), 10000);
        }
        QCOMPARE(bot.early(), 0);
        QCOMPARE(pushing.push->delivered(), messages);
        QCOMPARE(bot.requests(), 2 * messages);
    }

    // A webhook's document, as its documentation gives it; and what each JSON kind is sent.
    void theDocumentsSent()
    {
        StandInReceiver hook {ReceiverKind::Webhook};
        Pushing toHook(hook.receiver());
        toHook.push->send(onset());
        QTRY_VERIFY(toHook.settled());
        QCOMPARE(hook.taken().size(), size_t(1));
        QCOMPARE(hook.taken()[0].json,
                 (QJsonObject {
                     {"rule", "Kraken 高于 Coinbase"},
                     {"event", "onset"},
                     {"title", "Tikvora — Kraken 高于 Coinbase"},
                     {"text", onset().text},
                     {"markets",
                      QJsonArray {QJsonObject {{"name", "Kraken"}, {"dollars", 73460.5}, {"yuan", 528112}},
                                  QJsonObject {{"name", "Coinbase"}, {"dollars", QJsonValue()}, {"yuan", 527500}}}},
                     {"time", "2026-12-16T08:30:05.250Z"},
                     {"page", "http://127.0.0.1:8787/"}}));

        StandInReceiver bark {ReceiverKind::Bark};
        Pushing toBark(bark.receiver());
        Push::PushMessage end = onset();
        end.event = Push::AlertEvent::End;
        toBark.push->send(onset());
        toBark.push->send(end);
        QTRY_VERIFY(toBark.settled(2));
        QCOMPARE(bark.taken().size(), size_t(2));
        QCOMPARE(bark.taken()[0].json.value("level").toString(), QStringLiteral("timeSensitive")); // an onset is heard
        QCOMPARE(bark.taken()[1].json.value("level").toString(), QStringLiteral("active"));
        QCOMPARE(bark.taken()[0].json.value("url").toString(), QStringLiteral("http://127.0.0.1:8787/"));

        StandInReceiver gotify {ReceiverKind::Gotify};
        Pushing toGotify(gotify.receiver());
        toGotify.push->send(onset());
        toGotify.push->send(end);
        QTRY_VERIFY(toGotify.settled(2));
        QCOMPARE(gotify.taken()[0].json.value("priority").toInt(), 8);
        QCOMPARE(gotify.taken()[1].json.value("priority").toInt(), 4);
        QCOMPARE(gotify.taken()[0].json.value("title").toString(), onset().title);
    }

    // A text longer than a service takes is shortened with "…", never refused.
    void aLongTextIsShortened_data()
    {
        QTest::addColumn<Push::ReceiverKind>("kind");
        QTest::addColumn<int>("mostBytes");
        QTest::addColumn<int>("mostCharacters");
        QTest::newRow("wecom: 2048 bytes") << ReceiverKind::WeCom << 2048 << 0;
        QTest::newRow("telegram: 4096 characters") << ReceiverKind::Telegram << 0 << 4096;
        QTest::newRow("dingtalk: 20000 bytes") << ReceiverKind::DingTalk << 20000 << 0;
    }
    void aLongTextIsShortened()
    {
        QFETCH(Push::ReceiverKind, kind);
        QFETCH(int, mostBytes);
        QFETCH(int, mostCharacters);
        StandInReceiver service {kind};
        Pushing pushing(service.receiver());
        Push::PushMessage long_ = onset();
        long_.text = QString(9000, QChar(0x6bd4)) + QStringLiteral("🚀"); // 比…, then a pair of surrogates
        pushing.push->send(long_);
        QTRY_VERIFY(pushing.settled());
        QCOMPARE(service.taken().size(), size_t(1));
        const QString got = service.taken()[0].text;
        QVERIFY(got.endsWith(QChar(0x2026)));
        QVERIFY(got.startsWith(long_.title + u'\n' + QChar(0x6bd4)));
        if (mostBytes)
            QVERIFY(got.toUtf8().size() <= mostBytes && got.toUtf8().size() > mostBytes - 8);
        if (mostCharacters)
            QVERIFY(got.size() <= mostCharacters && got.size() > mostCharacters - 8);
    }

    // DingTalk takes 20 a minute from a robot and then blocks it: the onsets
    // beyond go as one message once the minute allows, none lost, and the
    // robot is never pushed past its bound.
    void onsetsOverTheBoundAreMergedNoneLost_data()
    {
        QTest::addColumn<int>("queued");
        QTest::newRow("all waiting at once: the bound merges them") << 40;
        QTest::newRow("more than may wait: the newest merged into the last") << 8;
    }
    void onsetsOverTheBoundAreMergedNoneLost()
    {
        QFETCH(int, queued);
        StandInReceiver dingtalk {ReceiverKind::DingTalk};
        dingtalk.secret = Secret;
        dingtalk.perMinute = 20;
        dingtalk.minuteMs = 1500; // a short "minute", the push's as the robot's
        Push::AlertPush::Limits limits;
        limits.boundWindow = std::chrono::milliseconds(1500);
        limits.maxQueued = queued;
        Pushing pushing(dingtalk.receiver(), limits);
        for (int i = 1; i <= 30; ++i)
            pushing.push->send(onset(QStringLiteral("规则 %1 号").arg(i)));
        QTRY_VERIFY_WITH_TIMEOUT(pushing.push->waiting() == 0, 10000);
        QCOMPARE(dingtalk.refused(), 0);
        QCOMPARE(int(dingtalk.taken().size()),
                 queued == 40 ? 21 : 9); // one sent at once, then 7 waiting and the 22 others as one
        QCOMPARE(pushing.push->failed(), 0);
        QVERIFY2(dingtalk.taken().back().text.startsWith(queued == 40 ? QStringLiteral("Tikvora — 10 条提醒")
                                                                      : QStringLiteral("Tikvora — 22 条提醒")),
                 qPrintable(dingtalk.taken().back().text));
        QString all;
        for (const StandInReceiver::Taken &t : dingtalk.taken())
            all += t.text + u'\n';
        for (int i = 1; i <= 30; ++i)
            QVERIFY2(all.contains(QStringLiteral("规则 %1 号：").arg(i))
                         || all.contains(QStringLiteral("规则 %1 号\n").arg(i)),
                     qPrintable(QString::number(i)));
    }
};

QTEST_GUILESS_MAIN(TestReceivers)
#include "tst_receivers.moc"
