#include "gateway/front/page.h"
#include "gateway/front/routetable.h"

#include <QFile>

// The page's files are compiled into the library; a static library's
// resources are registered by hand, outside any namespace.
static void registerPageResources()
{
    Q_INIT_RESOURCE(page);
}

namespace Gateway {

namespace {
// The page may load and run what this origin serves, and nothing else; no
// other site may frame it.
const QList<QPair<QByteArray, QByteArray>> PageHeaders = {
    {"Content-Security-Policy", "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    // Not "no-referrer": a browser then sends "Origin: null" with the page's
    // changes to the rules, which the service refuses as from no page of its own.
    {"Referrer-Policy", "same-origin"},
    {"Cache-Control", "no-cache"},
};

void serve(RouteTable &routes, const QByteArray &path, const QString &resource, const QByteArray &type)
{
    QFile file(resource);
    file.open(QIODevice::ReadOnly);
    const Answer answer {200, type, file.readAll(), PageHeaders};
    routes.add(path, [answer](const Request &, bool) -> Reply { return answer; });
}
} // namespace

void addPageRoutes(RouteTable &routes)
{
    registerPageResources();
    serve(routes, "/", QStringLiteral(":/page/index.html"), "text/html; charset=utf-8");
    for (const char *script :
         {"page.js", "figures.js", "views.js", "rules.js", "owner.js", "receivers.js", "fees.js", "preview.js"})
        serve(routes, QByteArray("/") + script, QStringLiteral(":/page/") + QLatin1String(script),
              "text/javascript; charset=utf-8");
    serve(routes, "/page.css", QStringLiteral(":/page/page.css"), "text/css; charset=utf-8");
    serve(routes, "/uPlot.iife.min.js", QStringLiteral(":/page/vendor/uplot/uPlot.iife.min.js"),
          "text/javascript; charset=utf-8");
    serve(routes, "/uPlot.min.css", QStringLiteral(":/page/vendor/uplot/uPlot.min.css"), "text/css; charset=utf-8");
    serve(routes, "/icon.png", QStringLiteral(":/page/icon.png"), "image/png");
}

} // namespace Gateway
