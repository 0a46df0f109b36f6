// The shift report: "loventar-db export" as CSV and PDF from a real encrypted journal.

#include "Command.h"
#include "ExportCommand.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "db/Connection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

using testsupport::OtherCopy;
using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::ToolRun;
using testsupport::withoutSeal;

namespace {

// Places entries around the reports' usual period, 1 to 31 May 2024: the day before, the last
// second, the first day, the day after, and one with no date. Only two of the five belong in a May
// report. They go in out of date order (31 May before 1 May), so a report in insertion order
// fails. Only ivanov gets an addUser call; petrov exists just as the login in an entry.
void fill(const TempInstall& install)
{
    install.addUser(QStringLiteral("Иванов"), QStringLiteral("p"), QStringLiteral("ivanov"));
    install.addEntry(QDate(2024, 4, 30), QStringLiteral("8-20"), QStringLiteral("до периода"),
                     QStringLiteral("ivanov"));
    // One second before midnight on the period's last day: an upper bound taken as 2024-05-31
    // 00:00:00 would lose this entry. Its time also shows in the CSV date, where the entries at
    // midnight show the day alone.
    install.addEntry(QDateTime(QDate(2024, 5, 31), QTime(23, 59, 59)), QStringLiteral("20-8"),
                     QStringLiteral("последняя секунда"), QStringLiteral("petrov"));
    // The comma, the double quotes and the line break each force the CSV field into quotes, and
    // the inner quotes are doubled. The break inside the field stays a bare \n while records end
    // in \r\n.
    install.addEntry(QDate(2024, 5, 1), QStringLiteral("8-20"),
                     QStringLiteral("Обход, \"всё\" в норме\nвторая строка"),
                     QStringLiteral("ivanov"));
    install.addEntry(QDate(2024, 6, 1), QStringLiteral("8-20"), QStringLiteral("после периода"),
                     QStringLiteral("ivanov"));
    // A null QDate stands for an entry without a date; it lies in no period, so no expected report
    // holds it.
    install.addEntry(QDate(), QStringLiteral("8-20"), QStringLiteral("без даты"),
                     QStringLiteral("ivanov"));
}

// U+FEFF in UTF-8, kept as bytes because the reports are compared undecoded.
const QByteArray Bom("\xEF\xBB\xBF");

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The static helpers sit under plain private, so they are not taken for
// tests. Every test builds its own TempInstall, so no test depends on another's journal or on the
// order they run in.
class TestToolExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // RFC 4180 with a byte-order mark, the period's days whole, oldest first.
    void csvHoldsThePeriodInDateOrder_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray heading = Bom + "Дата,Время дежурства,Событие,Пользователь\r\n";
        const QByteArray first =
            "2024-05-01,8-20,\"Обход, \"\"всё\"\" в норме\nвторая строка\",ivanov\r\n";
        const QByteArray last = "2024-05-31 23:59:59,20-8,последняя секунда,petrov\r\n";
        // The entry of 1 May comes first although fill() adds it after the one of 31 May.
        QTest::newRow("everyone") << QStringList() << heading + first + last;
        // petrov has one entry in the period, so the filter must work on the login stored with the
        // entry.
        QTest::newRow("one user") << QStringList{"--user", "petrov"} << heading + last;
        // Spliced into the SQL, this login would make the condition true for every row. Compared
        // as a value it matches none, and an empty result is still a success with the heading
        // alone.
        QTest::newRow("nobody's login") << QStringList{"--user", "' OR 1=1 --"} << heading;
    }

    void csvHoldsThePeriodInDateOrder()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, expected);
        TempInstall install;
        fill(install);
        QTemporaryDir away;
        const QString output = away.filePath(QStringLiteral("report.csv"));
        // --from takes its value as the next argument and --to after an equals sign, so both
        // spellings are exercised in one run.
        const ToolRun run =
            runTool(QStringList{QStringLiteral("export"), install.dir(), QStringLiteral("--from"),
                                QStringLiteral("2024-05-01"), QStringLiteral("--to=2024-05-31"),
                                QStringLiteral("--format"), QStringLiteral("csv"),
                                QStringLiteral("--output"), output} +
                        extra,
                    QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(withoutSeal(file.readAll()), expected);
        // The mask leaves only the read bits of group and others, and both must be off; the
        // remaining bits are not checked here.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // Without --output the CSV goes to standard output, bytes as they are, while
    // another process is writing to the journal.
    void csvGoesToStandardOutputWhileTheJournalIsInUse()
    {
        TempInstall install;
        fill(install);
        OtherCopy other(install.databasePath(), QString::fromLatin1(TempInstall::DatabasePassword));
        // BEGIN IMMEDIATE takes SQLite's write lock at once, and the DELETE stays uncommitted
        // until the ROLLBACK at the end of the test. The export in between must neither fail on
        // the lock nor see the deletion: the entry of 1 May is still expected.
        QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE; DELETE FROM zurnal;")));
        QProcess process;
        process.start(QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db"),
                      {QStringLiteral("export"), install.dir(), QStringLiteral("--from"),
                       QStringLiteral("2024-05-01"), QStringLiteral("--to"),
                       QStringLiteral("2024-05-01")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        // Compared as raw bytes from the pipe, so a changed line ending or a lost byte-order mark
        // would show. The one-day period leaves only the entry of 1 May.
        QCOMPARE(withoutSeal(process.readAllStandardOutput()),
                 Bom + "Дата,Время дежурства,Событие,Пользователь\r\n"
                       "2024-05-01,8-20,\"Обход, \"\"всё\"\" в норме\nвторая строка\",ivanov\r\n");
        QVERIFY(process.readAllStandardError().isEmpty());
        QVERIFY(other.run(QStringLiteral("ROLLBACK;")));
    }

    // What a watch keeper types is never run by the office program that opens the
    // report: a field an office program takes for a formula gets a leading single
    // quote, inside the double quotes where the field has them; --exact writes it
    // as stored.
    void formulasAreNeutralisedUnlessExactIsAsked_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QByteArray>("neutralised");
        QTest::addColumn<QByteArray>("exact");
        // The event has commas and double quotes of its own, so the field is quoted in both forms;
        // the added single quote comes after the opening double quote, directly before the equals
        // sign.
        QTest::newRow("=") << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
                           << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"")
                           << QByteArray("\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
        // Pipes, spaces and single quotes need no CSV quoting, so the field stays bare and differs
        // from the stored text only by the leading single quote.
        QTest::newRow("= with a pipe")
            << QStringLiteral("=cmd|' /C calc'!A0") << QByteArray("'=cmd|' /C calc'!A0")
            << QByteArray("=cmd|' /C calc'!A0");
        QTest::newRow("+") << QStringLiteral("+1+1") << QByteArray("'+1+1") << QByteArray("+1+1");
        QTest::newRow("-") << QStringLiteral("-2+3") << QByteArray("'-2+3") << QByteArray("-2+3");
        QTest::newRow("@") << QStringLiteral("@SUM(A1)") << QByteArray("'@SUM(A1)")
                           << QByteArray("@SUM(A1)");
        QTest::newRow("tab") << QStringLiteral("\t=1") << QByteArray("'\t=1") << QByteArray("\t=1");
        // Unlike the tab above, a carriage return also forces double quotes, so this field has
        // them even with --exact.
        QTest::newRow("carriage return")
            << QStringLiteral("\r=1") << QByteArray("\"'\r=1\"") << QByteArray("\"\r=1\"");
        // Only the first character decides: the = and - further in add no single quote. The double
        // quotes come from the comma, and both forms are equal.
        QTest::newRow("inside is harmless")
            << QStringLiteral("a=1, b-2") << QByteArray("\"a=1, b-2\"")
            << QByteArray("\"a=1, b-2\"");
    }

    void formulasAreNeutralisedUnlessExactIsAsked()
    {
        QFETCH(QString, event);
        QFETCH(QByteArray, neutralised);
        QFETCH(QByteArray, exact);
        TempInstall install;
        // The login starts with an equals sign too, so every data row also checks a column other
        // than the event.
        install.addEntry(QDate(2024, 5, 1), QStringLiteral("8-20"), event,
                         QStringLiteral("=login"));
        QTemporaryDir away;
        const QString output = away.filePath(QStringLiteral("report.csv"));
        const QStringList period{QStringLiteral("export"),   install.dir(),
                                 QStringLiteral("--from"),   QStringLiteral("2024-05-01"),
                                 QStringLiteral("--to"),     QStringLiteral("2024-05-01"),
                                 QStringLiteral("--output"), output};
        // Reads the file afresh on each call, since both runs write to the same path; each report
        // must be compared before the next run. A file that cannot be opened gives an empty array,
        // which never equals the expected text with its heading.
        auto report = [&] {
            QFile file(output);
            return file.open(QIODevice::ReadOnly) ? withoutSeal(file.readAll()) : QByteArray();
        };
        const QByteArray heading = Bom + "Дата,Время дежурства,Событие,Пользователь\r\n";
        const ToolRun safe = runTool(period, QDir::tempPath());
        QCOMPARE(safe.code, int(tool::Success));
        QCOMPARE(report(), heading + "2024-05-01,8-20," + neutralised + ",'=login\r\n");
        // Same arguments plus --exact, over the report already there: the second report has to
        // replace the first, not be appended to it.
        const ToolRun raw =
            runTool(period + QStringList{QStringLiteral("--exact")}, QDir::tempPath());
        QCOMPARE(raw.code, int(tool::Success));
        QCOMPARE(report(), heading + "2024-05-01,8-20," + exact + ",=login\r\n");
    }

    // Bytes that are not UTF-8, written by another program, go into the report as the
    // program shows them (each bad sequence as U+FFFD), still quoted where they must be.
    void bytesThatAreNotUtf8AreReplacedInTheReport()
    {
        TempInstall install;
        {
            // The inner block ends this connection's scope before the tool is run on the same
            // journal.
            auto connection = install.connect();
            // CAST keeps the blob's bytes as they are. FE is never valid in UTF-8 and gives one
            // U+FFFD. In C3 FF 41 the lead byte C3 lacks its continuation and FF is invalid, which
            // gives two, and 41 stays as the letter A. The text joined on brings a comma and
            // double quotes, so the event must be quoted.
            connection->execute("INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES "
                                "('2024-05-01 00:00:00', CAST(X'FE' AS TEXT), "
                                "CAST(X'C3FF41' AS TEXT) || ', \"x\"', 'ivanov')");
        }
        QTemporaryDir away;
        const QString output = away.filePath(QStringLiteral("report.csv"));
        const ToolRun run =
            runTool({QStringLiteral("export"), install.dir(), QStringLiteral("--from"),
                     QStringLiteral("2024-05-01"), QStringLiteral("--to"),
                     QStringLiteral("2024-05-01"), QStringLiteral("--output"), output},
                    QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // U+FFFD in UTF-8. On its own it needs no quoting, so the second column is expected bare.
        const QByteArray replacement("\xEF\xBF\xBD");
        QCOMPARE(withoutSeal(file.readAll()),
                 Bom + "Дата,Время дежурства,Событие,Пользователь\r\n2024-05-01," + replacement +
                     ",\"" + replacement + replacement + "A, \"\"x\"\"\",ivanov\r\n");
    }

    // Each row holds what follows "export" and the folder, and a fragment the message must
    // contain. Apart from the one mistake under test the arguments are well formed, so the
    // fragment shows which check refused them.
    void wrongUsageIsExitCodeTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no period")
            << QStringList{"--to", "2024-05-31"} << "--from and --to are required";
        QTest::newRow("not a date")
            << QStringList{"--from", "31.05.2024", "--to", "2024-05-31"} << "YYYY-MM-DD";
        // The right shape but no day of the calendar, so checking the pattern alone would let it
        // through.
        QTest::newRow("no such day")
            << QStringList{"--from", "2024-02-30", "--to", "2024-05-31"} << "YYYY-MM-DD";
        QTest::newRow("backwards")
            << QStringList{"--from", "2024-06-01", "--to", "2024-05-31"} << "before";
        QTest::newRow("format") << QStringList{"--from",     "2024-05-01", "--to",
                                               "2024-05-31", "--format",   "xls"}
                                << "csv or pdf";
        QTest::newRow("pdf to the terminal")
            << QStringList{"--from", "2024-05-01", "--to", "2024-05-31", "--format", "pdf"}
            << "needs --output";
        QTest::newRow("twice") << QStringList{"--from",     "2024-05-01", "--from",
                                              "2024-05-02", "--to",       "2024-05-31"}
                               << "more than once";
        QTest::newRow("unknown option")
            << QStringList{"--from", "2024-05-01", "--to", "2024-05-31", "--all"}
            << "unknown option '--all'";
        // --output is given, so the missing-output refusal of the PDF row above cannot answer for
        // this one.
        QTest::newRow("exact pdf")
            << QStringList{"--from", "2024-05-01", "--to",  "2024-05-31", "--format",
                           "pdf",    "--output",   "r.pdf", "--exact"}
            << "--exact goes with CSV";
    }

    void wrongUsageIsExitCodeTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        TempInstall install;
        const ToolRun run = runTool(
            QStringList{QStringLiteral("export"), install.dir()} + arguments, QDir::tempPath());
        QCOMPARE(run.code, int(tool::UsageError));
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        // The message belongs on standard error only; a caller that redirects standard output to a
        // file must not get it as a report.
        QVERIFY(run.out.isEmpty());
    }

    // The executable, as an administrator runs it over ssh: no display, and the
    // Cyrillic comes out of the PDF as text again.
    void pdfIsAPrintableReportWithCyrillicText()
    {
        requirePdfToText();
        TempInstall install;
        fill(install);
        // Enough rows for a second page.
        QList<TempInstall::Entry> rows;
        // The day is 2 + i % 20, so the rows run from 2 to 21 May and start again at i = 20: four
        // rows on each of 20 days, all inside the period.
        for (int i = 0; i < 80; ++i)
            rows.append({0,
                         QStringLiteral("%1 00:00:00")
                             .arg(QDate(2024, 5, 2 + i % 20).toString(Qt::ISODate)),
                         QStringLiteral("8-20"), QStringLiteral("Запись номер %1").arg(i),
                         QStringLiteral("ivanov")});
        install.addEntries(rows);
        QTemporaryDir away;
        const QString output = away.filePath(QStringLiteral("отчёт.pdf"));
        // 82 is the 80 rows above plus the two of fill() that lie in May, so the undated entry is
        // not counted either. When exportPdf() meets an error it returns a text without this
        // phrase, and the check fails. The file name is Cyrillic as well.
        QVERIFY(exportPdf(install, output).contains("Exported 82 entries"));
        const QString content = pdfText(output);
        // The PDF writes days as 31.05.2024, not in the CSV's ISO form. The time is looked for
        // apart from its day, and the event only up to its line break, because the laid-out text
        // need not keep them together.
        for (const QString& expected :
             {QStringLiteral("Журнал дежурств"), QStringLiteral("Период: 01.05.2024 – 31.05.2024"),
              QStringLiteral("Время"), QStringLiteral("Событие"), QStringLiteral("Пользователь"),
              QStringLiteral("01.05.2024"), QStringLiteral("Обход, \"всё\" в норме"),
              QStringLiteral("31.05.2024"), QStringLiteral("23:59:59"),
              QStringLiteral("Запись номер 79")})
            QVERIFY2(content.contains(expected), qPrintable(expected));
        // These two would also hold for empty text; the checks above have already shown that the
        // text was extracted.
        QVERIFY(!content.contains(QStringLiteral("до периода")));
        QVERIFY(!content.contains(QStringLiteral("после периода")));
        // Two numbered pages, each starting on a form feed.
        const QStringList pages = content.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
        // pdftotext ends every page with a form feed, so the split leaves an empty last part;
        // skipping it keeps the count of pages right.
        QVERIFY2(pages.size() >= 2, qPrintable(content));
        QVERIFY(pages.at(0).trimmed().endsWith(QLatin1String("1")));
        QVERIFY(pages.at(1).trimmed().endsWith(QLatin1String("2")));
    }

    // A report of many pages is drawn a page at a time: every page has the table's
    // heading and its number, every row is there once and in order, and an event
    // longer than a page (no form lets anyone type one, an import of old data may)
    // is cut at the page's end instead of running off it or into the next row.
    void pdfOfManyPagesHasEveryRowOnceUnderAHeadingOnEachPage()
    {
        requirePdfToText();
        TempInstall install;
        QList<TempInstall::Entry> rows;
        const int count = 400;
        for (int i = 0; i < count; ++i) {
            // Padded to four digits, 7 becoming 0007, to fit the \d{4} of the pattern below.
            QString event = QStringLiteral("Запись номер %1 конец").arg(i, 4, 10, QLatin1Char('0'));
            // The phrase is 22 characters long and repeated 700 times, 15,400 in all, more than a
            // page holds. The number stands at the start, so cutting the end of the text does not
            // lose it. Every seventh row has three lines, which makes the row heights uneven where
            // pages break.
            if (i == 150)
                event = QStringLiteral("Запись номер 0150 ") +
                        QStringLiteral("очень длинное событие ").repeated(700) +
                        QStringLiteral("конец");
            else if (i % 7 == 0)
                event += QStringLiteral("\nвторая строка\nтретья строка");
            // All 400 rows have the same time, so the date cannot order them: the report is
            // expected to keep the order in which they were added.
            rows.append({0, QStringLiteral("2024-05-01 00:00:00"), QStringLiteral("8-20"), event,
                         QStringLiteral("ivanov")});
        }
        install.addEntries(rows);
        QTemporaryDir away;
        const QString output = away.filePath(QStringLiteral("r.pdf"));
        QVERIFY(exportPdf(install, output).contains("Exported 400 entries"));
        const QStringList pages = pdfText(output).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
        QVERIFY2(pages.size() >= 10, qPrintable(QString::number(pages.size())));
        QStringList found;
        const QRegularExpression row(QStringLiteral("Запись номер (\\d{4})"));
        for (int page = 0; page < pages.size(); ++page) {
            // The match is case-sensitive: the long event repeats the word in lower case, so only
            // the heading satisfies this on the pages it fills.
            QVERIFY2(pages[page].contains(QStringLiteral("Событие")), qPrintable(pages[page]));
            QVERIFY2(pages[page].trimmed().endsWith(QString::number(page + 1)),
                     qPrintable(pages[page]));
            // Collects the numbers across all pages in reading order. A row drawn again on the
            // next page would appear twice here.
            for (auto match = row.globalMatch(pages[page]); match.hasNext();)
                found << match.next().captured(1);
        }
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        // One comparison of the lists, 0000 to 0399, catches a missing row, a repeated one and a
        // wrong order alike.
        QCOMPARE(found, expected);
    }

private:
    static void requirePdfToText()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
    }

    // The whole period's report as a PDF by the executable, without a display; its
    // standard output. Fails the test on an error or a word on standard error.
    static QByteArray exportPdf(const TempInstall& install, const QString& output)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // An inherited display or platform setting could make the export work here and fail on a
        // server, so they are taken out of the child's environment.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db"),
                      {QStringLiteral("export"), install.dir(), QStringLiteral("--from"),
                       QStringLiteral("2024-05-01"), QStringLiteral("--to"),
                       QStringLiteral("2024-05-31"), QStringLiteral("--format"),
                       QStringLiteral("pdf"), QStringLiteral("--output"), output});
        // The error texts returned here and below never contain "Exported", which is how the
        // callers' checks fail.
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            return "failed: " + process.readAllStandardError();
        // Nothing on standard error, not even Qt's warnings.
        const QByteArray err = process.readAllStandardError();
        if (!err.isEmpty())
            return "standard error: " + err;
        QFile pdf(output);
        if (!pdf.open(QIODevice::ReadOnly) || pdf.read(5) != "%PDF-")
            return "not a PDF";
        // Standard output has a buffer of its own in QProcess, so reading standard error first has
        // lost nothing of it.
        return process.readAllStandardOutput();
    }

    // The PDF's text as pdftotext lays it out, pages split by form feeds.
    static QString pdfText(const QString& pdf)
    {
        // The -layout option keeps the text where it stands on the page, so the page number comes
        // last, as the callers expect; the final "-" sends the text to standard output. If
        // pdftotext fails to start, the result is empty and the callers' searches fail.
        QProcess text;
        text.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        text.waitForFinished(60000);
        return QString::fromUtf8(text.readAllStandardOutput());
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its moc output has to be included here,
// after the definition.
LOVENTAR_TEST_MAIN(TestToolExport)
#include "test_toolexport.moc"
