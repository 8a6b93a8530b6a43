// Telegram's updates of a bot, read by long polling:
// https://core.telegram.org/bots/api#getupdates (an update is confirmed by the
// next call's offset above its update_id), #callbackquery (the client waits
// for #answercallbackquery), #editmessagetext, #inlinekeyboardbutton
// (callback_data of 1 to 64 bytes). A refusal may ask for a wait
// (parameters.retry_after); 409 is another reader of the same bot, or a webhook.
#include "push/telegramupdates.h"
#include "common/secretforms.h"
#include "common/servicewait.h"
#include "proxies/download.h"
#include "proxies/proxies.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>

namespace Push {

namespace {
// This alphabet has letters, digits, "-" and "_" but no ".", which leaves the dot free to part the
// fields of a button's data. Without padding, 12 bytes become 16 characters and 9 become 12.
constexpr auto Base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr int SignatureBytes = 12;
constexpr size_t MostCallsWaiting = 100;

QByteArray signatureOf(const QByteArray &signedPart, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(signedPart, key, QCryptographicHash::Sha256)
        .left(SignatureBytes)
        .toBase64(Base64Url);
}

// JSON numbers are doubles here, and QString::number() of a double would write -1001234567890 with
// an exponent. Through qint64 it keeps its digits and matches the chat as the rules file writes
// it.
QString chatOf(const QJsonObject &chat)
{
    return QString::number(qint64(chat.value("id").toDouble()));
}
} // namespace

// Gives a name of any length the same 12 characters' room. The name cannot be read back from it:
// whoever handles a press has to compare it with the tags of the rules it knows.
QByteArray ruleTag(const QString &rule)
{
    return QCryptographicHash::hash(rule.toUtf8(), QCryptographicHash::Sha256).left(9).toBase64(Base64Url);
}

// The form is answer.onset.tag.signature, and the signature covers all before the last dot. An
// onset of 1700000000000 takes 8 digits in base 36, so the whole is 1 + 8 + 12 + 16 characters and
// 3 dots, 40 of the 64 bytes that callback_data may have. Changing a part's length or order
// changes what readButtonData() has to expect.
QByteArray buttonData(ButtonAnswer answer, const QString &rule, qint64 onsetMs, const QByteArray &key)
{
    const QByteArray signedPart
        = QByteArray(1, char(answer)) + '.' + QByteArray::number(onsetMs, 36) + '.' + ruleTag(rule);
    return signedPart + '.' + signatureOf(signedPart, key);
}

// Gives nothing for data of another form, under another key or with an unknown answer, without
// saying which it was. An empty key reads nothing.
std::optional<ButtonData> readButtonData(const QByteArray &data, const QByteArray &key)
{
    const QList<QByteArray> parts = data.split('.');
    if (key.isEmpty() || parts.size() != 4 || parts[0].size() != 1)
        return std::nullopt;
    // With four parts the last dot is the third, so these are the very bytes buttonData() signed.
    const QByteArray signedPart = data.left(data.lastIndexOf('.'));
    const QByteArray expected = signatureOf(signedPart, key);
    // Compared whole, whatever differs first.
    bool same = parts[3].size() == expected.size();
    for (qsizetype i = 0; same && i < expected.size(); ++i)
        same = (parts[3][i] ^ expected[i]) == 0 && same;
    const char answer = parts[0][0];
    bool number = false;
    const qint64 onset = parts[1].toLongLong(&number, 36);
    // The answer is held to the four known values before it is cast, so a ButtonAnswer given back
    // is one a switch can know.
    if (!same || !number
        || (answer != char(ButtonAnswer::Acknowledge) && answer != char(ButtonAnswer::SnoozeHour)
            && answer != char(ButtonAnswer::SnoozeMorning) && answer != char(ButtonAnswer::Lift)))
        return std::nullopt;
    return ButtonData {ButtonAnswer(answer), parts[2], onset};
}

// Polls and calls have a network manager and a timer each, so an answer to a press need not wait
// for a poll that the server holds open.
TelegramUpdates::TelegramUpdates(const Receiver &bot, const QStringList &chats, const Limits &limits, QObject *parent)
    : QObject(parent), m_bot(bot), m_chats(chats), m_limits(limits), m_pollNetwork(new QNetworkAccessManager(this)),
      m_callNetwork(new QNetworkAccessManager(this)), m_pollTimer(new QTimer(this)), m_callTimer(new QTimer(this))
{
    // Each use asks first whether warn is set, so an empty function makes it silent.
    warn = [](const QString &text) {
        const QString program = QCoreApplication::applicationName();
        std::fprintf(stderr, "%s: %s\n", qPrintable(program.isEmpty() ? QStringLiteral("tikvora") : program),
                     qPrintable(text));
    };
    Proxies::followProxyRoutes(*m_pollNetwork, nullptr);
    Proxies::followProxyRoutes(*m_callNetwork, nullptr);
    // Single shots, since polled() sets the time of the next poll and sendNextCall() that of the
    // next try; a repeating timer would start requests on top of those under way.
    m_pollTimer->setSingleShot(true);
    m_callTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, &TelegramUpdates::poll);
    connect(m_callTimer, &QTimer::timeout, this, &TelegramUpdates::sendNextCall);
}

