#include "common/httpaddress.h"

#include <QUrl>

namespace Common {

bool isHttpAddress(const QUrl &url)
{
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    return url.isValid() && web && !url.host().isEmpty();
}

} // namespace Common
