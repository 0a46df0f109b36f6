/*
 * Finds placeholders and keywords in SQL text and rewrites SELECTs by cutting and inserting,
 * without a real parser. The positions come from scan(), which walks the text once and reports
 * words and colons to callbacks; the callers gather what they need in captured locals and edit the
 * text afterwards. A text that does not fit comes back empty from withRowid and
 * withoutOrderByColumn, but unchanged from withIdentityTieBreak.
 */
#include "db/SqlText.h"

#include <QStringList>
#include <functional>

namespace db::sqltext {

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Calls onWord(start, length) for every bare word and onColon(position) for every
// ':' outside literals, quoted identifiers and comments.
void scan(const QString& sql, const std::function<void(qsizetype, qsizetype)>& onWord,
          const std::function<qsizetype(qsizetype)>& onColon)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Starts with i on the opening quote and leaves it just past the closing one, or at n when the
    // quote is never closed. In 'it''s' the pair at 3 and 4 moves i to 5, and the quote at 6 ends
    // it with i at 7.
    auto skipQuoted = [&](QChar close) {
        ++i;
        while (i < n) {
            if (sql[i] == close) {
                // A doubled quote is an escaped one (not for "]").
                if (close != QLatin1Char(']') && i + 1 < n && sql[i + 1] == close) {
                    i += 2;
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            skipQuoted(c);
        } else if (c == QLatin1Char('[')) {
            skipQuoted(QLatin1Char(']'));
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            i += 2;
            while (i < n &&
                   !(sql[i] == QLatin1Char('*') && i + 1 < n && sql[i + 1] == QLatin1Char('/')))
                ++i;
            i = i < n ? i + 2 : n;
        } else if (c == QLatin1Char(':')) {
            // The callback returns where to go on, which must lie beyond i or the loop would never
            // end.
            i = onColon(i);
        } else if (isWordChar(c)) {
            // Digits count as word characters, so a number is reported as a word too: 1.5 gives
            // "1" and "5".
            const qsizetype start = i;
            while (i < n && isWordChar(sql[i]))
                ++i;
            onWord(start, i - start);
        } else {
            ++i;
        }
    }
}

} // namespace

std::vector<QString> placeholders(const QString& sql)
{
    std::vector<QString> names;
    scan(
        sql, [](qsizetype, qsizetype) {},
        [&](qsizetype at) -> qsizetype {
            const qsizetype n = sql.size();
            if (at + 1 < n && sql[at + 1] == QLatin1Char(':'))
                return at + 2; // "::" is a literal colon
            // For ":id)" end stops at the parenthesis and the name is "id". A colon with no word
            // character after it adds nothing, and the scan goes on right behind it.
            qsizetype end = at + 1;
            while (end < n && isWordChar(sql[end]))
                ++end;
            if (end > at + 1) {
                const QString name = sql.mid(at + 1, end - at - 1);
                // Names differing only in case are one placeholder, kept in the spelling met
                // first: ":Id" and then ":id" give just "Id".
                bool seen = false;
                for (const QString& known : names)
                    if (known.compare(name, Qt::CaseInsensitive) == 0)
                        seen = true;
                if (!seen)
                    names.push_back(name);
            }
            return end;
        });
    return names;
}

QString withRowid(const QString& sql, const QString& identity)
{
    qsizetype firstWord = -1;
    qsizetype insertAt = -1;
    bool refused = false;
    int words = 0;
    scan(
        sql,
        [&](qsizetype start, qsizetype length) {
            const QStringView word = QStringView(sql).sliced(start, length);
            ++words;
            if (words == 1) {
                firstWord = start;
                if (word.compare(QLatin1String("select"), Qt::CaseInsensitive) != 0)
                    refused = true;
                // The identity goes right behind SELECT: "select name from t" has insertAt 6 and
                // becomes "select rowid, name from t".
                insertAt = start + length;
                return;
            }
            // These words refuse the text wherever they stand bare, even inside a subquery; a
            // quoted "group" is not reported as a word and does not.
            static const char* const blocking[] = {"distinct",  "group",  "union",
                                                   "intersect", "except", "window"};
            for (const char* keyword : blocking)
                if (word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
                    refused = true;
            // ALL matters only right after SELECT, where the identity would land in front of it.
            if (words == 2 && word.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
                refused = true;
        },
        [](qsizetype at) { return at + 1; });
    if (refused || firstWord < 0)
        return QString();
    QString result = sql;
    result.insert(insertAt, QLatin1Char(' ') + identity + QLatin1Char(','));
    return result;
}

namespace {

// Where the last "order by" outside literals and comments starts, and where the text
// after it starts; both -1 when there is none.
struct OrderBy
{
    qsizetype at = -1;
    qsizetype tailAt = -1;
};

// Each match overwrites the one before, so the last wins, even one inside a subquery; callers must
// check the tail. For "select a from t order by b" at is 16 and tailAt is 24.
OrderBy lastOrderBy(const QString& sql)
{
    OrderBy found;
    qsizetype previousStart = -1;
    bool previousWasOrder = false;
    scan(
        sql,
        [&](qsizetype start, qsizetype length) {
            const QStringView word = QStringView(sql).sliced(start, length);
            if (previousWasOrder && word.compare(QLatin1String("by"), Qt::CaseInsensitive) == 0)
                found = {previousStart, start + length};
            previousWasOrder = word.compare(QLatin1String("order"), Qt::CaseInsensitive) == 0;
            previousStart = start;
        },
        [&](qsizetype at) {
            // A colon between the two words breaks the pair, so "order :by" is not taken for ORDER
            // BY.
            previousWasOrder = false;
            return at + 1;
        });
    return found;
}

// The text without the blanks and semicolons that end it.
QString withoutEnd(const QString& sql)
{
    qsizetype end = sql.size();
    while (end > 0 && (sql[end - 1].isSpace() || sql[end - 1] == QLatin1Char(';')))
        --end;
    return sql.left(end);
}

} // namespace

QString withoutOrderByColumn(const QString& sql, QString& column)
{
    // The tail must be one bare column name, so no parenthesis (a subquery), comma,
    // COLLATE or LIMIT follows.
    const OrderBy order = lastOrderBy(sql);
    if (order.at < 0)
        return QString();
    // Only the end is cut off, so tailAt, measured in the full text, still fits.
    const QString tail = withoutEnd(sql).mid(order.tailAt);
    // "select a from t order by b asc;" leaves the words "b" and "asc", so column becomes "b" and
    // "select a from t" is returned. With "desc" it is refused.
    const QStringList words = tail.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2)
        return QString();
    if (words.size() == 2 && words[1].compare(QLatin1String("asc"), Qt::CaseInsensitive) != 0)
        return QString();
    const QString& name = words[0];
    // ORDER BY 2 means the second result column, not a column's name.
    if (name.isEmpty() || name[0].isDigit())
        return QString();
    for (QChar c : name)
        if (!isWordChar(c))
            return QString();
    // Set only on success; a refusal leaves the caller's string as it was.
    column = name;
    return sql.left(order.at).trimmed();
}

QString withIdentityTieBreak(const QString& sql, const QString& identity)
{
    const OrderBy order = lastOrderBy(sql);
    if (order.at < 0)
        return sql;
    const QString text = withoutEnd(sql);
    const QString tail = text.mid(order.tailAt);
    // After one of these clauses the added name would no longer belong to the ORDER BY.
    static const char* const ending[] = {"limit", "offset",    "fetch", "for",
                                         "union", "intersect", "except"};
    const QStringList words = tail.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return sql;
    for (const QString& word : words) {
        for (const char* keyword : ending)
            if (word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
                return sql;
    }
    // A parenthesis may mean an expression or an ORDER BY inside a subquery, and a "-" may start a
    // comment that would swallow the added name.
    for (const QChar c : tail) {
        if (!isWordChar(c) && !c.isSpace() && c != QLatin1Char(',') && c != QLatin1Char('.') &&
            c != QLatin1Char('"'))
            return sql;
    }
    // The closing semicolon is already gone: "... order by a desc;" becomes "... order by a desc,
    // rowid".
    return text + QStringLiteral(", ") + identity;
}

QString quoteIdentifier(const QString& name)
{
    // A quote inside the name is doubled, or it would end the identifier early.
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace db::sqltext