void TelegramUpdates::setProxyRoutes(Proxies::ProxyRoutes *routes)
{
    Proxies::followProxyRoutes(*m_pollNetwork, routes);
    Proxies::followProxyRoutes(*m_callNetwork, routes);
}

// A path /bot123:abc gives /bot123:abc/getUpdates, with one slash whether or not the address ends
// in one. The token is part of the result, so texts that may quote it go through scrubbed().
QUrl TelegramUpdates::methodUrl(const char *method) const
{
    QUrl url = m_bot.url;
    url.setPath(url.path() + (url.path().endsWith(u'/') ? "" : "/") + QLatin1String(method));
    return url;
}

QString TelegramUpdates::scrubbed(QString text) const
{
    return Common::scrubbedOf(text, m_bot.secrets());
}

// Only the first failure of a run is said. The flag stays up until polled() gets a good answer,
// which keeps a long outage from repeating itself at every retry.
void TelegramUpdates::say(const QString &text)
{
    if (!m_failing && warn)
        warn(scrubbed(QStringLiteral("the buttons of %1's messages: %2").arg(m_bot.shown(), text)));
    m_failing = true;
}

void TelegramUpdates::start()
{
    // A wait already running is left alone, so starting again does not cut a retry's delay short.
    // The first poll comes from the event loop, not from within this call.
    if (!m_pollTimer->isActive())
        m_pollTimer->start(0);
}

