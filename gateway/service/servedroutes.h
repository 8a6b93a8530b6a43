#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

namespace Gateway {

// The routes the service serves, as --help lists them: the methods each
// path takes besides HEAD, and what it answers. The service is asked each
// (tst_rulesapi), so that a route is not served unlisted or listed unserved.
struct ServedRoute {
    QByteArray methods; // as shown: "GET", "GET, PUT"
    QList<QByteArray> paths;
    QString about;
};
const std::vector<ServedRoute> &servedRoutes();

// The list as --help shows it, a line each.
QString servedRoutesText();

} // namespace Gateway
