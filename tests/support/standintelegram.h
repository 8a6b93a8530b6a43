#pragma once
#include "push/receivers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <map>
#include <vector>

class QTcpSocket;
class QTimer;

// A stand-in of Telegram's Bot API on loopback, for one bot and its chat:
// sendMessage (with inline buttons), getUpdates as a long poll (held until
// an update comes or its timeout is over; an update confirmed by a later
// call's offset; a second poll ends the first with 409, as Telegram does),
// answerCallbackQuery and editMessageText. It checks what Telegram checks:
// the token, the chat, a text of 1 to 4096 characters, buttons with
// callback_data of 1 to 64 bytes, a press answered once and only a press it
// made, an edit of a message it sent in that chat that changes something.
// The test presses buttons as a user would.
class StandInTelegram : public QObject {
    Q_OBJECT
public:
    explicit StandInTelegram(QObject *parent = nullptr);

    Push::Receiver receiver(const QString &name = QStringLiteral("phone")) const;
    QString token = QStringLiteral("123456:t0ken0fTheB0t");
    QString chat = QStringLiteral("-1001234567");

    struct Message {
        qint64 id = 0;
        QString chat;
        QString text;
        QJsonArray buttons; // the first row of inline_keyboard, as sent or last edited
        int edits = 0;
    };
    const std::vector<Message> &messages() const { return m_messages; }
    const Message *message(qint64 id) const;
    // A user presses the message's button `button` (from 0), in `inChat`
    // (the message's own by default, as a client can only): the query's id.
    QString press(qint64 messageId, int button, const QString &inChat = QString());
    // A press sending `data` of the test's, as a modified client may; on a message another bot sent (the token
    // `sentBy` names it), where that bot shares the chat.
    QString pressWith(qint64 messageId, const QByteArray &data, const QString &inChat = QString(),
                      const QString &sentBy = QString());
    // The presses answered, by query id: the text shown.
    const QMap<QString, QString> &answered() const { return m_answered; }
    int refused() const { return m_refused; } // requests refused with a 400 or 401
    int polls() const { return m_polls; }
    int early() const { return m_early; } // came before a retry_after was over
    // The next `count` calls of `method` are answered 429 with retry_after `seconds`.
    void tooMany(const QString &method, int seconds, int count = 1);
    QStringList calls() const { return m_calls; } // the methods called, in order
    std::function<void(const QString &method)> onCall;

private:
    void onConnection();
    void handle(QTcpSocket *socket, const QByteArray &line, const QByteArray &body);
    QJsonObject call(const QString &method, const QJsonObject &params, QTcpSocket *socket, bool &held);
    void queue(const QJsonObject &update);
    void answerPoll();
    static void reply(QTcpSocket *socket, const QJsonObject &answer);
    QJsonObject refusal(int code, const QString &why);
    bool badButtons(const QJsonValue &markup, QJsonArray &row) const;

    QTcpServer m_server;
    std::vector<Message> m_messages;
    std::vector<QJsonObject> m_updates; // not yet confirmed
    qint64 m_nextUpdate = 700000001;
    int m_nextQuery = 1;
    QMap<QString, bool> m_queries; // made: answered?
    QMap<QString, QString> m_answered;
    QPointer<QTcpSocket> m_poll; // the getUpdates held
    qint64 m_pollOffset = 0;
    QTimer *m_pollTimer;
    std::map<QString, std::pair<int, int>> m_tooMany; // method -> (seconds, count)
    std::map<QString, qint64> m_notBefore; // method -> steady ms
    QStringList m_calls;
    int m_refused = 0;
    int m_polls = 0;
    int m_early = 0;
};