void TelegramUpdates::poll()
{
    ++m_polls;
    QJsonObject body {{"timeout", int(m_limits.poll.count())}, {"allowed_updates", QJsonArray {"callback_query"}}};
    // Before any update has been seen there is no offset to give, and Telegram starts with the
    // earliest update not yet confirmed.
    if (m_offset)
        body.insert("offset", double(*m_offset));
    QNetworkRequest request(methodUrl("getUpdates"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora"));
    // A redirect then comes back as its own status and counts as a failure, and the request is not
    // repeated at another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The server may rightly hold the poll for its full time, so the deadline is added to it: a
    // poll of 50 s with a deadline of 10 s may take 60 s. The deadline alone would cut off quiet
    // polls.
    const Proxies::DownloadLimits limits {m_limits.poll + m_limits.deadline, 1024 * 1024};
    Proxies::startPost(*m_pollNetwork, request, QJsonDocument(body).toJson(QJsonDocument::Compact), limits, this,
                       [this](const Proxies::DownloadResult &r) { polled(r.status, r.body, r.error); });
}

void TelegramUpdates::retryPoll(std::chrono::milliseconds wait)
{
    m_pollTimer->start(wait);
}

void TelegramUpdates::polled(int status, const QByteArray &body, const QString &error)
{
    // Read before the status is looked at, because Telegram puts its description and its wait in
    // the body of a refusal too.
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    if (!error.isEmpty() || status != 200 || !reply.value("ok").toBool()) {
        const QString words
            = reply.value("description").toString(error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error);
        // A wait that Telegram asks for, held to an hour at most, is no failure to tell of:
        // nothing is said and the growing retry time stays as it was.
        if (const int wait = reply.value("parameters").toObject().value("retry_after").toInt(0); wait > 0) {
            Common::startServiceWait(*m_pollTimer, std::chrono::seconds(std::min(wait, 3600)));
            return;
        }
        if (status == 409)
            say(QStringLiteral("another program reads this bot's updates, or it has a webhook: %1").arg(words));
        else if (status == 401 || status == 404)
            say(QStringLiteral("Telegram refuses the bot's token: %1").arg(words));
        else
            say(QStringLiteral("cannot read the bot's updates: %1").arg(words));
        // Later and later; a refused token or another reader are not mended soon.
        m_pollRetry = std::min(m_limits.longestRetry, m_pollRetry.count() ? m_pollRetry * 2 : m_limits.firstRetry);
        // With a first retry of 5 s and a longest of 60 s, the waits run 5, 10, 20, 40 and then 60
        // s; the three statuses named here go to 60 s at once. A good answer starts the row anew.
        retryPoll(status == 409 || status == 401 || status == 404 ? m_limits.longestRetry : m_pollRetry);
        return;
    }
    if (m_failing && warn)
        warn(scrubbed(QStringLiteral("the buttons of %1's messages are read again").arg(m_bot.shown())));
    m_failing = false;
    m_pollRetry = std::chrono::milliseconds(0);
    const QJsonArray updates = reply.value("result").toArray();
    for (const QJsonValue &u : updates) {
        const QJsonObject update = u.toObject();
        // Update 41 makes the offset 42, which confirms it at the next poll. This stands before
        // the checks below so that updates passed over are confirmed as well; otherwise they would
        // come back with every poll.
        m_offset = std::max<qint64>(m_offset.value_or(0), qint64(update.value("update_id").toDouble()) + 1);
        const QJsonObject query = update.value("callback_query").toObject();
        if (query.isEmpty())
            continue;
        const QJsonObject message = query.value("message").toObject();
        const QJsonObject chat = message.value("chat").toObject();
        const QString queryId = query.value("id").toString();
        const QString chatId = chatOf(chat);
        const QString username = chat.value("username").toString();
        // The bot's own message (its id is its token's number), in one of its receivers' chats.
        const QJsonValue sender = message.value("from").toObject().value("id");
        // From /bot123:abc the last segment is bot123:abc, without its first three characters
        // 123:abc, and up to the colon 123.
        const QString botId = m_bot.url.path().section(u'/', -1).mid(3).section(u':', 0, 0);
        // A message without a sender passes, as a channel's posts name none, but a press without
        // its message does not. The chat may be listed by its number or as @username, so both are
        // looked for.
        const bool ours = !message.isEmpty()
            && (sender.isUndefined() || QString::number(qint64(sender.toDouble())) == botId)
            && (m_chats.contains(chatId) || (!username.isEmpty() && m_chats.contains(u'@' + username)));
        if (!ours) {
            // Refused, yet still answered, as the client waits for an answer to any press.
            answer(queryId, QStringLiteral("这个聊天不能回答 Tikvora 的提醒"));
            continue;
        }
        const QJsonObject from = query.value("from").toObject();
        // This "from" is the one who pressed, where the message's own "from" above is the bot. The
        // username is optional in Telegram, hence the first name in its place.
        const QString by = from.value("username").toString().isEmpty() ? from.value("first_name").toString()
                                                                       : u'@' + from.value("username").toString();
        // The data go out as they came: checking them against the key is left to readButtonData().
        emit pressed(Press {queryId, chatId, qint64(message.value("message_id").toDouble()),
                            query.value("data").toString().toUtf8(), message.value("text").toString(), by});
    }
    // At once after updates; after none, a moment first: Telegram holds a poll with nothing to give, a server
    // that does not would otherwise be asked without end.
    retryPoll(updates.isEmpty() ? m_limits.firstRetry : std::chrono::milliseconds(0));
}

void TelegramUpdates::answer(const QString &queryId, const QString &text)
{
    // With 100 calls waiting a new one is dropped without a word, which bounds the queue while
    // Telegram cannot be reached.
    if (m_calls.size() >= MostCallsWaiting)
        return;
    m_calls.push_back({"answerCallbackQuery",
                       QJsonDocument(QJsonObject {{"callback_query_id", queryId}, {"text", text.left(200)}})
                           .toJson(QJsonDocument::Compact)});
    // m_calling stays true through the waits between tries, so a call added then only joins the
    // queue and neither overtakes the first nor cuts its wait short.
    if (!m_calling)
        sendNextCall();
}

// Replaces the text and the buttons together: buttons that are to stay must be given again. It
// shares answer()'s queue and its bound, so calls go out in the order they were made.
void TelegramUpdates::edit(const QString &chat, qint64 messageId, const QString &text,
                           const std::vector<PushMessage::Button> &buttons)
{
    if (m_calls.size() >= MostCallsWaiting)
        return;
    QJsonObject body {{"chat_id", chat},
                      {"message_id", double(messageId)},
                      {"text", text.left(4096)},
                      {"disable_web_page_preview", true}};
    QJsonArray row;
    for (const PushMessage::Button &b : buttons)
        row.append(QJsonObject {{"text", b.label}, {"callback_data", QString::fromLatin1(b.data)}});
    // Without reply_markup the buttons go.
    if (!row.isEmpty())
        body.insert("reply_markup", QJsonObject {{"inline_keyboard", QJsonArray {row}}});
    m_calls.push_back({"editMessageText", QJsonDocument(body).toJson(QJsonDocument::Compact)});
    if (!m_calling)
        sendNextCall();
}

// Sends the first call and keeps it at the front until it has succeeded or been given up; only
// then does the next go. An empty queue ends the chain, and answer() or edit() starts it again.
void TelegramUpdates::sendNextCall()
{
    if (m_calls.empty()) {
        m_calling = false;
        return;
    }
    m_calling = true;
    Call &call = m_calls.front();
    ++call.attempts;
    QNetworkRequest request(methodUrl(call.method));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const Proxies::DownloadLimits limits {m_limits.deadline, 64 * 1024};
    Proxies::startPost(*m_callNetwork, request, call.body, limits, this, [this](const Proxies::DownloadResult &r) {
        // Still the call that was sent: calls are added at the back and taken off only in this
        // function.
        Call &done = m_calls.front();
        const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
        if (r.complete() && answer.value("ok").toBool()) {
            m_calls.pop_front();
            return sendNextCall();
        }
        // Telegram's wait, all of it; a call that did not get through is tried twice more.
        const int wait = answer.value("parameters").toObject().value("retry_after").toInt(0);
        // Up to four such waits; the fifth try is the last, whatever it is told.
        if (wait > 0 && done.attempts < 5) {
            Common::startServiceWait(*m_callTimer, std::chrono::seconds(std::min(wait, 3600)));
            return;
        }
        // Status 0 means that no HTTP answer came. The waits grow with the tries, one firstRetry
        // after the first and two after the second; the third failure gives up.
        if (r.status == 0 && done.attempts < 3) {
            m_callTimer->start(m_limits.firstRetry * done.attempts);
            return;
        }
        // A press answered too late, a text as it was already: nothing to mend; anything else is said.
        const QString words = answer.value("description").toString(r.error);
        if (!words.contains(QLatin1String("not modified")) && !words.contains(QLatin1String("query is too old"))
            && warn)
            warn(scrubbed(QStringLiteral("%1 to %2 failed: %3").arg(QLatin1String(done.method), m_bot.shown(), words)));
        // Given up, the call still has to leave the queue, or those behind it would never be sent.
        m_calls.pop_front();
        sendNextCall();
    });
}

} // namespace Push
