#pragma once
#include "push/pushforms.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace Proxies {
class ProxyRoutes;
}

namespace Push {

// What an alert's button answers.
enum class ButtonAnswer : char {
    Acknowledge = 'a', // 知道了
    SnoozeHour = 'h', // 静音 1 小时
    SnoozeMorning = 'm', // 静音到明早
    Lift = 'l', // 取消静音
};

// A button's callback data: the answer, the onset it answers (its start,
// milliseconds since 1970) and the rule (by a tag of its name, which may be
// longer than the data can be), signed with the service's key, so that data
// the service did not make (a client may send any) is refused. Under
// Telegram's 64 bytes whatever the rule's name.
QByteArray buttonData(ButtonAnswer answer, const QString &rule, qint64 onsetMs, const QByteArray &key);
QByteArray ruleTag(const QString &rule);
struct ButtonData {
    ButtonAnswer answer;
    QByteArray ruleTag;
    qint64 onsetMs = 0;
};
// The data read and its signature checked; nothing when it is not the service's.
std::optional<ButtonData> readButtonData(const QByteArray &data, const QByteArray &key);

// Reads a Telegram bot's updates by long polling (getUpdates with an offset
// and a timeout: no webhook, no address of this machine's known outside),
// through the proxy every push takes, and hands over the presses of buttons
// in the chats its receivers name. Every press is answered
// (answerCallbackQuery: the user's client waits for it), those from any other
// chat with a refusal. The answers and edits it is asked for go one at a
// time, after the wait Telegram asks for (retry_after) when it asks for one.
class TelegramUpdates : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::seconds poll {50}; // how long Telegram holds a getUpdates with nothing to give
        std::chrono::milliseconds firstRetry {1000}; // after a failed poll, doubling
        std::chrono::milliseconds longestRetry {60000};
        std::chrono::milliseconds deadline {15000}; // of a call, and beyond `poll` of a poll
    };
    // `bot`: a Telegram receiver's address (https://api.telegram.org/bot<token>); `chats`: its receivers' chats.
    TelegramUpdates(const Receiver &bot, const QStringList &chats, const Limits &limits, QObject *parent = nullptr);
    TelegramUpdates(const Receiver &bot, const QStringList &chats, QObject *parent = nullptr)
        : TelegramUpdates(bot, chats, Limits(), parent)
    {
    }

    // The proxy routes its requests go by, the pushes' (they outlive it); none: direct.
    void setProxyRoutes(Proxies::ProxyRoutes *routes);
    void start();
    const Receiver &bot() const { return m_bot; }
    void setChats(const QStringList &chats) { m_chats = chats; }

    struct Press {
        QString queryId;
        QString chat;
        qint64 messageId = 0;
        QByteArray data;
        QString messageText; // the message's text as the chat shows it
        QString by; // who pressed: a user name, else a first name
    };
    // What the user's client shows for a moment after the press (up to 200 characters).
    void answer(const QString &queryId, const QString &text);
    // The message's text from now on, and its buttons (none: taken off).
    void edit(const QString &chat, qint64 messageId, const QString &text,
              const std::vector<PushMessage::Button> &buttons = {});

    int polls() const { return m_polls; }
    // Where troubles are said (standard error; the tests put their own), once until it works again.
    std::function<void(const QString &)> warn;

signals:
    // A button pressed in one of the chats, on one of the bot's messages: answer() it.
    void pressed(const Push::TelegramUpdates::Press &press);

private:
    void poll();
    void polled(int status, const QByteArray &body, const QString &error);
    void retryPoll(std::chrono::milliseconds wait);
    void sendNextCall();
    void say(const QString &text);
    QUrl methodUrl(const char *method) const;
    QString scrubbed(QString text) const;

    Receiver m_bot;
    QStringList m_chats;
    Limits m_limits;
    QNetworkAccessManager *m_pollNetwork;
    QNetworkAccessManager *m_callNetwork;
    QTimer *m_pollTimer;
    QTimer *m_callTimer;
    std::optional<qint64> m_offset;
    std::chrono::milliseconds m_pollRetry {0};
    struct Call {
        const char *method;
        QByteArray body;
        int attempts = 0;
    };
    std::deque<Call> m_calls;
    bool m_calling = false;
    bool m_failing = false;
    int m_polls = 0;
};

} // namespace Push

Q_DECLARE_METATYPE(Push::TelegramUpdates::Press)
