// The rules as the page reads and changes them (GET and PUT /rules), spoken
// to with raw sockets on loopback: only the owner, from no other site, with
// JSON of a bounded size, never over a hand edit; a change written whole,
// the file before kept. And the owner's key itself.
#include "gateway/api/rulesapi.h"
#include "gateway/service/servedroutes.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfile.h"
#include "support/demoservice.h"
#include "support/ownhome.h"
#include "support/rawclient.h"
#include "support/standinreceivers.h"
#include "support/stderrcapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <QRandomGenerator>
#include <map>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

using namespace Gateway;

namespace {
const QByteArray HandWritten = "# my rules, with a comment\n"
                               "push = \"https://ntfy.sh/tikvora-test-topic\"\n\n"
                               "[[rule]]\nname = \"Kraken high\"\nmarket = \"Kraken\"\nabove_yuan = 600000\n";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

int modeOf(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

using Answered = RawClient::Answer;

Answered ask(quint16 port, const QByteArray &bytes)
{
    return RawClient::ask(port, bytes);
}

// The demo service with the rules API on a rules file of a folder of its own.
struct RulesService {
    QTemporaryDir dir;
    QString rules = dir.filePath("config/rules.toml");
    std::optional<OwnerKey> key = madeKey();
    std::unique_ptr<DemoService> demo;
    quint16 port = 0;
    int written = 0; // what the page wrote, taken by the rule book

    RulesService()
    {
        Options options;
        options.stateDir = dir.filePath("state");
        options.rulesFile = rules;
        options.notifications = false;
        options.demoPush = true; // its alerts pushed, as --push asks
        demo = std::make_unique<DemoService>(options, FrontLimits(), key);
        port = demo->port;
        QObject::connect(&demo->service->rules(), &RuleBook::changed, [this] { ++written; });
    }
    std::optional<OwnerKey> madeKey()
    {
        QDir().mkpath(dir.filePath("config/tikvora"));
        return std::get<OwnerKey>(
            OwnerKey::loadOrMake(dir.filePath("config/tikvora/owner-key"), [](const QString &) {}));
    }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port); }
    QByteArray bearer() const { return "Authorization: Bearer " + key->text() + "\r\n"; }
    QByteArray version() const
    {
        return rulesVersion(QFile::exists(rules) ? std::optional<QByteArray>(readAll(rules)) : std::nullopt);
    }
    // A PUT of `body` with these headers.
    QByteArray put(const QByteArray &body, const QByteArray &headers) const
    {
        return "PUT /rules HTTP/1.1\r\nHost: " + host() + "\r\n" + headers
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    QByteArray goodHeaders() const
    {
        return bearer() + "Origin: http://" + host() + "\r\nContent-Type: application/json\r\nIf-Match: \"" + version()
            + "\"\r\n";
    }
};

const QByteArray OneRule
    = R"({"rules": [{"name": "Kraken over Bitfinex", "spread": ["Kraken", "Bitfinex"], "above_yuan": 500}]})";
} // namespace

class TestRulesApi : public QObject {
    Q_OBJECT
private slots:
    // Every route --help lists is served with the methods it lists: a method it takes none of is refused
    // with the ones it takes.
    void theRoutesHelpListsAreServed()
    {
        RulesService service;
        service.demo->start();
        for (const ServedRoute &route : servedRoutes())
            for (const QByteArray &path : route.paths) {
                const Answered answer = ask(service.port,
                                            "DELETE " + path + " HTTP/1.1\r\nHost: " + service.host() + "\r\n"
                                                + service.bearer() + "\r\n");
                QVERIFY2(answer.status == 405, path + " answered " + QByteArray::number(answer.status));
                const QRegularExpressionMatch allow = QRegularExpression(QStringLiteral("(?im)^Allow: *(.*?)\\r?$"))
                                                          .match(QString::fromLatin1(answer.head));
                QVERIFY2(allow.hasMatch(), answer.head.constData());
                QStringList taken = allow.captured(1).split(u',');
                for (QString &m : taken)
                    m = m.trimmed();
                for (const QByteArray &method : route.methods.split(','))
                    QVERIFY2(taken.contains(QString::fromLatin1(method.trimmed())), path + " does not take " + method);
            }
    }

    void hostileRequestsAreRefusedAndChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("request"); // with KEY, HOST, VERSION and BODY(…) filled in
        QTest::addColumn<int>("status");
        const QByteArray json = "Content-Type: application/json\r\n";
        const QByteArray version = "If-Match: \"VERSION\"\r\n";
        const QByteArray own = "Origin: http://HOST\r\n";
        const QByteArray key = "Authorization: Bearer KEY\r\n";
        auto put = [&](const QByteArray &headers, const QByteArray &path = "/rules") {
            return "PUT " + path + " HTTP/1.1\r\nHost: HOST\r\n" + headers + "BODY\r\n";
        };
        QTest::newRow("no key") << put(own + json + version) << 401;
        QTest::newRow("a wrong key") << put("Authorization: Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                                            + own + json + version)
                                     << 401;
        QTest::newRow("the key in the query string") << put(own + json + version, "/rules?key=KEY") << 401;
        QTest::newRow("reading without the key") << QByteArray("GET /rules HTTP/1.1\r\nHost: HOST\r\n\r\n") << 401;
        QTest::newRow("reading with the key in the query string")
            << QByteArray("GET /rules?key=KEY HTTP/1.1\r\nHost: HOST\r\n\r\n") << 401;
        QTest::newRow("another Origin") << put(key + "Origin: http://evil.example\r\n" + json + version) << 403;
        QTest::newRow("another port of this machine")
            << put(key + "Origin: http://127.0.0.1:1\r\n" + json + version) << 403;
        QTest::newRow("the Origin of a sandboxed page") << put(key + "Origin: null\r\n" + json + version) << 403;
        QTest::newRow("reading from another Origin")
            << QByteArray("GET /rules HTTP/1.1\r\nHost: HOST\r\n" + key + "Origin: http://evil.example\r\n\r\n") << 403;
        QTest::newRow("a form-encoded body")
            << QByteArray("PUT /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + version
                          + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nrules=%5B%5D")
            << 415;
        QTest::newRow("JSON sent as text (a form may send that)")
            << put(key + own + "Content-Type: text/plain\r\n" + version) << 415;
        QTest::newRow("a Host of another name")
            << QByteArray("PUT /rules HTTP/1.1\r\nHost: evil.example\r\n" + key + json + version + "BODY\r\n") << 421;
        QTest::newRow("a method not allowed")
            << QByteArray("POST /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + json + "BODY\r\n") << 405;
        QTest::newRow("DELETE") << QByteArray("DELETE /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + "\r\n") << 405;
        QTest::newRow("a path that is only read") << put(key + own + json + version, "/status") << 405;
        QTest::newRow("a body over its bound")
            << QByteArray("PUT /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + json + version
                          + "Content-Length: 70000\r\n\r\n" + QByteArray(70000, ' '))
            << 413;
        QTest::newRow("a body of no given length")
            << QByteArray("PUT /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + json + version
                          + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n")
            << 411;
        QTest::newRow("no version") << put(key + own + json) << 428;
        QTest::newRow("a 10,000-character name")
            << QByteArray("PUT /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + json + version + "BODY("
                          + "{\"rules\": [{\"name\": \"" + QByteArray(10000, 'n')
                          + "\", \"market\": \"Kraken\", \"above_yuan\": 1}]})\r\n")
            << 400;
        QTest::newRow("no JSON") << QByteArray("PUT /rules HTTP/1.1\r\nHost: HOST\r\n" + key + own + json + version
                                               + "BODY([{\"name\": )\r\n")
                                 << 400;
    }
    void hostileRequestsAreRefusedAndChangeNothing()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        RulesService service;
        write(service.rules, HandWritten);
        QByteArray bytes = request;
        bytes.replace("KEY", service.key->text()).replace("HOST", service.host()).replace("VERSION", service.version());
        // BODY: the one rule, or the body given in brackets, with its length.
        const int at = bytes.indexOf("BODY");
        if (at >= 0) {
            QByteArray body = OneRule;
            int end = at + 4;
            if (bytes.mid(at + 4, 1) == "(") {
                end = bytes.lastIndexOf(')');
                body = bytes.mid(at + 5, end - at - 5);
                ++end;
            }
            bytes = bytes.left(at) + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body
                + bytes.mid(end + 2);
        }
        const Answered answer = ask(service.port, bytes);
        QCOMPARE(answer.status, status);
        QCOMPARE(readAll(service.rules), HandWritten);
        QVERIFY(!QFile::exists(service.rules + ".bak"));
        QCOMPARE(service.written, 0);
        // Where alerts are pushed is never told to who may not change them.
        QVERIFY(!answer.body.contains("tikvora-test-topic"));
        if (status == 401)
            QVERIFY(answer.head.contains("WWW-Authenticate: Bearer"));
        if (QByteArray(QTest::currentDataTag()) == "a 10,000-character name") {
            const QJsonObject why = QJsonDocument::fromJson(answer.body).object();
            QCOMPARE(why.value("rule").toInt(-1), 0);
            QCOMPARE(why.value("field").toString(), QStringLiteral("name"));
        }
    }

    void theOwnerReadsAndReplacesTheRules()
    {
        RulesService service;
        write(service.rules, HandWritten);
        ::chmod(QFile::encodeName(service.rules).constData(), 0600);
        const Answered read
            = ask(service.port, "GET /rules HTTP/1.1\r\nHost: " + service.host() + "\r\n" + service.bearer() + "\r\n");
        QCOMPARE(read.status, 200);
        const QJsonObject got = QJsonDocument::fromJson(read.body).object();
        QCOMPARE(got.value("version").toString().toLatin1(), service.version());
        QCOMPARE(QJsonDocument(got.value("rules").toArray()).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"above_yuan":600000,"market":"Kraken","name":"Kraken high"}])"));

        // Names with markup, quotes and a line break are kept as they are.
        const QString odd = QStringLiteral("<b>\"Kraken\"</b>\nhigh ✓");
        QJsonArray rules = got.value("rules").toArray();
        rules.append(QJsonObject {{"name", odd},
                                  {"market", "Kraken"},
                                  {"move_percent", 2.5},
                                  {"within", "5m"},
                                  {"direction", "up"},
                                  {"hold_for", "30s"},
                                  {"push", "https://ntfy.sh/other"}});
        const Answered put = ask(
            service.port, service.put(QJsonDocument(QJsonObject {{"rules", rules}}).toJson(), service.goodHeaders()));
        QCOMPARE(put.status, 200);
        QTRY_COMPARE(service.written, 1); // watched at once, on the service's thread
        const QByteArray now = readAll(service.rules);
        QVERIFY2(now.startsWith("# Tikvora's alert rules, watched by tikvora-quoted.\n# The service's page rewrites"),
                 now);
        QVERIFY2(now.contains("push = \"https://ntfy.sh/tikvora-test-topic\"\n"), now); // the file's own push kept
        QCOMPARE(readAll(service.rules + ".bak"), HandWritten);
        QCOMPARE(modeOf(service.rules), 0600);
        const auto set = readRules(now);
        QVERIFY(std::holds_alternative<RuleSet>(set));
        const RuleSet &watched = std::get<RuleSet>(set);
        QCOMPARE(int(watched.rules.size()), 2);
        QCOMPARE(watched.rules[1].name, odd);
        QCOMPARE(watched.rules[1].movePercent, 2.5);
        QVERIFY(watched.rules[1].direction == Rule::Direction::Up);
        QCOMPARE(watched.rules[1].push, QStringList {"https://ntfy.sh/other"});
        // An address comes back as a token and its host: its topic reaches the phone like a password.
        const QJsonObject answer = QJsonDocument::fromJson(put.body).object();
        QCOMPARE(answer.value("version").toString().toLatin1(), service.version());
        QJsonObject shownRule = rules[1].toObject();
        shownRule.insert("push", QJsonArray {"saved:1"});
        QCOMPARE(answer.value("rules").toArray(), (QJsonArray {rules[0], shownRule}));
        QCOMPARE(answer.value("saved").toArray(),
                 (QJsonArray {QJsonObject {{"token", "saved:0"}, {"host", "ntfy.sh"}},
                              QJsonObject {{"token", "saved:1"}, {"host", "ntfy.sh"}}}));
        QVERIFY(!put.body.contains("ntfy.sh/other"));

        // Again: the backup is the file just before, once.
        const Answered again = ask(service.port, service.put(OneRule, service.goodHeaders()));
        QCOMPARE(again.status, 200);
        QCOMPARE(readAll(service.rules + ".bak"), now);
        QVERIFY(!readAll(service.rules).contains(odd.toUtf8()));
    }

    // The page adds a receiver, its secret written and never read back; what
    // it reads it can send back as it is, and the file keeps every address and
    // secret the page never saw.
    // The kinds of receiver the page's form offers come from the service,
    // each with its label, its hint and what it takes besides the address.
    void theOwnerIsOfferedEachKindOfReceiver()
    {
        RulesService service;
        write(service.rules, HandWritten);
        ::chmod(QFile::encodeName(service.rules).constData(), 0600);
        const Answered read
            = ask(service.port, "GET /rules HTTP/1.1\r\nHost: " + service.host() + "\r\n" + service.bearer() + "\r\n");
        QCOMPARE(read.status, 200);
        const QJsonArray kinds = QJsonDocument::fromJson(read.body).object().value("receiverKinds").toArray();
        QStringList names;
        for (const QJsonValue &k : kinds) {
            const QJsonObject kind = k.toObject();
            names << kind.value("name").toString();
            QVERIFY2(!kind.value("label").toString().isEmpty() && !kind.value("hint").toString().isEmpty(),
                     qPrintable(names.back()));
            QCOMPARE(kind.value("secret").toBool(), names.back() == "dingtalk" || names.back() == "feishu");
            QCOMPARE(kind.value("chat").toBool(), names.back() == "telegram");
        }
        QCOMPARE(names, Push::receiverKindNames());
        QCOMPARE(kinds.at(0).toObject().value("label").toString(), QStringLiteral("钉钉"));
    }

    // The fields of a receiver the form offers, from the same table the file's
    // reader and writer use: each with the kinds that take it, in the order
    // the file writes them; and each rule field's choices and kind, from the
    // rules' table, as the page tells a rule's kind by them.
    void theOwnerIsOfferedEachFieldOfAReceiverAndOfARule()
    {
        RulesService service;
        write(service.rules, HandWritten);
        ::chmod(QFile::encodeName(service.rules).constData(), 0600);
        const Answered read
            = ask(service.port, "GET /rules HTTP/1.1\r\nHost: " + service.host() + "\r\n" + service.bearer() + "\r\n");
        QCOMPARE(read.status, 200);
        const QJsonObject body = QJsonDocument::fromJson(read.body).object();
        const QStringList every = Push::receiverKindNames();
        const std::map<QString, QStringList> takenBy {{"kind", every},
                                                      {"url", every},
                                                      {"secret", {"dingtalk", "feishu"}},
                                                      {"chat", {"telegram"}},
                                                      {"level", {"bark"}}};
        QStringList order;
        for (const QJsonValue &f : body.value("receiverFields").toArray()) {
            const QJsonObject field = f.toObject();
            const QString name = field.value("name").toString();
            order << name;
            QStringList kinds;
            for (const QJsonValue &k : field.value("kinds").toArray())
                kinds << k.toString();
            QCOMPARE(kinds, takenBy.at(name));
            QCOMPARE(field.value("secret").toBool(), name == "secret");
            QVERIFY2(!field.value("label").toString().isEmpty(), qPrintable(name));
        }
        QCOMPARE(order, (QStringList {"kind", "url", "secret", "chat", "level"}));

        std::map<QString, QStringList> choices;
        QStringList telling;
        for (const QJsonValue &f : body.value("fields").toArray()) {
            const QJsonObject field = f.toObject();
            for (const QJsonValue &c : field.value("choices").toArray())
                choices[field.value("name").toString()] << c.toObject().value("value").toString();
            if (field.value("tellsKind").toBool())
                telling << field.value("name").toString() + "/" + field.value("kinds").toArray().at(0).toString();
        }
        // The default first, as the form offers it.
        QCOMPARE(choices["direction"], (QStringList {"either", "up", "down"}));
        QCOMPARE(choices["prices"], (QStringList {"last", "book"}));
        QCOMPARE(telling,
                 (QStringList {"spread/spread", "above_yuan/bounds", "below_yuan/bounds", "above_usd/bounds",
                               "below_usd/bounds", "move_percent/move", "quiet_for/quiet"}));
    }

    void receiversAreWrittenButNeverReadBack()
    {
        RulesService service;
        write(service.rules, HandWritten);
        const QByteArray secret = "SECc0ffee0123456789";
        const QByteArray token = "0123456789abcdef0123456789abcdef";
        const QJsonObject phone {{"name", "phone"},
                                 {"kind", "dingtalk"},
                                 {"url", "https://oapi.dingtalk.com/robot/send?access_token=" + QString(token)},
                                 {"secret", QString(secret)}};
        QJsonArray rules = QJsonDocument::fromJson(OneRule).object().value("rules").toArray();
        QJsonObject rule = rules[0].toObject();
        rule.insert("push", QJsonArray {"phone", "https://ntfy.sh/tikvora-test-topic"});
        rules[0] = rule;
        const Answered added
            = ask(service.port,
                  service.put(QJsonDocument(QJsonObject {{"rules", rules}, {"receivers", QJsonArray {phone}}}).toJson(),
                              service.goodHeaders()));
        QCOMPARE(added.status, 200);
        const auto written = readRules(readAll(service.rules));
        QVERIFY(std::holds_alternative<RuleSet>(written));
        const Push::Receiver &saved = std::get<RuleSet>(written).receivers.at("phone");
        QCOMPARE(saved.secret, QString(secret));
        QCOMPARE(std::get<RuleSet>(written).rules[0].push,
                 (QStringList {"phone", "https://ntfy.sh/tikvora-test-topic"}));

        const Answered read
            = ask(service.port, "GET /rules HTTP/1.1\r\nHost: " + service.host() + "\r\n" + service.bearer() + "\r\n");
        for (const Answered &answer : {added, read}) {
            QVERIFY2(!answer.body.contains(secret) && !answer.body.contains(token)
                         && !answer.body.contains("tikvora-test-topic"),
                     answer.body);
        }
        const QJsonObject got = QJsonDocument::fromJson(read.body).object();
        QCOMPARE(got.value("receivers").toArray(),
                 (QJsonArray {QJsonObject {{"name", "phone"},
                                           {"kind", "dingtalk"},
                                           {"host", "oapi.dingtalk.com"},
                                           {"secret", true},
                                           {"chat", false},
                                           {"level", false}}}));
        QCOMPARE(got.value("rules").toArray()[0].toObject().value("push").toArray(), (QJsonArray {"phone", "saved:0"}));

        // Sent back as read (the receivers by name and kind alone), nothing is lost.
        const QByteArray before = readAll(service.rules);
        const QJsonObject back {{"rules", got.value("rules")}, {"receivers", got.value("receivers")}};
        QCOMPARE(ask(service.port, service.put(QJsonDocument(back).toJson(), service.goodHeaders())).status, 200);
        QCOMPARE(readAll(service.rules), before);

        // A token the file no longer has, a receiver with a mistake: named, nothing written.
        QJsonObject stale = back;
        QJsonArray staleRules = back.value("rules").toArray();
        QJsonObject staleRule = staleRules[0].toObject();
        staleRule.insert("push", QJsonArray {"saved:7"});
        staleRules[0] = staleRule;
        stale.insert("rules", staleRules);
        const Answered gone = ask(service.port, service.put(QJsonDocument(stale).toJson(), service.goodHeaders()));
        QCOMPARE(gone.status, 400);
        QCOMPARE(QJsonDocument::fromJson(gone.body).object().value("field").toString(), QStringLiteral("push"));
        QJsonObject badReceiver = back;
        badReceiver.insert(
            "receivers",
            QJsonArray {QJsonObject {{"name", "bad name"}, {"kind", "bark"}, {"url", "https://api.day.app/k"}}});
        const Answered bad = ask(service.port, service.put(QJsonDocument(badReceiver).toJson(), service.goodHeaders()));
        QCOMPARE(bad.status, 400);
        QCOMPARE(QJsonDocument::fromJson(bad.body).object().value("field").toString(), QStringLiteral("name"));
        QCOMPARE(readAll(service.rules), before);
    }

    // A receiver tested from the page (POST /receivers/test): the owner's
    // alone, its message in its service's form, how it fared in /alerts by
    // name with the service's own words. With receivers in the rules file and
    // a rule pushing to them, no address, token or secret is in any answer or
    // event, nor on standard error, whatever the services answered.
    void receiversAreTestedAndNothingSecretIsShown()
    {
        StderrCapture said;
        StandInReceiver robot {Push::ReceiverKind::DingTalk};
        robot.secret = QStringLiteral("SECr0b0tS3cret0123456789");
        StandInReceiver bot {Push::ReceiverKind::Telegram};
        bot.token = QStringLiteral("123456:AAbotT0kenS3cret");
        const QString wrongToken = QStringLiteral("654321:AAwr0ngT0kenS3cret");
        Push::Receiver lost = bot.receiver(QStringLiteral("lost")); // a token the bot service does not know
        lost.url = QUrl(lost.url.toString().replace(bot.token, wrongToken));
        Push::Receiver wrong = robot.receiver(QStringLiteral("wrong")); // signed with another secret
        wrong.secret = QStringLiteral("SECn0tTheR0b0tsS3cret");
        const QStringList secrets {robot.token, robot.secret, bot.token, wrongToken, wrong.secret};

        RulesService service;
        QByteArray file;
        for (const Push::Receiver &r :
             {robot.receiver(QStringLiteral("robot")), bot.receiver(QStringLiteral("bot")), lost, wrong}) {
            file += "[receiver." + r.name.toUtf8() + "]\nkind = \"" + Push::kindName(r.kind) + "\"\nurl = \""
                + r.url.toString(QUrl::FullyEncoded).toUtf8() + "\"\n";
            if (!r.secret.isEmpty())
                file += "secret = \"" + r.secret.toUtf8() + "\"\n";
            if (!r.chat.isEmpty())
                file += "chat = \"" + r.chat.toUtf8() + "\"\n";
        }
        file
            += "\n[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\nabove_yuan = -1000000\n"
               "push = [\"robot\", \"bot\"]\n";
        write(service.rules, file);
        service.demo->start();
        QTRY_COMPARE_WITH_TIMEOUT(int(robot.taken().size()), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(int(bot.taken().size()), 1, 10000);
        QVERIFY2(robot.taken()[0].text.contains(QLatin1String("Kraken over Binance")),
                 qPrintable(robot.taken()[0].text));
        QCOMPARE(bot.taken()[0].json.value("chat_id").toString(), bot.chat);

        const QByteArray own = "Origin: http://" + service.host() + "\r\n";
        const auto test = [&](const QByteArray &body, const QByteArray &headers) {
            return ask(service.port,
                       "POST /receivers/test HTTP/1.1\r\nHost: " + service.host() + "\r\n" + headers
                           + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                           + "\r\n\r\n" + body);
        };
        QCOMPARE(test(R"({"receiver": "robot"})", own).status, 401);
        QCOMPARE(test(R"({"receiver": "robot"})", service.bearer() + "Origin: http://evil.example\r\n").status, 403);
        QCOMPARE(test(R"({"receiver": "tablet"})", service.bearer() + own).status, 404);
        QCOMPARE(test(R"(["robot"])", service.bearer() + own).status, 400);
        std::vector<Answered> answers;
        for (const char *name : {"robot", "wrong", "lost"}) {
            answers.push_back(test(QByteArray(R"({"receiver": ")") + name + "\"}", service.bearer() + own));
            QCOMPARE(answers.back().status, 202);
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(robot.taken().size()), 2, 5000); // the refused ones sent nothing
        QVERIFY2(robot.taken()[1].text.contains(QStringLiteral("测试消息")), qPrintable(robot.taken()[1].text));

        // How each test fared, by the receiver's name.
        const auto get = [&](const QByteArray &path, const QByteArray &headers = {}) {
            return ask(service.port,
                       "GET " + path + " HTTP/1.1\r\nHost: " + service.host() + "\r\n" + headers + "\r\n");
        };
        const auto lastTests = [&] {
            QMap<QString, QJsonObject> last;
            const QJsonArray reports
                = QJsonDocument::fromJson(get("/alerts").body).object().value("receivers").toArray();
            for (const QJsonValue &r : reports)
                if (r["last"]["event"].toString() == QLatin1String("test"))
                    last.insert(r["name"].toString(), r["last"].toObject());
            return last;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lastTests().size(), 3, 10000);
        const QMap<QString, QJsonObject> last = lastTests();
        QCOMPARE(last["robot"]["ok"].toBool(), true);
        QCOMPARE(last["wrong"]["ok"].toBool(), false);
        QVERIFY2(last["wrong"]["reason"].toString().contains(QLatin1String("310000: sign not match")),
                 qPrintable(last["wrong"]["reason"].toString()));
        QCOMPARE(last["lost"]["ok"].toBool(), false);

        // Nothing secret anywhere: answers, the events' stream, standard error.
        answers.push_back(get("/alerts"));
        answers.push_back(get("/alerts", service.bearer()));
        answers.push_back(get("/status"));
        answers.push_back(get("/rules", service.bearer()));
        QTcpSocket events;
        events.connectToHost(QHostAddress::LocalHost, service.port);
        QVERIFY(events.waitForConnected(2000));
        events.write("GET /events HTTP/1.1\r\nHost: " + service.host() + "\r\n\r\n");
        QByteArray heard;
        QTRY_VERIFY_WITH_TIMEOUT((heard += events.readAll()).contains("event: alert"), 5000);
        const QString stderrText = said.text();
        QVERIFY2(stderrText.contains(QLatin1String("wrong (dingtalk)")), qPrintable(stderrText));
        for (const QString &secret : secrets) {
            for (const Answered &a : answers)
                QVERIFY2(!a.body.contains(secret.toUtf8()), qPrintable(secret + u' ' + QString::fromUtf8(a.body)));
            QVERIFY2(!heard.contains(secret.toUtf8()), qPrintable(secret));
            QVERIFY2(!stderrText.contains(secret), qPrintable(secret + u' ' + stderrText));
        }
    }

    // Receivers of every kind with a user and password in their address,
    // whose services echo the whole request in their refusals: a rule's
    // onset pushed to all of them, and a test from the command line to each.
    // Nothing of the credentials, the tokens, the secrets or the signatures,
    // in any form, in /alerts, /events, /status, on standard error or in
    // what --test-push prints; the services' own words are there.
    void noCredentialIsShownWhateverTheServicesEcho()
    {
        std::vector<std::unique_ptr<StandInReceiver>> services;
        QByteArray file;
        QStringList secrets = EchoedCredentials::forms();
        for (const QString &kind : Push::receiverKindNames()) {
            auto service = std::make_unique<StandInReceiver>(*Push::kindNamed(kind));
            service->echoes = true;
            service->token = QStringLiteral("%1T0ken5ecret").arg(kind);
            if (service->kind == Push::ReceiverKind::DingTalk || service->kind == Push::ReceiverKind::Feishu)
                service->secret = QStringLiteral("SEC%1S1gn1ngS3cret").arg(kind);
            const Push::Receiver r = EchoedCredentials::on(service->receiver(kind));
            secrets << service->token;
            if (!r.secret.isEmpty())
                secrets << r.secret;
            file += "[receiver." + kind.toUtf8() + "]\nkind = \"" + kind.toUtf8() + "\"\nurl = \""
                + r.url.toString(QUrl::FullyEncoded).toUtf8() + "\"\n";
            if (!r.secret.isEmpty())
                file += "secret = \"" + r.secret.toUtf8() + "\"\n";
            if (!r.chat.isEmpty())
                file += "chat = \"" + r.chat.toUtf8() + "\"\n";
            services.push_back(std::move(service));
        }
        file
            += "\n[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\nabove_yuan = -1000000\n"
               "push = [\""
            + Push::receiverKindNames().join("\", \"").toUtf8() + "\"]\n";
        // The signatures the services were sent, DingTalk's in its query, Feishu's in its body.
        const auto signatures = [&] {
            QStringList signs;
            for (const auto &service : services)
                for (const LoopbackServer::Request &request : service->requestsSeen()) {
                    const QByteArray target = request.line.split(' ').value(1);
                    if (service->kind == Push::ReceiverKind::DingTalk && target.contains("&sign=")) {
                        const QByteArray sign = target.mid(target.indexOf("&sign=") + 6);
                        signs << QString::fromLatin1(sign)
                              << QString::fromLatin1(QByteArray::fromPercentEncoding(sign));
                    }
                    if (service->kind == Push::ReceiverKind::Feishu)
                        signs << QJsonDocument::fromJson(request.body).object().value("sign").toString();
                }
            signs.removeAll(QString());
            return signs;
        };

        StderrCapture said;
        {
            RulesService service;
            write(service.rules, file);
            QTcpSocket events;
            service.demo->start();
            events.connectToHost(QHostAddress::LocalHost, service.port);
            QVERIFY(events.waitForConnected(2000));
            events.write("GET /events HTTP/1.1\r\nHost: " + service.host() + "\r\n\r\n");
            const auto get = [&](const QByteArray &path, const QByteArray &headers = {}) {
                return ask(service.port,
                           "GET " + path + " HTTP/1.1\r\nHost: " + service.host() + "\r\n" + headers + "\r\n");
            };
            const auto refusedAll = [&] {
                const QJsonArray reports
                    = QJsonDocument::fromJson(get("/alerts").body).object().value("receivers").toArray();
                int refused = 0;
                for (const QJsonValue &r : reports)
                    refused += r["last"].isObject() && !r["last"]["ok"].toBool() ? 1 : 0;
                return refused;
            };
            QTRY_COMPARE_WITH_TIMEOUT(refusedAll(), int(services.size()), 15000);
            const std::vector<Answered> answers {get("/alerts"), get("/alerts", service.bearer()), get("/status")};
            QByteArray heard;
            QTRY_VERIFY_WITH_TIMEOUT((heard += events.readAll()).contains("event: alert"), 5000);
            QTest::qWait(200);
            heard += events.readAll();
            // The services' words are there: Gotify's echo of the request, its token taken out.
            QVERIFY2(answers[0].body.contains("Unauthorized: POST /message?token=… HTTP/1.1"),
                     answers[0].body.constData());
            const QStringList allSecrets = secrets + signatures();
            QVERIFY(signatures().size() >= 3);
            for (const QString &secret : allSecrets) {
                for (const Answered &a : answers)
                    QVERIFY2(!a.body.contains(secret.toUtf8()), qPrintable(secret + u' ' + QString::fromUtf8(a.body)));
                QVERIFY2(!heard.contains(secret.toUtf8()), qPrintable(secret + u' ' + QString::fromUtf8(heard)));
            }
        }
        const QString stderrText = said.text();
        QVERIFY2(stderrText.contains(QLatin1String("could not be sent to gotify (gotify): Unauthorized: POST")),
                 qPrintable(stderrText));

        // Each tested from the command line, on its own.
        QTemporaryDir dir;
        const QString rules = dir.filePath(QStringLiteral("rules.toml"));
        write(rules, file);
        QString printed;
        for (const QString &kind : Push::receiverKindNames()) {
            QProcess quoted;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
                env.insert(QString::fromLatin1(name), dir.path());
            quoted.setProcessEnvironment(env);
            quoted.start(QStringLiteral(TIKVORA_QUOTED), QStringList {"--rules", rules, "--test-push", kind});
            QSignalSpy finished(&quoted, &QProcess::finished);
            QVERIFY(finished.wait(20000)); // the stand-ins answer meanwhile
            QCOMPARE(quoted.exitCode(), 1);
            printed += QString::fromUtf8(quoted.readAllStandardOutput() + quoted.readAllStandardError());
        }
        QVERIFY2(printed.contains(QStringLiteral("tikvora-quoted: gotify (gotify) did not take the test message: "
                                                 "Unauthorized: POST /message?token=… HTTP/1.1")),
                 qPrintable(printed));
        for (const QString &secret : secrets + signatures()) {
            QVERIFY2(!stderrText.contains(secret), qPrintable(secret + u' ' + stderrText));
            QVERIFY2(!printed.contains(secret), qPrintable(secret + u' ' + printed));
        }
    }

    // A receiver the page drops takes with it what waits to be sent there: a
    // push it refused, to be tried again, is not; it leaves /alerts; that is
    // said once on standard error. The rule that pushed there is watched on.
    void aDroppedReceiverTakesItsWaitingPushWithIt()
    {
        StderrCapture said;
        StandInReceiver bot {Push::ReceiverKind::Telegram};
        bot.retryAfterSeconds = 1;
        bot.forced
            = {StandInReceiver::Forced::TooMany, StandInReceiver::Forced::TooMany, StandInReceiver::Forced::TooMany};
        const Push::Receiver phone = bot.receiver(QStringLiteral("phone"));
        RulesService service;
        write(service.rules,
              "[receiver.phone]\nkind = \"telegram\"\nurl = \"" + phone.url.toString(QUrl::FullyEncoded).toUtf8()
                  + "\"\nchat = \"" + phone.chat.toUtf8()
                  + "\"\n\n[[rule]]\nname = \"Kraken high\"\nmarket = \"Kraken\"\nabove_yuan = -1\n"
                    "push = \"phone\"\n");
        service.demo->start();
        QTRY_COMPARE_WITH_TIMEOUT(bot.requests(), 1, 10000); // refused: to be tried again in a second
        const auto alerts = [&] {
            return QJsonDocument::fromJson(
                       ask(service.port, "GET /alerts HTTP/1.1\r\nHost: " + service.host() + "\r\n\r\n").body)
                .object();
        };
        QTRY_COMPARE_WITH_TIMEOUT(alerts().value("receivers").toArray().size(), 1, 5000);
        const QByteArray body = R"({"rules": [{"name": "Kraken high", "market": "Kraken", "above_yuan": -1}], )"
                                R"("receivers": []})";
        QCOMPARE(ask(service.port, service.put(body, service.goodHeaders())).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(alerts().value("receivers").toArray().size(), 0, 5000);
        QTest::qWait(3000); // past when it would have been tried again, twice
        QCOMPARE(bot.requests(), 1);
        const QString text = said.text();
        QCOMPARE(text.count(QStringLiteral("receiver \"phone\" is no longer in the rules file: 1 push(es) waiting for "
                                           "it dropped")),
                 1);
        const QJsonArray rules = alerts().value("rules").toArray();
        QCOMPARE(rules.size(), 1);
        QCOMPARE(rules.at(0)["state"].toString(), QStringLiteral("firing"));
    }

    // tikvora-quoted --test-push NAME: the test message through the rules
    // file's receiver; the service's answer said, the exit status non-zero
    // when it refused, and nothing secret printed. From the demo (its rules
    // file given), the message says it is the demo's.
    void testPushFromTheCommandLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("taken") << "robot" << false << 0 << "the test message reached robot (dingtalk)\n";
        QTest::newRow("taken, from the demo") << "robot" << true << 0 << "the test message reached robot (dingtalk)\n";
        QTest::newRow("refused: signed with another secret")
            << "wrong" << false << 1
            << "tikvora-quoted: wrong (dingtalk) did not take the test message: errcode 310000: sign not match, more: "
               "[https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]\n";
        QTest::newRow("a name the file lacks")
            << "tablet" << false << 1 << "tikvora-quoted: RULES has no receiver \"tablet\" (it has robot, wrong)\n";
    }
    void testPushFromTheCommandLine()
    {
        QFETCH(QString, name);
        QFETCH(bool, demo);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        StandInReceiver robot {Push::ReceiverKind::DingTalk};
        robot.secret = QStringLiteral("SECr0b0tS3cret0123456789");
        QTemporaryDir dir;
        const QString rules = dir.filePath(QStringLiteral("rules.toml"));
        const QByteArray url = robot.receiver().url.toString(QUrl::FullyEncoded).toUtf8();
        write(rules,
              "[receiver.robot]\nkind = \"dingtalk\"\nurl = \"" + url + "\"\nsecret = \"" + robot.secret.toUtf8()
                  + "\"\n\n[receiver.wrong]\nkind = \"dingtalk\"\nurl = \"" + url
                  + "\"\nsecret = \"SECn0tTheR0b0tsS3cret\"\n");
        QProcess quoted;
        quoted.start(QStringLiteral(TIKVORA_QUOTED),
                     QStringList {"--rules", rules, "--test-push", name}
                         + (demo ? QStringList {"--demo"} : QStringList()));
        QSignalSpy finished(&quoted, &QProcess::finished);
        QVERIFY(finished.wait(20000)); // the stand-in answers meanwhile
        const QString out = QString::fromUtf8(quoted.readAllStandardOutput() + quoted.readAllStandardError());
        QCOMPARE(out, QString(said).replace(QLatin1String("RULES"), rules));
        QCOMPARE(quoted.exitCode(), exitCode);
        QCOMPARE(int(robot.taken().size()), name == QLatin1String("robot") ? 1 : 0);
        if (!robot.taken().empty())
            QVERIFY2(robot.taken()[0].text.startsWith(demo ? QStringLiteral("Tikvora — 测试消息（演示模式）\n")
                                                           : QStringLiteral("Tikvora — 测试消息\n")),
                     qPrintable(robot.taken()[0].text));
        for (const QString &secret : {robot.token, robot.secret, QStringLiteral("SECn0tTheR0b0tsS3cret")})
            QVERIFY(!out.contains(secret));
    }

    // A spread on the book and the fees, as the page sends them: written
    // as the file has them, read back the same; fees that are no number
    // are named and nothing is written.
    void feesAndBookRulesGoBothWays()
    {
        RulesService service;
        write(service.rules, HandWritten);
        const QByteArray body = R"({"rules": [{"name": "Kraken over Bitfinex", "spread": ["Kraken", "Bitfinex"],
            "above_yuan": 200, "prices": "book"}], "fees": {"Kraken": 0.26, "Bitfinex": 0.2}})";
        QCOMPARE(ask(service.port, service.put(body, service.goodHeaders())).status, 200);
        const QByteArray file = readAll(service.rules);
        QVERIFY2(file.contains("\n[fees]\n\"Bitfinex\" = 0.2\n\"Kraken\" = 0.26\n")
                     && file.contains("above_yuan = 200\nprices = \"book\"\n"),
                 file.constData());
        const auto read = readRules(file);
        QVERIFY(std::holds_alternative<RuleSet>(read));
        QCOMPARE(std::get<RuleSet>(read).rules[0].feePercentA, 0.26);
        QVERIFY(std::get<RuleSet>(read).rules[0].onBook);
        const QJsonObject got = QJsonDocument::fromJson(ask(service.port,
                                                            "GET /rules HTTP/1.1\r\nHost: " + service.host() + "\r\n"
                                                                + service.bearer() + "\r\n")
                                                            .body)
                                    .object();
        QCOMPARE(got.value("fees").toObject(), (QJsonObject {{"Bitfinex", 0.2}, {"Kraken", 0.26}}));
        QCOMPARE(got.value("rules").toArray()[0].toObject().value("prices").toString(), QStringLiteral("book"));

