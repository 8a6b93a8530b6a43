#pragma once
// A home of its own for a program a test starts with an environment of its
// own, laid out as support/ownhome.sh lays out a test's: HOME and every XDG
// folder inside `folder`. The program reads and writes none of the user's
// files even when the test is run by hand, outside CTest's home for it.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

inline void giveOwnHome(QProcessEnvironment &env, const QString &folder)
{
    env.insert(QStringLiteral("HOME"), folder);
    for (const auto &[name, sub] : {std::pair {"XDG_CONFIG_HOME", "config"}, std::pair {"XDG_STATE_HOME", "state"},
                                    std::pair {"XDG_CACHE_HOME", "cache"}, std::pair {"XDG_DATA_HOME", "data"}})
        env.insert(QString::fromLatin1(name), folder + u'/' + QLatin1String(sub));
    // The runtime folder must exist, the user's alone.
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
}
