/*
 * Changes the journal file's key and the settings that hold it as one operation, though they are
 * two files. The new settings are prepared first, then the journal is re-encrypted, then the
 * settings are committed; if that last step throws, the old key is put back. A run cut off between
 * the two leaves the pending settings behind, and the next execute uses them to finish the change
 * before it asks for anything.
 */
#include "RekeyCommand.h"

#include "DatabaseFile.h"
#include "DatabaseUpgrade.h"
#include "FileAccess.h"
#include "OpenFiles.h"
#include "SecretInput.h"
#include "SettingsFile.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "security/Secrets.h"
#include "settings/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace tool {
namespace {

// Tests a key by opening the database and dropping the connection at once. Any exception counts as
// no, whether the key is wrong or the file cannot be opened.
bool opens(const QString& database, const QString& key)
{
    try {
        openDatabase(database, key);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

RekeyCommand::RekeyCommand(QString toolDir, std::FILE* input)
    : JournalCommand(
          QStringLiteral("rekey"),
          QStringLiteral(
              "Change the key of the journal file (DatabasePassword).\n"
              "\n"
              "Reads the new key twice from standard input (never from the command line),\n"
              "writes the whole journal under the new key into a new file beside it, which\n"
              "takes the old file's name once it opens and passes the check (if the run is\n"
              "interrupted, the old file and the old key are as they were; a journal file\n"
              "with a second name or of another account is re-encrypted in place, in one\n"
              "transaction), and then replaces loventar.ini with a copy in which\n"
              "only the DatabasePassword line differs; comments, other values and the file's\n"
              "permissions stay. Every copy of the program must be closed first: they hold\n"
              "the old key. A warning follows when loventar.ini is readable by every account;\n"
              "a loventar.ini that is a symbolic link is refused (nothing is written through\n"
              "a link).\n"
              "\n"
              "The new settings wait as loventar.ini.new until the file has the new key; if\n"
              "a run is cut off right between the two, the next run finishes it.\n"
              "\n"
              "A journal on a database server has no file key: there DatabasePassword is the\n"
              "role's password, changed on the server (ALTER ROLE ... PASSWORD) and then in\n"
              "loventar.ini."),
          std::move(toolDir), Engines::FileOnly,
          QStringLiteral("rekey changes the key of a journal file; the role's password is "
                         "changed on the server (ALTER ROLE ... PASSWORD) and then in "
                         "DatabasePassword")),
      input_(input)
{
    takes({QStringLiteral("[FOLDER]")});
}

void RekeyCommand::execute(Journal& journal, const Arguments&, QTextStream& out, QTextStream& err)
{
    const Installation& installation = journal.installation();
    const QString database = installation.databasePath();
    const QString oldKey = installation.databasePassword();

    // A run cut off after the file took the new key and before the settings did
    // leaves the new settings waiting beside the old: finish that run first.
    const QString pending = SettingsFile::pendingPath(installation.settingsPath());
    if (QFileInfo::exists(pending)) {
        const QString pendingKey = app::Settings::load(pending).databasePassword;
        // The old key is tried first: if it still opens the file, the earlier run stopped before
        // the re-encryption and its settings must not be used. They are committed only when the
        // old key fails and the pending one works.
        if (!opens(database, oldKey) && !pendingKey.isEmpty() && opens(database, pendingKey)) {
            SettingsFile(installation.settingsPath()).commitPending();
            out << "Finished an interrupted key change: " << shownPath(installation.settingsPath())
                << " now holds the key that opens " << shownPath(database) << '\n';
            return;
        }
        QFile::remove(pending);
    }
    db::Connection& connection = journal.connection();

    // Checked before the keys are asked for, so nobody types them in vain.
    const QList<FileHolder> holders = processesUsing(database);
    if (!holders.isEmpty())
        throw ToolError(
            QStringLiteral("the journal '%1' is open in %2; close the program there first")
                .arg(shownPath(database), describe(holders)));

    SecretInput input(input_);
    std::optional<QString> key = input.readLine(QStringLiteral("New key"), err);
    // Declared ahead of the guard, which captures both by reference and so also covers the
    // exceptions thrown below.
    std::optional<QString> again;
    // The typed keys go from memory whichever way the command ends.
    const auto wipeKeys = qScopeGuard([&] {
        if (key)
            security::wipe(*key);
        if (again)
            security::wipe(*again);
    });
    if (!key)
        throw ToolError(QStringLiteral("no new key on standard input"));
    again = input.readLine(QStringLiteral("The new key again"), err);
    if (!again)
        throw ToolError(QStringLiteral("the new key must be given twice on standard input"));
    if (*key != *again)
        throw ToolError(QStringLiteral("the two new keys differ; nothing is changed"));
    if (key->isEmpty())
        throw ToolError(
            QStringLiteral("the new key is empty; an empty key would leave the file unencrypted"));
    // From here on the key is accepted; every refusal above leaves the journal and its settings
    // unchanged.
    if (*key == oldKey)
        throw ToolError(QStringLiteral("the new key is the key in use; nothing is changed"));

    // The new settings are written and checked before the file changes, so the
    // moment between the two is one rename long.
    SettingsFile settings(installation.settingsPath());
    settings.prepare(QStringLiteral("DatabasePassword"), *key);
    // True means a new file under the new key has taken the old one's name; false means that was
    // not possible, and the open connection re-encrypts the file in place.
    const bool copied = rekeyByCopy(connection, database, oldKey, *key);
    if (!copied)
        connection.rekey(*key);
    // Closed before the settings are committed, so a rollback works on a connection of its own.
    journal.close();
    try {
        settings.commit();
    } catch (const std::exception& e) {
        // Put the old key back, so the file and the settings agree again.
        auto rekeyed = openDatabase(database, *key);
        // The file already has the new key here, so it is opened with that and changed back; the
        // settings error is then passed on to the caller.
        rekeyed->rekey(oldKey);
        throw;
    }
    // A copy was checked before it took the name, but a file changed in place can only be checked
    // now, by opening it afresh with the new key.
    if (!copied)
        checkReencrypted(*openDatabase(database, *key));
    out << "Changed the key of " << shownPath(database) << "; "
        << shownPath(installation.settingsPath()) << " holds the new one\n";
    // Flushed so that the success line comes out ahead of a warning on the other stream.
    out.flush();
    warnIfKeyIsExposed(installation, err);
}

} // namespace tool
