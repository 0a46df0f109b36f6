#include "SettingsFile.h"

#include "FileAccess.h"
#include "Installation.h"
#include "PendingFile.h"
#include "ToolError.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tool {
namespace {

// The line QSettings itself writes for the value, quoting and escaping included, so
// the program reads back exactly what was meant.
QByteArray settingsLine(const QString& key, const QString& value)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw ToolError(QStringLiteral("cannot make a temporary folder"));
    const QString file = dir.filePath(QStringLiteral("line.ini"));
    {
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(key, value);
        ini.sync();
    }
    QFile written(file);
    if (!written.open(QIODevice::ReadOnly))
        throw ToolError(QStringLiteral("cannot write a settings line"));
    const QByteArray prefix = key.toUtf8() + '=';
    for (const QByteArray& line : written.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.trimmed();
    throw ToolError(QStringLiteral("cannot write a settings line"));
}

QByteArray keyOf(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith(';') || trimmed.startsWith('#') || trimmed.startsWith('['))
        return {};
    const qsizetype equals = trimmed.indexOf('=');
    return equals < 0 ? QByteArray() : trimmed.left(equals).trimmed();
}

} // namespace

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {}

SettingsFile::~SettingsFile()
{
    discard();
}

QByteArray SettingsFile::withValue(const QByteArray& text, const QString& key, const QString& value)
{
    const QByteArray newLine = settingsLine(key, value);
    const bool crlf = text.contains("\r\n");
    QList<QByteArray> lines = text.split('\n');
    const bool endsWithNewline = text.endsWith('\n');
    if (endsWithNewline)
        lines.removeLast();

    // Keys before any section belong to [General], as QSettings reads them.
    bool inGeneral = true;
    qsizetype generalHeader = -1;
    qsizetype found = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray trimmed = lines.at(i).trimmed();
        if (trimmed.startsWith('[')) {
            inGeneral = trimmed.compare("[General]", Qt::CaseInsensitive) == 0;
            if (inGeneral && generalHeader < 0)
                generalHeader = i;
            continue;
        }
        if (inGeneral && keyOf(lines.at(i)) == key.toUtf8())
            found = i;
    }
    const QByteArray ending = crlf ? QByteArray("\r") : QByteArray();
    if (found >= 0)
        lines[found] = newLine + ending;
    else if (generalHeader >= 0)
        lines.insert(generalHeader + 1, newLine + ending);
    else
        lines.insert(0, newLine + ending);
    QByteArray result = lines.join('\n');
    if (endsWithNewline || lines.size() == 1)
        result += '\n';
    return result;
}

void SettingsFile::prepare(const QString& key, const QString& value)
{
    QFile original(path_);
    if (!original.open(QIODevice::ReadOnly))
        throw ToolError(
            QStringLiteral("cannot read '%1': %2").arg(shownPath(path_), original.errorString()));
    const QByteArray text = original.readAll();
    original.close();
    const QByteArray changed = withValue(text, key, value);

    // The settings are replaced by a rename: never a link's target, never another
    // account's file in a folder everyone may write to.
    refuseUnsafeDestination(path_, true);
    // A fixed name, so that a run cut off between changing the database and renaming
    // this file leaves the new value where the next run finds it. Made new, never
    // through a link, owner-only until it gets the old file's permissions.
    const QString pending = pendingPath(path_);
    const QByteArray pendingName = QFile::encodeName(pending);
    ::unlink(pendingName.constData());
    const int fd =
        ::open(pendingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ToolError(
            QStringLiteral("cannot write beside '%1': %2")
                .arg(shownPath(path_), folderProblem(QFileInfo(path_).absolutePath(), errno)));
    QFile temporary;
    temporary.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    prepared_ = pending;
    // The file holds the key: it is never more open than the one it replaces.
    copyAccess(path_, prepared_);
    if (temporary.write(changed) != changed.size() || !temporary.flush())
        throw ToolError(QStringLiteral("cannot write '%1': %2")
                            .arg(shownPath(prepared_), temporary.errorString()));
    temporary.close();
    syncFile(prepared_);

    const app::Settings before = app::Settings::load(path_);
    const app::Settings after = app::Settings::load(prepared_);
    app::Settings expected = before;
    if (key == QLatin1String("DatabasePassword"))
        expected.databasePassword = value;
    if (after.databasePassword != expected.databasePassword ||
        after.adminLogin != expected.adminLogin || after.adminPassword != expected.adminPassword)
        throw ToolError(QStringLiteral("the changed settings do not read back as written"));
}

void SettingsFile::commit()
{
    if (prepared_.isEmpty())
        throw ToolError(QStringLiteral("no changed settings are prepared"));
    if (std::rename(QFile::encodeName(prepared_).constData(),
                    QFile::encodeName(path_).constData()) != 0)
        throw ToolError(QStringLiteral("cannot replace '%1'").arg(shownPath(path_)));
    prepared_.clear();
    syncFolder(QFileInfo(path_).absolutePath());
}

QString SettingsFile::pendingPath(const QString& path)
{
    return path + QStringLiteral(".new");
}

void SettingsFile::commitPending()
{
    prepared_ = pendingPath(path_);
    commit();
}

void SettingsFile::discard()
{
    if (!prepared_.isEmpty())
        QFile::remove(prepared_);
    prepared_.clear();
}

} // namespace tool
