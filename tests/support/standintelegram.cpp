#include "support/standintelegram.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <chrono>

namespace {
// A steady clock, as the retry_after deadlines in m_notBefore must not move when the system's time
// is set.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

StandInTelegram::StandInTelegram(QObject *parent) : QObject(parent), m_pollTimer(new QTimer(this))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &StandInTelegram::onConnection);
    m_pollTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &StandInTelegram::answerPoll);
}

// The address ends after the token, and handle() expects "/" and the method to follow. The token
// and chat are copied as they are now, while requests are judged by the members' values when they
// come, so set both before calling this.
Push::Receiver StandInTelegram::receiver(const QString &name) const
{
    Push::Receiver r;
    r.name = name;
    r.kind = Push::ReceiverKind::Telegram;
    r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/bot%2").arg(m_server.serverPort()).arg(token));
    r.chat = chat;
    return r;
}

// The pointer is into m_messages, so it holds only until the next sendMessage, which may move the
// vector's elements.
const StandInTelegram::Message *StandInTelegram::message(qint64 id) const
{
    for (const Message &m : m_messages)
        if (m.id == id)
            return &m;
    return nullptr;
}

// Replaces what was left of an earlier call for the same method. The seconds run from each 429
// given, not from here: with a count of 2, the second 429 goes to the first call that comes after
// the first wait is over.
void StandInTelegram::tooMany(const QString &method, int seconds, int count)
{
    m_tooMany[method] = {seconds, count};
}

// Sends back the callback_data the button holds now, so after an edit it is the new one. `button`
// must be an index within the stored row; an unknown message gives "?" as data.
QString StandInTelegram::press(qint64 messageId, int button, const QString &inChat)
{
    const Message *m = message(messageId);
    return pressWith(messageId,
                     m ? m->buttons.at(button).toObject().value("callback_data").toString().toUtf8() : QByteArray("?"),
                     inChat);
}

QString StandInTelegram::pressWith(qint64 messageId, const QByteArray &data, const QString &inChat,
                                   const QString &sentBy)
{
    const Message *m = message(messageId);
    const QString id = QStringLiteral("4382bfdwdsb323b2d%1").arg(m_nextQuery++);
    // Known but not yet answered: answerCallbackQuery takes an id only while its value here is
    // false.
    m_queries.insert(id, false);
    const QString where = inChat.isEmpty() ? (m ? m->chat : chat) : inChat;
    queue({{"update_id", double(m_nextUpdate++)},
           {"callback_query",
            QJsonObject {
                {"id", id},
                {"from",
                 QJsonObject {{"id", 111222333}, {"is_bot", false}, {"first_name", "Li"}, {"username", "li_wei"}}},
                {"chat_instance", "-8894352217"},
                {"data", QString::fromUtf8(data)},
                {"message",
                 QJsonObject {{"message_id", double(messageId)},
                              // Sent by the bot whose token it is (its id the token's number), or another.
                              {"from",
                               QJsonObject {{"id", (sentBy.isEmpty() ? token : sentBy).section(u':', 0, 0).toDouble()},
                                            {"is_bot", true},
                                            {"first_name", "Tikvora"}}},
                              {"date", double(QDateTime::currentSecsSinceEpoch())},
                              {"chat", QJsonObject {{"id", where.toDouble()}, {"type", "group"}}},
                              {"text", m ? m->text : QStringLiteral("…")}}}}}});
    return id;
}

// Stores the update first, so that a held poll's answer includes it; with no poll held, it waits
// for the next getUpdates.
void StandInTelegram::queue(const QJsonObject &update)
{
    m_updates.push_back(update);
    if (m_poll)
        answerPoll();
}