        const Answered bad
            = ask(service.port, service.put(R"({"rules": [], "fees": {"Kraken": "0.26%"}})", service.goodHeaders()));
        QCOMPARE(bad.status, 400);
        QCOMPARE(QJsonDocument::fromJson(bad.body).object().value("field").toString(), QStringLiteral("fees"));
        QCOMPARE(readAll(service.rules), file);
    }

    void aNewRulesFileIsTheUsersAlone()
    {
        RulesService service;
        QVERIFY(!QFile::exists(service.rules));
        QCOMPARE(service.version(), QByteArray("none"));
        QCOMPARE(ask(service.port, service.put(OneRule, service.goodHeaders())).status, 200);
        QCOMPARE(modeOf(service.rules), 0600);
        QVERIFY(!QFile::exists(service.rules + ".bak"));
    }

    // A hand-made file others may read, its receivers' secrets written into
    // it: the user's alone afterwards, and so is the backup, and said so.
    void aRulesFileOthersCouldReadIsMadeTheUsersAlone()
    {
        StderrCapture said;
        RulesService service;
        write(service.rules, HandWritten);
        ::chmod(QFile::encodeName(service.rules).constData(), 0644);
        const QByteArray body = R"({"rules": [], "receivers": [{"name": "robot", "kind": "dingtalk",)"
                                R"( "url": "https://oapi.dingtalk.com/robot/send?access_token=t0ken",)"
                                R"( "secret": "SECs3cretOfTheRobot"}]})";
        const Answered put = ask(service.port, service.put(body, service.goodHeaders()));
        QCOMPARE(put.status, 200);
        QVERIFY2(readAll(service.rules).contains("SECs3cretOfTheRobot"), readAll(service.rules));
        QCOMPARE(modeOf(service.rules), 0600);
        QCOMPARE(modeOf(service.rules + ".bak"), 0600);
        QCOMPARE(readAll(service.rules + ".bak"), HandWritten);
        QCOMPARE(QJsonDocument::fromJson(put.body).object().value("tightened").toBool(), true);
        QVERIFY2(said.text().contains(service.rules + " could be read by others; it is now yours alone, and so is "
                                      + service.rules + ".bak"),
                 qPrintable(said.text()));
        // Once the user's alone, nothing more is said.
        const Answered again = ask(service.port, service.put(OneRule, service.goodHeaders()));
        QCOMPARE(again.status, 200);
        QVERIFY(!QJsonDocument::fromJson(again.body).object().contains("tightened"));
        QCOMPARE(said.text().count(QLatin1String("could be read by others")), 1);
    }

    // An editor saves by renaming its file in, at any moment of a PUT: each
    // time the edit is what the file holds afterwards, the PUT answering 409
    // when it was read or replaced first; a PUT that wrote before it leaves
    // in the backup exactly the file it replaced. Nothing is left beside it.
    void aHandEditRenamedInDuringPutsIsNeverLost()
    {
        RulesService service;
        const QString folder = QFileInfo(service.rules).absolutePath();
        QDir().mkpath(folder);
        const auto renameIn = [&](const QByteArray &bytes) {
            const QString temp = folder + "/editor-save";
            write(temp, bytes);
            QCOMPARE(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(service.rules).constData()), 0);
        };
        int refused = 0, writtenBefore = 0;
        for (int attempt = 0; attempt < 300; ++attempt) {
            const QByteArray base = HandWritten + "# base " + QByteArray::number(attempt) + "\n";
            const QByteArray edit = HandWritten + "# by hand " + QByteArray::number(attempt) + "\n";
            renameIn(base);
            const QByteArray backupBefore = readAll(service.rules + ".bak");
            const QByteArray request = service.put(OneRule, service.goodHeaders());
            // The edit lands anywhere from before the PUT is read to after it is answered.
            std::thread editor([&, wait = QRandomGenerator::global()->bounded(800)] {
                std::this_thread::sleep_for(std::chrono::microseconds(wait));
                renameIn(edit);
            });
            const Answered answer = ask(service.port, request);
            editor.join();
            QCOMPARE(readAll(service.rules), edit);
            if (answer.status == 409) {
                ++refused;
                QCOMPARE(QJsonDocument::fromJson(answer.body).object().value("conflict").toString(),
                         QStringLiteral("changed"));
                QCOMPARE(readAll(service.rules + ".bak"), backupBefore);
            } else {
                QCOMPARE(answer.status, 200);
                ++writtenBefore;
                QCOMPARE(readAll(service.rules + ".bak"), base);
            }
            for (const QString &name : QDir(folder).entryList(QDir::Files))
                QVERIFY2(name == "rules.toml" || name == "rules.toml.bak", qPrintable(name));
        }
        qInfo("of 300 edits, %d came before the PUT replaced the file (409), %d after", refused, writtenBefore);
    }

    // What a run killed while writing left beside the rules file and the
    // owner's key (each may hold a secret) is removed at the start, and said;
    // files of other names, of another kind or being written now are left.
    void staleFilesAreRemovedAtTheStart()
    {
        StderrCapture said;
        RulesService service;
        const QString folder = QFileInfo(service.rules).absolutePath();
        QDir().mkpath(folder);
        write(service.rules, HandWritten);
        const QStringList stale {"rules.toml.saving-Ab12Cd", "rules.toml.bak.x9Y8z7", "rules.toml.eNQgfy"};
        const QStringList kept {
            "rules.toml.bak",    "rules.toml.backup",        "rules.toml.saving-Ab12C", "rules.toml.bak.x9Y8z7.mine",
            "rules.toml.ABCDEF", "other.toml.saving-Ab12Cd", "rules.toml.saving-Held01"};
        for (const QString &name : stale + kept) {
            write(folder + "/" + name, "secret = \"SECleft\"\n");
            ::chmod(QFile::encodeName(folder + "/" + name).constData(), 0600);
        }
        // A link of that name is no file of the service's; one being written is held.
        QVERIFY(QFile::link(service.rules, folder + "/rules.toml.saving-Link01"));
        const int held = ::open(QFile::encodeName(folder + "/rules.toml.saving-Held01").constData(), O_RDONLY);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        service.demo->start();
        ::close(held);
        for (const QString &name : stale)
            QVERIFY2(!QFileInfo::exists(folder + "/" + name), qPrintable(name));
        for (const QString &name : kept + QStringList {"rules.toml.saving-Link01", "rules.toml"})
            QVERIFY2(QFileInfo::exists(folder + "/" + name), qPrintable(name));
        QCOMPARE(readAll(service.rules), HandWritten);
        QVERIFY2(said.text().contains("removed " + folder
                                      + "/rules.toml.eNQgfy, left by a run that ended while "
                                        "writing the rules file"),
                 qPrintable(said.text()));

        // The owner's key: a new one mkstemp named, of a start killed before it linked it.
        const QString key = service.dir.filePath("config/tikvora/owner-key");
        for (const char *name : {"owner-key.Q1w2E3", "owner-key.old", "owner-key.Q1w2E4"})
            write(service.dir.filePath("config/tikvora/") + QLatin1String(name), "AAAA\n");
        ::chmod(QFile::encodeName(key + ".Q1w2E3").constData(), 0600);
        ::chmod(QFile::encodeName(key + ".Q1w2E4").constData(), 0644); // not as mkstemp makes it
        QVERIFY(std::holds_alternative<OwnerKey>(OwnerKey::loadOrMake(key, [](const QString &) {})));
        QVERIFY(!QFileInfo::exists(key + ".Q1w2E3"));
        QVERIFY(QFileInfo::exists(key + ".old") && QFileInfo::exists(key + ".Q1w2E4"));
    }

    // /alerts without the key says a mistake of the rules file by its line and
    // the service's own words: the parser's quote the file (a number, a push
    // topic). The owner's /alerts has the parser's words.
    void aMistakeIsSaidToAllWithoutTheFilesText_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("quoted"); // in the owner's words, in nobody else's
        QTest::newRow("a number too long")
            << QByteArray("[[rule]]\nname = \"high\"\nmarket = \"Kraken\"\nabove_yuan = 98765432109876543210987\n") << 4
            << QStringLiteral("不是正确的 TOML 写法") << QByteArray("98765432109876543210987");
        QTest::newRow("a bare push topic")
            << QByteArray("push = \"my-s3cret-topic\"\n") << 1
            << QStringLiteral("push 应是接收方的名字，或 http:// 或 https:// 地址") << QByteArray("my-s3cret-topic");
    }
    void aMistakeIsSaidToAllWithoutTheFilesText()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, line);
        QFETCH(QString, reason);
        QFETCH(QByteArray, quoted);
        RulesService service;
        QDir().mkpath(QFileInfo(service.rules).absolutePath());
        write(service.rules, file);
        service.demo->start();
        const auto get = [&](const QByteArray &headers = {}) {
            return ask(service.port, "GET /alerts HTTP/1.1\r\nHost: " + service.host() + "\r\n" + headers + "\r\n");
        };
        const auto fileOf
            = [](const Answered &a) { return QJsonDocument::fromJson(a.body).object().value("file").toObject(); };
        QTRY_VERIFY_WITH_TIMEOUT(fileOf(get()).value("error").isString(), 5000);
        const Answered anyone = get();
        const QJsonObject said = fileOf(anyone);
        QCOMPARE(said.value("mistake").toObject(), (QJsonObject {{"line", line}, {"reason", reason}}));
        QCOMPARE(said.value("error").toString(), QStringLiteral("line %1: %2").arg(line).arg(reason));
        QVERIFY2(!anyone.body.contains(quoted), anyone.body);
        const QJsonObject owner = fileOf(get(service.bearer()));
        QCOMPARE(owner.value("mistake").toObject().value("line").toInt(), line);
        QVERIFY2(owner.value("mistake").toObject().value("reason").toString().contains(QString::fromUtf8(quoted)),
                 qPrintable(owner.value("error").toString()));
        QVERIFY(owner.value("error").toString().contains(QString::fromUtf8(quoted)));
        QCOMPARE(owner.value("path").toString(), service.rules);
    }

    // A rule's push naming a receiver the file lacks (a topic, say, where a
    // name was meant) is that rule's mistake: said to all by a count, to the
    // owner by its name; the rule is watched.
    void aPushToNoReceiverIsNamedToTheOwnerAlone()
    {
        RulesService service;
        QDir().mkpath(QFileInfo(service.rules).absolutePath());
        write(service.rules, "[[rule]]\nname = \"high\"\nmarket = \"Kraken\"\nabove_yuan = 1\npush = \"r00m-topic\"\n");
        service.demo->start();
        const auto get = [&](const QByteArray &headers = {}) {
            return ask(service.port, "GET /alerts HTTP/1.1\r\nHost: " + service.host() + "\r\n" + headers + "\r\n");
        };
        const auto ruleOf = [](const Answered &a) {
            return QJsonDocument::fromJson(a.body).object().value("rules").toArray().at(0).toObject();
        };
        QTRY_COMPARE_WITH_TIMEOUT(ruleOf(get()).value("pushMissing").toInt(), 1, 5000);
        const Answered anyone = get();
        QVERIFY2(!anyone.body.contains("r00m-topic"), anyone.body);
        QCOMPARE(QJsonDocument::fromJson(anyone.body).object().value("file").toObject().value("error"), QJsonValue());
        const QJsonObject owners = ruleOf(get(service.bearer()));
        QCOMPARE(owners.value("missingReceivers").toArray(), QJsonArray {"r00m-topic"});
        QVERIFY(owners.value("pushError").toString().contains(QLatin1String("r00m-topic")));
    }

    void aHandEditSinceReadingIsNeverLost_data()
    {
        QTest::addColumn<QByteArray>("edit");
        QTest::newRow("a rule added by hand") << QByteArray(HandWritten
                                                            + "\n[[rule]]\nname = \"by hand\"\nmarket = "
                                                              "\"Kraken\"\nbelow_yuan = 1\n");
        QTest::newRow("an edit under way, with a mistake")
            << QByteArray(HandWritten + "\n[[rule]]\nname = \"by hand\"\n");
        QTest::newRow("the file taken away") << QByteArray();
    }
    void aHandEditSinceReadingIsNeverLost()
    {
        QFETCH(QByteArray, edit);
        RulesService service;
        write(service.rules, HandWritten);
        const QByteArray headers = service.goodHeaders(); // the version as the page read it
        if (edit.isEmpty())
            QFile::remove(service.rules);
        else
            write(service.rules, edit);
        const Answered answer = ask(service.port, service.put(OneRule, headers));
        QCOMPARE(answer.status, 409);
        QCOMPARE(readAll(service.rules), edit.isEmpty() ? QByteArray("(no file)") : edit);
        QCOMPARE(service.written, 0);
        // Read again, a file with a mistake is still not written over: it is somebody's edit under way.
        const Answered retry = ask(service.port, service.put(OneRule, service.goodHeaders()));
        QCOMPARE(retry.status, QByteArray(QTest::currentDataTag()).contains("mistake") ? 409 : 200);
        // The page tells the two apart: a file changed since, or one to mend first.
        QCOMPARE(QJsonDocument::fromJson(answer.body).object().value("conflict").toString(), QStringLiteral("changed"));
        if (retry.status == 409)
            QCOMPARE(QJsonDocument::fromJson(retry.body).object().value("conflict").toString(),
                     QStringLiteral("mistake"));
    }

    void aRuleWithAMistakeIsNamedWithItsField_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("field");
        QTest::newRow("a bound of text") << QByteArray(R"({"name": "b", "market": "Kraken", "above_yuan": "high"})")
                                         << 1 << "above_yuan";
        QTest::newRow("an unknown field")
            << QByteArray(R"({"name": "b", "market": "Kraken", "above_yuan": 1, "colour": "red"})") << 1 << "colour";
        QTest::newRow("a duration that is none")
            << QByteArray(R"({"name": "b", "market": "Kraken", "quiet_for": "soon"})") << 1 << "quiet_for";
        QTest::newRow("a name twice") << QByteArray(R"({"name": "a", "market": "Kraken", "above_yuan": 1})") << 1
                                      << "name";
        QTest::newRow("an object for a value")
            << QByteArray(R"({"name": "b", "market": {"x": 1}, "above_yuan": 1})") << 1 << "market";
        QTest::newRow("no rule at all") << QByteArray("7") << 1 << QString();
    }
    void aRuleWithAMistakeIsNamedWithItsField()
    {
        QFETCH(QByteArray, rule);
        QFETCH(int, index);
        QFETCH(QString, field);
        RulesService service;
        write(service.rules, HandWritten);
        const QByteArray body = R"({"rules": [{"name": "a", "market": "Kraken", "above_yuan": 1}, )" + rule + "]}";
        const Answered answer = ask(service.port, service.put(body, service.goodHeaders()));
        QCOMPARE(answer.status, 400);
        const QJsonObject why = QJsonDocument::fromJson(answer.body).object();
        QCOMPARE(why.value("rule").toInt(-1), index);
        QCOMPARE(why.value("field").toString(), field);
        QVERIFY(!why.value("error").toString().isEmpty());
        QCOMPARE(readAll(service.rules), HandWritten);
    }

    void theKeyIsMadeOnceAndKeptForTheUserAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/tikvora/owner-key");
        QStringList said;
        auto say = [&](const QString &text) { said << text; };
        const auto made = OwnerKey::loadOrMake(path, say);
        QVERIFY(std::holds_alternative<OwnerKey>(made));
        const QByteArray key = std::get<OwnerKey>(made).text();
        QCOMPARE(key.size(), 43); // 256 bits
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(readAll(path), key + '\n');
        QCOMPARE(std::get<OwnerKey>(OwnerKey::loadOrMake(path, say)).text(), key);
        QTemporaryDir other;
        QVERIFY(std::get<OwnerKey>(OwnerKey::loadOrMake(other.filePath("owner-key"), say)).text() != key);

        // Readable by others: it is made the user's alone again, and kept.
        ::chmod(QFile::encodeName(path).constData(), 0644);
        said.clear();
        QCOMPARE(std::get<OwnerKey>(OwnerKey::loadOrMake(path, say)).text(), key);
        QCOMPARE(modeOf(path), 0600);
        QVERIFY2(said.join(' ').contains("could be read by others"), qPrintable(said.join(' ')));

        // No key in it (emptied, cut short): a new one.
        write(path, "short\n");
        const QByteArray renewed = std::get<OwnerKey>(OwnerKey::loadOrMake(path, say)).text();
        QVERIFY(renewed != key && renewed.size() == 43);
        QCOMPARE(modeOf(path), 0600);
    }

    // --page asks the service for a one-time code, which gives the page the key once: the key itself
    // is in no address. The address names the address the service is bound to, not "localhost".
    void pagePrintsTheAddressWithAOneTimeCode()
    {
        RulesService service;
        QProcess quoted;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        giveOwnHome(env, service.dir.path()); // the owner's key in its config/
        quoted.setProcessEnvironment(env);
        quoted.start(TIKVORA_QUOTED, {"--page", "--listen", QStringLiteral("localhost:%1").arg(service.port)});
        QVERIFY(quoted.waitForFinished(10000));
        QCOMPARE(quoted.exitCode(), 0);
        const QByteArray printed = quoted.readAllStandardOutput();
        const QRegularExpression address(
            QStringLiteral("^http://127.0.0.1:%1/#code=([A-Za-z0-9_-]{43})\n$").arg(service.port));
        const QRegularExpressionMatch match = address.match(QString::fromLatin1(printed));
        QVERIFY2(match.hasMatch(), printed.constData());
        QVERIFY(!printed.contains(service.key->text()));
        // The page's exchange: the key once, then never again for that code.
        const QByteArray exchange = "POST /owner/key HTTP/1.1\r\nHost: " + service.host() + "\r\nOrigin: http://"
            + service.host() + "\r\nContent-Type: application/json\r\n";
        const QByteArray body = "{\"code\": \"" + match.captured(1).toLatin1() + "\"}";
        const auto post = [&] {
            return ask(service.port,
                       exchange + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        };
        const Answered first = post();
        QCOMPARE(first.status, 200);
        QCOMPARE(QJsonDocument::fromJson(first.body).object().value("key").toString().toLatin1(), service.key->text());
        const Answered second = post();
        QCOMPARE(second.status, 403);
        QVERIFY(!second.body.contains(service.key->text()));
    }

    // The menu's way: the browser is given a file of the user's alone, which
    // forwards to the address with a one-time code; the key is on no command line and in no file.
    void openPageGivesTheBrowserAFileNotTheKey()
    {
        RulesService service;
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("bin"));
        QDir().mkpath(dir.filePath("runtime"));
        QFile::setPermissions(dir.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Written whole, then renamed: the test looks as soon as the file is there.
        write(dir.filePath("bin/xdg-open"),
              "#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/asked.part\" && "
              "mv \"$(dirname \"$0\")/asked.part\" \"$(dirname \"$0\")/asked\"\n");
        QFile::setPermissions(dir.filePath("bin/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess quoted;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        giveOwnHome(env, service.dir.path()); // the owner's key in its config/
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime")); // where the test looks for the page's file
        env.insert("PATH", dir.filePath("bin") + ":" + env.value("PATH"));
        quoted.setProcessEnvironment(env);
        quoted.start(TIKVORA_QUOTED, {"--open-page", "--listen", QStringLiteral("127.0.0.1:%1").arg(service.port)});
        QVERIFY(quoted.waitForFinished(10000));
        QCOMPARE(quoted.exitCode(), 0);
        QTRY_VERIFY(QFile::exists(dir.filePath("bin/asked")));
        const QString opened = QString::fromUtf8(readAll(dir.filePath("bin/asked")));
        QCOMPARE(opened, dir.filePath("runtime/tikvora/open-page.html"));
        QCOMPARE(modeOf(opened), 0600);
        const QByteArray page = readAll(opened);
        QVERIFY2(page.contains(QStringLiteral("url=http://127.0.0.1:%1/#code=").arg(service.port).toLatin1()), page);
        QVERIFY(!page.contains(service.key->text()));
    }
};

QTEST_GUILESS_MAIN(TestRulesApi)
#include "tst_rulesapi.moc"
