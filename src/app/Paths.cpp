/*
 * Both file paths are built from installDir() on every call, so setInstallDir() affects later
 * calls but not strings already returned.
 */
#include "app/Paths.h"

#include <QCoreApplication>
#include <QDir>

namespace app {
namespace {
QString& overriddenDir()
{
    static QString dir;
    return dir;
}
} // namespace

QString installDir()
{
    if (!overriddenDir().isEmpty())
        return overriddenDir();
    return QCoreApplication::applicationDirPath();
}

void setInstallDir(const QString& dir)
{
    // A relative folder is resolved against the current directory now, so changing that directory
    // later does not move it.
    overriddenDir() = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString databasePath()
{
    return QDir(installDir()).filePath(QStringLiteral("data/loventar.mdb"));
}

QString settingsPath()
{
    return QDir(installDir()).filePath(QStringLiteral("loventar.ini"));
}

} // namespace app