// The HTTP status follows the JSON: 200 when "ok" is true, else its error_code.
// disconnectFromHost() closes only after the pending bytes are written, and each connection
// carries one answer.
void StandInTelegram::reply(QTcpSocket *socket, const QJsonObject &answer)
{
    const QByteArray body = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    const int code = answer.value("ok").toBool() ? 200 : answer.value("error_code").toInt(400);
    socket->write("HTTP/1.1 " + QByteArray::number(code) + (code == 200 ? " OK" : " Error")
                  + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QJsonObject StandInTelegram::refusal(int code, const QString &why)
{
    ++m_refused;
    return {{"ok", false}, {"error_code", code}, {"description", why}};
}

// Ends the held poll, with an empty result when the timeout ran out first. The updates sent stay
// in m_updates until a later offset confirms them, so a poll with the same offset gets them again.
void StandInTelegram::answerPoll()
{
    m_pollTimer->stop();
    // m_poll is a QPointer, so it is null too when the client has gone and its socket was deleted.
    if (!m_poll)
        return;
    QJsonArray result;
    // At most 100 updates go in one answer; the rest stay for the next poll.
    for (const QJsonObject &u : m_updates)
        if (qint64(u.value("update_id").toDouble()) >= m_pollOffset && result.size() < 100)
            result.append(u);
    QTcpSocket *socket = m_poll;
    // Cleared before the reply, so that this socket can't be answered a second time.
    m_poll.clear();
    reply(socket, {{"ok", true}, {"result", result}});
}

void StandInTelegram::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // One buffer for each connection, shared with the lambda and freed with it, as a request
        // may arrive over several readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            for (const QByteArray &l : lines)
                if (l.toLower().startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
            // Waits for the whole body: with the blank line found at 120 and a Content-Length of
            // 30, nothing is handled before 154 bytes are in. Without that header the length is 0.
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QByteArray line = lines.value(0).trimmed();
            const QByteArray body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            handle(socket, line, body);
        });
    }
}

void StandInTelegram::handle(QTcpSocket *socket, const QByteArray &line, const QByteArray &body)
{
    const QByteArray target = line.split(' ').value(1);
    const QByteArray path = target.split('?').value(0);
    const QByteArray prefix = "/bot" + token.toUtf8() + "/";
    if (!path.startsWith(prefix))
        return reply(socket, refusal(401, QStringLiteral("Unauthorized")));
    const QString method = QString::fromUtf8(path.mid(prefix.size()));
    // Noted before any 429, so calls() includes the calls refused for coming too soon, but not
    // those with a wrong token. onCall runs here too, so a tooMany() made in it applies to this
    // very call.
    m_calls << method;
    if (onCall)
        onCall(method);
    // Parameters may come in the JSON body or the query string, the query's winning for the same
    // name. Those from the query are strings, which is why call() reads numbers through
    // toVariant().
    QJsonObject params = QJsonDocument::fromJson(body).object();
    for (const auto &[k, v] : QUrlQuery(QString::fromUtf8(target.mid(path.size() + 1))).queryItems())
        params.insert(k, v);
    // Its retry_after is counted from its answer: what comes sooner is refused again.
    if (const auto wait = m_notBefore.find(method); wait != m_notBefore.end() && steadyMs() < wait->second) {
        // Checked before the forced answers, so a call that comes too soon doesn't use up one of
        // them, nor does it push the deadline back.
        ++m_early;
        // Rounded up to whole seconds: with 1200 ms left, (1200 + 999) / 1000 gives 2, so a client
        // that waits as told isn't early again.
        const int left = int((wait->second - steadyMs() + 999) / 1000);
        return reply(socket,
                     {{"ok", false},
                      {"error_code", 429},
                      {"description", QStringLiteral("Too Many Requests: retry after %1").arg(left)},
                      {"parameters", QJsonObject {{"retry_after", left}}}});
    }
    if (auto forced = m_tooMany.find(method); forced != m_tooMany.end() && forced->second.second > 0) {
        --forced->second.second;
        const int seconds = forced->second.first;
        m_notBefore[method] = steadyMs() + seconds * 1000;
        return reply(socket,
                     {{"ok", false},
                      {"error_code", 429},
                      {"description", QStringLiteral("Too Many Requests: retry after %1").arg(seconds)},
                      {"parameters", QJsonObject {{"retry_after", seconds}}}});
    }
    bool held = false;
    // `held` means the socket is call()'s affair: it is kept for later or was answered already,
    // and a reply here would be a second one.
    const QJsonObject answer = call(method, params, socket, held);
    if (!held)
        reply(socket, answer);
}

// True if the markup must be refused. No markup at all is fine and leaves `row` empty. Buttons of
// every row are checked, but `row` gets only the first, so press() can reach no other.
bool StandInTelegram::badButtons(const QJsonValue &markup, QJsonArray &row) const
{
    if (markup.isUndefined())
        return false;
    const QJsonValue keyboard = markup.toObject().value("inline_keyboard");
    if (!keyboard.isArray())
        return true;
    for (const QJsonValue &r : keyboard.toArray()) {
        if (!r.isArray())
            return true;
        for (const QJsonValue &b : r.toArray()) {
            // Measured in UTF-8 bytes, not characters: 21 Chinese characters of 3 bytes each make
            // 63 and pass, 22 make 66 and are refused.
            const QByteArray data = b.toObject().value("callback_data").toString().toUtf8();
            if (b.toObject().value("text").toString().isEmpty() || data.isEmpty() || data.size() > 64)
                return true;
        }
    }
    row = keyboard.toArray().at(0).toArray();
    return false;
}

