#include "gateway/service/options.h"
#include "gateway/service/optiontable.h"
#include "gateway/service/paths.h"
#include "gateway/service/servedroutes.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

namespace Gateway {

std::variant<CommandLine, QString> readCommandLine(const QStringList &arguments)
{
    const std::vector<Option> table = optionTable();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves the latest bitcoin tickers of several exchanges as Tikvora's quote document, from "
                       "their\nlive streams, and from their REST tickers while a stream is down:\n")
        + servedRoutesText());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    std::vector<QCommandLineOption> parsed;
    for (const Option &o : table) {
        parsed.push_back(o.kind == Option::Kind::Flag ? QCommandLineOption(QString::fromLatin1(o.name), o.description)
                                                      : QCommandLineOption(QString::fromLatin1(o.name), o.description,
                                                                           QString::fromLatin1(o.valueName)));
        parser.addOption(parsed.back());
    }
    const auto configAt
        = std::find_if(table.begin(), table.end(), [](const Option &o) { return qstrcmp(o.name, "config") == 0; });
    const QCommandLineOption &config = parsed[size_t(configAt - table.begin())];
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::ShowHelp;
        line.helpText = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::ShowVersion;
        return line;
    }

    // The file given, else the user's own if there is one (what the user unit, which gives none, reads).
    std::unique_ptr<QSettings> file;
    const QString ownConfig = configDirectory() + QStringLiteral("/tikvora-quoted.conf");
    if (parser.isSet(config) || QFileInfo(ownConfig).isFile()) {
        const QString path = parser.isSet(config) ? parser.value(config) : ownConfig;
        if (!QFileInfo(path).isFile())
            return QStringLiteral("no configuration file %1").arg(path);
        file = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            return QStringLiteral("cannot read %1").arg(path);
    }
    // The file's value of a key; INI lists ("a, b") come back as lists.
    auto fileValue = [&](const QString &key) {
        const QVariant v = file ? file->value(key) : QVariant();
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(u',') : v.toString();
    };

    // The demo, asked on the command line or in the file, takes none of the live service's rules and pushes.
    const bool demo = parser.isSet(QStringLiteral("demo")) || (file && file->value(QStringLiteral("demo")).toBool());
    // The configuration file first; the command line overrides it.
    for (size_t i = 0; i < table.size(); ++i) {
        const Option &option = table[i];
        const QString name = QString::fromLatin1(option.name);
        const bool inFile = file && option.inFile && !(demo && option.liveOnly);
        QStringList values;
        switch (option.kind) {
        case Option::Kind::Value:
            values << (parser.isSet(parsed[i]) ? parser.value(parsed[i]) : inFile ? fileValue(name) : QString());
            break;
        case Option::Kind::Flag:
            if (parser.isSet(parsed[i]) || (inFile && file->value(name).toBool()))
                values << QStringLiteral("true");
            break;
        case Option::Kind::Repeatable:
            if (inFile)
                for (const QString &key : file->childKeys())
                    if (key.startsWith(name + u'-'))
                        values << key.mid(name.size() + 1) + u'=' + fileValue(key);
            values << parser.values(parsed[i]);
            break;
        }
        for (const QString &v : values) {
            if (v.isEmpty())
                continue;
            if (const Applied why = option.apply(line, v))
                return *why;
        }
    }
    Options &o = line.options;
    if (o.demoPush && !o.demo)
        return QStringLiteral("--push is for --demo (the live service pushes its alerts anyway)");
    // The environment's push address, where neither the line nor the file gave one (never repeated: it may hold a
    // topic); the live service's alone.
    if (!o.demo && o.alertUrl.isEmpty() && qEnvironmentVariableIsSet("TIKVORA_ALERT_URL")) {
        const QString url = qEnvironmentVariable("TIKVORA_ALERT_URL");
        if (!isPushTarget(url))
            return QStringLiteral("TIKVORA_ALERT_URL is no http:// or https:// address, nor a receiver's name");
        o.alertUrl = url;
    }
    return line;
}

} // namespace Gateway
