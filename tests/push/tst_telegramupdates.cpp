// The answers that come back from Telegram: an onset's buttons as the bot
// sends them, their callback data signed and within Telegram's 64 bytes, the
// presses read by long polling from the stand-in, each answered, those of
// another chat refused, and Telegram's retry_after kept.
#include "push/alertpush.h"
#include "push/telegramupdates.h"
#include "support/standintelegram.h"

#include <QSignalSpy>
#include <QtTest>

using Push::ButtonAnswer;

namespace {
const QByteArray Key = QByteArrayLiteral("0123456789abcdef0123456789abcdef");

Push::PushMessage onsetWithButtons(const QString &rule, qint64 onsetMs)
{
    Push::PushMessage m;
    m.event = Push::AlertEvent::Onset;
    m.rule = rule;
    m.title = Push::pushTitle(rule);
    m.text = QStringLiteral("Kraken 高于 ¥500,000（¥501,230）");
    m.time = QDateTime::currentDateTimeUtc();
    m.buttons = {{QStringLiteral("知道了"), Push::buttonData(ButtonAnswer::Acknowledge, rule, onsetMs, Key)},
                 {QStringLiteral("静音 1 小时"), Push::buttonData(ButtonAnswer::SnoozeHour, rule, onsetMs, Key)},
                 {QStringLiteral("静音到明早"), Push::buttonData(ButtonAnswer::SnoozeMorning, rule, onsetMs, Key)}};
    return m;
}
} // namespace

class TestTelegramUpdates : public QObject {
    Q_OBJECT
private slots:
    void buttonDataIsSignedAndShort_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::newRow("short") << QStringLiteral("高于 50 万");
        QTest::newRow("as long as a name may be") << QString(200, QChar(0x4EF7));
    }
    void buttonDataIsSignedAndShort()
    {
        QFETCH(QString, rule);
        const qint64 onset = 1798700000123;
        const QByteArray data = Push::buttonData(ButtonAnswer::SnoozeMorning, rule, onset, Key);
        QVERIFY2(data.size() <= 64, data.constData());
        const std::optional<Push::ButtonData> read = Push::readButtonData(data, Key);
        QVERIFY(read);
        QCOMPARE(read->answer, ButtonAnswer::SnoozeMorning);
        QCOMPARE(read->onsetMs, onset);
        QCOMPARE(read->ruleTag, Push::ruleTag(rule));
        // Another key's, or changed by a byte (another onset, another answer): not the service's.
        QVERIFY(!Push::readButtonData(data, QByteArray(32, 'k')));
        QByteArray other = data;
        other[0] = 'a';
        QVERIFY(!Push::readButtonData(other, Key));
        QVERIFY(!Push::readButtonData("a.1.x.y", Key));
        QVERIFY(!Push::readButtonData(data, QByteArray()));
    }

    // The push carries the buttons; a press in the chat comes back, is answered and the message edited.
    void aPressComesBackAndIsAnswered()
    {
        StandInTelegram telegram;
        Push::AlertPush push(telegram.receiver(), Push::AlertPush::Limits());
        push.send(onsetWithButtons(QStringLiteral("高于 50 万"), 1798700000123));
        QTRY_COMPARE(push.delivered(), 1);
        QCOMPARE(telegram.messages().size(), size_t(1));
        const StandInTelegram::Message sent = telegram.messages().front();
        QCOMPARE(sent.buttons.size(), 3);
        QCOMPARE(sent.buttons.at(0).toObject().value("text").toString(), QStringLiteral("知道了"));

        Push::TelegramUpdates updates(telegram.receiver(), {telegram.chat}, {std::chrono::seconds(30)});
        QStringList said;
        updates.warn = [&](const QString &text) { said << text; };
        QSignalSpy pressed(&updates, &Push::TelegramUpdates::pressed);
        updates.start();
        QTRY_COMPARE(telegram.polls(), 1); // held, nothing to give
        const QString query = telegram.press(sent.id, 1);
        QTRY_COMPARE(pressed.count(), 1);
        const auto press = pressed.at(0).at(0).value<Push::TelegramUpdates::Press>();
        QCOMPARE(press.queryId, query);
        QCOMPARE(press.chat, telegram.chat);
        QCOMPARE(press.messageId, sent.id);
        QCOMPARE(press.by, QStringLiteral("@li_wei"));
        const std::optional<Push::ButtonData> data = Push::readButtonData(press.data, Key);
        QVERIFY(data);
        QCOMPARE(data->answer, ButtonAnswer::SnoozeHour);
        updates.answer(press.queryId, QStringLiteral("已静音至 10:00"));
        updates.edit(press.chat, press.messageId, press.messageText + QStringLiteral("\n\n已静音至 10:00"),
                     {{QStringLiteral("取消静音"), "l.x"}});
        QTRY_COMPARE(telegram.message(sent.id)->edits, 1);
        QCOMPARE(telegram.answered().value(query), QStringLiteral("已静音至 10:00"));
        QVERIFY(telegram.message(sent.id)->text.endsWith(QStringLiteral("已静音至 10:00")));
        QCOMPARE(telegram.message(sent.id)->buttons.size(), 1);
        // The update was confirmed by the next poll's offset: it does not come again.
        QTRY_COMPARE(telegram.polls(), 2);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(telegram.refused(), 0);
        QCOMPARE(said, QStringList());
    }

    // A press in another chat (the bot added to a stranger's group, a message forwarded), or on another bot's
    // message, is answered, and no more.
    void aPressOfAnotherChatIsRefused()
    {
        StandInTelegram telegram;
        Push::AlertPush push(telegram.receiver(), Push::AlertPush::Limits());
        push.send(onsetWithButtons(QStringLiteral("高于 50 万"), 1798700000123));
        QTRY_COMPARE(push.delivered(), 1);
        Push::TelegramUpdates updates(telegram.receiver(), {telegram.chat});
        QSignalSpy pressed(&updates, &Push::TelegramUpdates::pressed);
        updates.start();
        const QString query = telegram.press(telegram.messages().front().id, 0, QStringLiteral("-100999"));
        // A message of another bot in the same chat, its button's data copied.
        const QByteArray data
            = telegram.messages().front().buttons.at(0).toObject().value("callback_data").toString().toUtf8();
        const QString another = telegram.pressWith(99, data, QString(), QStringLiteral("654321:an0therB0t"));
        QTRY_VERIFY(telegram.answered().contains(query) && telegram.answered().contains(another));
        QVERIFY(telegram.answered().value(query).contains(QStringLiteral("不能")));
        QVERIFY(telegram.answered().value(another).contains(QStringLiteral("不能")));
        QCOMPARE(pressed.count(), 0);
    }

    // Telegram asks to wait: the answer goes after the wait, not before.
    void retryAfterIsKept()
    {
        StandInTelegram telegram;
        telegram.tooMany(QStringLiteral("answerCallbackQuery"), 1);
        Push::TelegramUpdates updates(telegram.receiver(), {telegram.chat});
        connect(&updates, &Push::TelegramUpdates::pressed, &updates,
                [&](const Push::TelegramUpdates::Press &p) { updates.answer(p.queryId, QStringLiteral("已确认")); });
        updates.start();
        const QString query = telegram.pressWith(41, "a.b.c.d");
        QTRY_VERIFY_WITH_TIMEOUT(telegram.answered().contains(query), 10000);
        QCOMPARE(telegram.early(), 0);
        QCOMPARE(telegram.calls().count(QStringLiteral("answerCallbackQuery")), 2);
    }
};

QTEST_GUILESS_MAIN(TestTelegramUpdates)
#include "tst_telegramupdates.moc"
