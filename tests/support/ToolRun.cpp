/*
 * Runs the companion tool's code in the test process with its output caught in strings, turns
 * reports and database files into bytes that tests can compare, and drives a separate sqlcipher
 * process on the same file. The run functions share captured(), which ties the two streams to the
 * result. OtherCopy talks to its child through standard input and output: each run() sends the SQL
 * followed by a numbered marker and reads until that marker comes back.
 */
#include "ToolRun.h"

#include "Command.h"
#include "DatabaseFile.h"
#include "db/Connection.h"
#include "db/Statement.h"

#include <QRegularExpression>
#include <QTextStream>

namespace testsupport {

namespace {

// One call of the tool's entry points with its streams captured.
template <typename Call> ToolRun captured(Call call)
{
    // The streams write straight into this object's strings, so they are flushed before it is
    // returned. An exception from the call passes through, and the test gets no ToolRun at all.
    ToolRun run;
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.code = call(out, err);
    out.flush();
    err.flush();
    return run;
}

} // namespace

ToolRun runTool(const QStringList& arguments, const QString& toolDir)
{
    return captured([&](QTextStream& out, QTextStream& err) {
        return tool::run(arguments, out, err, toolDir);
    });
}

ToolRun runTool(const std::vector<std::unique_ptr<tool::Command>>& commands,
                const QStringList& arguments, const QString& toolDir)
{
    return captured([&](QTextStream& out, QTextStream& err) {
        return tool::run(commands, arguments, out, err, toolDir);
    });
}

// Goes to the command directly and not through tool::run, so the arguments start after the
// command's name and no tool folder is given.
ToolRun runCommand(tool::Command& command, const QStringList& arguments)
{
    return captured(
        [&](QTextStream& out, QTextStream& err) { return command.run(arguments, out, err); });
}

QByteArray withoutSeal(const QByteArray& csv)
{
    // The seal row is a label, a count and 64 hex digits joined by a hyphen, and two empty fields.
    // A shortened hash does not match.
    static const QRegularExpression seal(
        QStringLiteral("^Печать журнала,\\d+-[0-9a-f]{64},,\r\n$"));
    // Bytes, not text: the report's byte-order mark stays as it is.
    const qsizetype start = csv.lastIndexOf("\r\n", csv.size() - 3) + 2;
    // The search above starts three bytes from the end to step over the line break that closes the
    // last row. In "a\r\nb\r\n" (6 bytes) it starts at 3, finds the break at 1, and the last row
    // begins at 3. Without an earlier break lastIndexOf gives -1 and start is 1, so a report of a
    // single row gets the marker too.
    if (start < 2 || !seal.match(QString::fromUtf8(csv.mid(start))).hasMatch())
        return csv + "(no seal row)";
    return csv.left(start);
}

QByteArray contentOf(const QString& databaseFile, const QString& password)
{
    auto connection = tool::openDatabase(databaseFile, password);
    QByteArray text;
    QStringList tables;
    {
        // Sorted by type and name, so two files whose tables were created in a different order
        // still give the same text. The block ends the statement before the next one begins.
        db::Statement schema(
            *connection,
            QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
        while (schema.step()) {
            text += schema.textAt(0).toUtf8() + ' ' + schema.textAt(1).toUtf8() + ": " +
                    schema.textAt(2).toUtf8() + '\n';
            if (schema.textAt(0) == QLatin1String("table"))
                tables << schema.textAt(1);
        }
    }
    {
        db::Statement version(*connection, QStringLiteral("PRAGMA user_version"));
        version.step();
        text += "user_version " + QByteArray::number(version.int64At(0)) + '\n';
    }
    for (const QString& table : tables) {
        // Tables must have a rowid, or this query fails. Ordering by it makes the row order
        // independent of how the pages are laid out.
        db::Statement rows(*connection,
                           QStringLiteral("SELECT rowid, * FROM \"%1\" ORDER BY rowid").arg(table));
        while (rows.step()) {
            text += table.toUtf8();
            for (int c = 0; c < rows.columnCount(); ++c) {
                const QVariant value = rows.valueAt(c);
                text += " | ";
                // NULL is written as a word without a type tag, which keeps it apart from an empty
                // text, whose tag is followed by nothing.
                if (rows.isNull(c)) {
                    text += "NULL";
                } else {
                    int length = 0;
                    const char* bytes = rows.utf8At(c, length);
                    // Hex keeps a line break or " | " inside a value from looking like the end of
                    // a row or column: the text "Hi" ends in 4869.
                    text += QByteArray(value.typeName()) + ':' + QByteArray(bytes, length).toHex();
                }
            }
            text += '\n';
        }
    }
    return text;
}

OtherCopy::OtherCopy(const QString& databaseFile, const QString& password)
{
    // The client is told the cipher page size; trying each keeps the data layer
    // (which would switch the file's journal mode) out of it.
    QString quoted = password;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    // A wrong page size makes the first read fail, and a new process is started for the second
    // size. If neither works nothing is thrown; the test learns of it when run() returns false.
    for (int size : {4096, 1024}) {
        process_.setProgram(QStringLiteral("sqlcipher"));
        process_.setArguments({QStringLiteral("-batch"), databaseFile});
        process_.start();
        process_.waitForStarted(30000);
        process_.write(QStringLiteral("PRAGMA key = '%1';\nPRAGMA cipher_page_size = %2;\n")
                           .arg(quoted)
                           .arg(size)
                           .toUtf8());
        QString count;
        if (run(QStringLiteral("SELECT count(*) FROM sqlite_master;"), &count) && !count.isEmpty())
            return;
        // End of input makes the client quit. It has to be gone before the loop comes round, since
        // a QProcess cannot be started while it is running.
        process_.closeWriteChannel();
        process_.waitForFinished(30000);
    }
}

// Closing the input lets the client finish by itself; it is killed only after 30 seconds without
// an exit. The last wait collects the killed process and returns at once if it had already ended.
OtherCopy::~OtherCopy()
{
    process_.closeWriteChannel();
    if (!process_.waitForFinished(30000))
        process_.kill();
    process_.waitForFinished(30000);
}

// The SQL must end with a semicolon, or the marker's SELECT becomes part of it. The first call
// sends SELECT 'done-1' after the SQL, and what was printed before done-1 is the output. The
// number keeps a late marker of an earlier call from ending this one.
bool OtherCopy::run(const QString& sql, QString* output)
{
    const QByteArray marker = "done-" + QByteArray::number(++marker_);
    process_.write(sql.toUtf8() + "\nSELECT '" + marker + "';\n");
    QByteArray seen;
    while (!seen.contains(marker)) {
        // The limit applies to each wait for more output, not to the whole call, so a long
        // statement that keeps printing does not time out.
        if (!process_.waitForReadyRead(30000))
            return false;
        seen += process_.readAllStandardOutput();
    }
    if (output)
        *output = QString::fromUtf8(seen.left(seen.indexOf(marker))).trimmed();
    // The client goes on to the marker after an SQL error, so text on standard error is what tells
    // a failure. Reading it here also clears it for the next call.
    return process_.readAllStandardError().isEmpty();
}

} // namespace testsupport
