#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstring>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace Push {

// The services an alert can reach a phone through, each in its own form,
// described in a file of its own (kind.h, list.cpp) and told by the name the
// rules file gives it. The constants are the kinds other code names; a new
// kind needs none.
class ReceiverKind {
public:
    constexpr ReceiverKind() = default;
    constexpr explicit ReceiverKind(const char *name) : m_name(name) {}
    const char *name() const { return m_name; }
    friend bool operator==(ReceiverKind a, ReceiverKind b) { return std::strcmp(a.m_name, b.m_name) == 0; }
    friend bool operator!=(ReceiverKind a, ReceiverKind b) { return !(a == b); }
    friend bool operator<(ReceiverKind a, ReceiverKind b) { return std::strcmp(a.m_name, b.m_name) < 0; }

    static const ReceiverKind Ntfy; // a plain-text POST with a Title header (and any webhook that takes that)
    static const ReceiverKind Webhook; // one JSON object of ours (Home Assistant, n8n)
    static const ReceiverKind DingTalk; // a group robot, signed with its secret when it has one
    static const ReceiverKind Feishu; // likewise (Lark)
    static const ReceiverKind WeCom; // a group robot
    static const ReceiverKind Bark; // iPhones
    static const ReceiverKind Telegram; // a bot's sendMessage to a chat
    static const ReceiverKind Gotify; // self-hosted

private:
    const char *m_name = "ntfy";
};
inline constexpr ReceiverKind ReceiverKind::Ntfy {"ntfy"};
inline constexpr ReceiverKind ReceiverKind::Webhook {"webhook"};
inline constexpr ReceiverKind ReceiverKind::DingTalk {"dingtalk"};
inline constexpr ReceiverKind ReceiverKind::Feishu {"feishu"};
inline constexpr ReceiverKind ReceiverKind::WeCom {"wecom"};
inline constexpr ReceiverKind ReceiverKind::Bark {"bark"};
inline constexpr ReceiverKind ReceiverKind::Telegram {"telegram"};
inline constexpr ReceiverKind ReceiverKind::Gotify {"gotify"};
const char *kindName(ReceiverKind kind);
std::optional<ReceiverKind> kindNamed(const QString &name);
QStringList receiverKindNames();

// A named way to reach the user: its kind, the address its app gives, and
// what it needs besides (a signing secret, a chat).
struct Receiver {
    QString name; // as the rules file names it; empty for an address given alone (ntfy's form)
    ReceiverKind kind = ReceiverKind::Ntfy;
    QUrl url;
    QString secret; // DingTalk's and Feishu's signing secret
    QString chat; // Telegram's chat id
    QString level = QString(); // Bark's for its urgent alerts: "critical" rings through mute and Do Not Disturb; empty: its own
    // How it may be said: its name, else the address's host alone (a topic
    // in the path, a token in the query, can be as secret as a password).
    QString shown() const;
    // Whatever of it is secret, to be kept out of anything said (scrubbedOf,
    // secretforms.h): the signing secret, the path's token, the query's
    // values, the user and password with their Basic forms.
    QStringList secrets() const;
    // An address given alone: no name, pushed in ntfy's form.
    static Receiver address(const QUrl &url) { return {QString(), ReceiverKind::Ntfy, url, QString(), QString()}; }
};

// A receiver from the fields the rules file gives it; why not, naming the field.
struct ReceiverMistake {
    QString field;
    QString reason;
};
// Whether `text` may name a receiver: up to 40 letters, digits, _ and -.
bool isReceiverName(const QString &text);
// `fields` by their names in the table of fields (receiverfields.h); one not given is none.
using ReceiverTexts = std::map<QString, QString>;
std::variant<Receiver, ReceiverMistake> makeReceiver(const QString &name, const ReceiverTexts &fields);

// The receivers of a rules file's text, its [receiver.NAME] tables, by
// name; why not, with the line and the receiver's name.
struct ReceiversMistake {
    int line = 0;
    QString name;
    QString field;
    QString reason;
};
using Receivers = std::map<QString, Receiver>;
std::variant<Receivers, ReceiversMistake> readReceivers(const QByteArray &rulesFileText);
// (The same of a file parsed already: receiverstable.h.)

// The receiver `name` of the rules file at `path`, for a push that names
// one; why not, in words that repeat no address.
std::variant<Receiver, QString> receiverInFile(const QString &path, const QString &name);

} // namespace Push

Q_DECLARE_METATYPE(Push::ReceiverKind)
