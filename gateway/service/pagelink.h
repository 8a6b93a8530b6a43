#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

namespace Gateway {

class OwnerKey;

// A one-time code for the owner's page, from the service listening at
// `page` (its address and port), once it has proved that it holds `key`:
// another program on that port (one that took it first, or that relays to
// the service elsewhere) gets no key and gives no code. Why not, naming the
// port, when there is none to give.
std::variant<QByteArray, QString> askPageCode(const QUrl &page, const OwnerKey &key);

// The page's address with a one-time code in its fragment, which the page
// exchanges for the key (a browser never sends a fragment; the code is
// spent once used, and too old after a few minutes).
QUrl pageWithCode(const QUrl &page, const QByteArray &code);

// Opens `pageWithCode` in the user's browser by way of a file only the user
// can read ($XDG_RUNTIME_DIR/tikvora/open-page.html, which forwards to it):
// an address given to xdg-open on its command line could be read by every
// account of the machine (ps). Why not, when it cannot.
std::optional<QString> openInBrowser(const QUrl &pageWithCode);

} // namespace Gateway
