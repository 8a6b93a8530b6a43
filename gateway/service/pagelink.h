#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace Gateway {

// The page's address with the owner's key in its fragment: a browser never
// sends a fragment, so the key is in no request line and no log.
QUrl pageWithKey(const QUrl &page, const QByteArray &key);

// Opens `pageWithKey` in the user's browser by way of a file only the user
// can read ($XDG_RUNTIME_DIR/tikvora/open-page.html, which forwards to it):
// an address given to xdg-open on its command line could be read by every
// account of the machine (ps). Why not, when it cannot.
std::optional<QString> openInBrowser(const QUrl &pageWithKey);

} // namespace Gateway