QJsonObject StandInTelegram::call(const QString &method, const QJsonObject &params, QTcpSocket *socket, bool &held)
{
    if (method == QLatin1String("sendMessage")) {
        if (params.value("chat_id").toVariant().toString() != chat)
            return refusal(400, QStringLiteral("Bad Request: chat not found"));
        const QString text = params.value("text").toString();
        if (text.isEmpty())
            return refusal(400, QStringLiteral("Bad Request: message text is empty"));
        if (text.size() > 4096)
            return refusal(400, QStringLiteral("Bad Request: message is too long"));
        QJsonArray row;
        if (badButtons(params.value("reply_markup"), row))
            return refusal(400, QStringLiteral("Bad Request: BUTTON_DATA_INVALID"));
        // Messages are never removed, so the ids are unique and run 17, 18, 19 and on.
        const qint64 id = qint64(m_messages.size()) + 17;
        m_messages.push_back({id, chat, text, row, 0});
        return {{"ok", true},
                {"result",
                 QJsonObject {{"message_id", double(id)},
                              {"chat", QJsonObject {{"id", chat.toDouble()}, {"type", "group"}}},
                              {"date", double(QDateTime::currentSecsSinceEpoch())},
                              {"text", text}}}};
    }
    if (method == QLatin1String("getUpdates")) {
        ++m_polls;
        // An offset of 700000002 drops update 700000001 and keeps 700000002. With 0, or none
        // given, nothing is confirmed.
        const qint64 offset = qint64(params.value("offset").toVariant().toLongLong());
        // Those below the offset are confirmed: gone.
        if (offset > 0)
            m_updates.erase(
                std::remove_if(m_updates.begin(), m_updates.end(),
                               [&](const QJsonObject &u) { return qint64(u.value("update_id").toDouble()) < offset; }),
                m_updates.end());
        // The older poll must be ended before m_poll is overwritten, or its client would be left
        // without an answer.
        if (m_poll)
            reply(m_poll,
                  refusal(409,
                          QStringLiteral("Conflict: terminated by other getUpdates request; make sure "
                                         "that only one bot instance is running")));
        m_pollOffset = offset;
        m_poll = socket;
        held = true;
        // Updates already waiting are sent at once. Otherwise the timer starts, or starts anew if
        // the ended poll's was still running; a timeout of 0 gives an empty answer on the event
        // loop's next turn.
        if (!m_updates.empty())
            answerPoll();
        else
            m_pollTimer->start(std::chrono::seconds(params.value("timeout").toVariant().toInt()));
        return {};
    }
    if (method == QLatin1String("answerCallbackQuery")) {
        const QString id = params.value("callback_query_id").toString();
        if (!m_queries.contains(id) || m_queries.value(id))
            return refusal(400,
                           QStringLiteral("Bad Request: query is too old and response timeout expired or "
                                          "query ID is invalid"));
        // Refused before the query is marked as answered, so the same press can still be answered
        // with a shorter text.
        if (params.value("text").toString().size() > 200)
            return refusal(400, QStringLiteral("Bad Request: MESSAGE_TOO_LONG"));
        m_queries.insert(id, true);
        m_answered.insert(id, params.value("text").toString());
        return {{"ok", true}, {"result", true}};
    }
    if (method == QLatin1String("editMessageText")) {
        const qint64 id = params.value("message_id").toVariant().toLongLong();
        Message *m = nullptr;
        for (Message &each : m_messages)
            if (each.id == id && each.chat == params.value("chat_id").toVariant().toString())
                m = &each;
        if (!m)
            return refusal(400, QStringLiteral("Bad Request: message to edit not found"));
        // An edit without reply_markup leaves the row empty, and so takes the message's buttons
        // away.
        QJsonArray row;
        if (badButtons(params.value("reply_markup"), row))
            return refusal(400, QStringLiteral("Bad Request: BUTTON_DATA_INVALID"));
        const QString text = params.value("text").toString();
        if (text.isEmpty())
            return refusal(400, QStringLiteral("Bad Request: message text is empty"));
        // Both must be the same to be refused: a new text with the old buttons passes, as do new
        // buttons under the old text. So `edits` counts real changes only.
        if (text == m->text && row == m->buttons)
            return refusal(400,
                           QStringLiteral("Bad Request: message is not modified: specified new message content "
                                          "and reply markup are exactly the same as a current content and reply "
                                          "markup of the message"));
        m->text = text;
        m->buttons = row;
        ++m->edits;
        return {{"ok", true}, {"result", QJsonObject {{"message_id", double(id)}, {"text", text}}}};
    }
    return refusal(404, QStringLiteral("Not Found"));
}
