#pragma once
#include "push/pushforms.h"

#include <QJsonObject>
#include <vector>

namespace Push {

// One kind of receiver, described from its service's documentation in a
// file of its own in this folder (dingtalk.cpp, ntfy.cpp…); list.cpp lists
// them. What a receiver of the kind needs, how much a message may carry, how
// its request is built and how its answer is judged: everything that
// differs between the services is here, and the code that pushes asks it.
struct Kind {
    const char *name; // as the rules file names it
    ReceiverKind id() const { return ReceiverKind(name); }
    const char *label; // the page's word for it
    // Where its app gives the address (and the secret, where it signs), in the page's words.
    const char *hint;
    // The request's body and headers, and its address where it differs from
    // the receiver's (`request.url`, the receiver's when called); signed at
    // `nowMs` where it signs.
    void (*build)(const Kind &kind, const Receiver &receiver, const PushMessage &message, qint64 nowMs,
                  PushRequest &request);
    // What its answer (the body as JSON, `{}` when it is none) says, when its
    // words say it: `outcome` filled in and true; false leaves the answer to
    // its HTTP status. `outcome.transient` and its wait come set from the
    // status already.
    bool (*judge)(PushOutcome &outcome, int status, const QJsonObject &answer);
    bool signs = false; // with a signing secret, when the receiver has one
    bool needsChat = false; // a chat's id besides the address
    bool takesLevel = false; // a level of its urgent alerts (Bark's "critical")
    // The path's last segment is a token (a topic, a device key, a hook, a
    // bot's token), as secret as a password; after `tokenPrefix` as well.
    bool tokenInPath = false;
    const char *tokenPrefix = "";
    int mostBytes = 4096; // of text in one message, in UTF-8
    int mostCharacters = 0; // where it counts characters as well; 0 where it does not
    int perMinute = 0; // messages a minute from one sender (its robots block for a while beyond); 0: no bound known
};

// The kinds, in the order the page offers them and the rules file's mistakes name them.
const std::vector<Kind> &receiverKinds();
const Kind &kindOf(ReceiverKind id);

// What the kinds' files share (pushforms.cpp).
// `text` within the kind's bytes and characters, shortened with "…" (never refused).
QString shortened(const QString &text, const Kind &kind);
// The message's title and text, one line each.
QString messageText(const PushMessage &message);
QByteArray compactJson(const QJsonObject &object);
extern const QByteArray JsonType;
// A header's text: ASCII as it is, anything else as an RFC 2047 word.
QByteArray headerText(const QString &text);
QByteArray base64Hmac(const QByteArray &message, const QByteArray &key);
// The address's credentials as basic authentication, and the address without them.
void basicAuthentication(PushRequest &request);
// A refusal in the service's words.
bool refusedAs(PushOutcome &outcome, const QString &why);
bool delivered(PushOutcome &outcome);
// An answer that its status alone judges (2xx).
bool judgedByStatus(PushOutcome &outcome, int status, const QJsonObject &answer);
// The group robots' answer (DingTalk's, WeCom's): {"errcode": 0} when taken,
// a wait of a minute when it was too many a minute.
bool judgedByErrcode(PushOutcome &outcome, int status, const QJsonObject &answer);

} // namespace Push
