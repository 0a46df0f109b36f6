#pragma once

#include <QString>
#include <vector>

namespace db::sqltext {

// Private to src/db: a small scanner over SQL text that knows string literals,
// quoted identifiers ("x", `x`, [x]) and comments, so that placeholders and keywords
// are only found in the SQL itself.

// ":name" placeholders in order of first appearance, each once; "::" is no placeholder.
std::vector<QString> placeholders(const QString& sql);

// The SELECT with "<identity>, " (the row identity's name: rowid in the file) put
// first in its result columns, or an empty text when
// the text is no plain one-table SELECT whose rows map one to one onto table rows
// (WITH, VALUES, DISTINCT, GROUP BY, compound selects...). Whether the rowid really
// is one table's is checked by the engine when the text is prepared.
QString withRowid(const QString& sql, const QString& identity = QStringLiteral("rowid"));

// A SELECT that ends in "ORDER BY <one column>" (ascending, nothing after it) split
// into the text without that clause and the column's name. An empty text when the
// order is anything else.
QString withoutOrderByColumn(const QString& sql, QString& column);

// The SELECT with ", <identity>" added to the ORDER BY that ends it, so that rows its
// order leaves equal always come in one order, the order of their identity. The text
// as it is when the order is not its plain last clause (nothing but names, commas,
// ASC/DESC, COLLATE or NULLS after ORDER BY: no LIMIT, no expression, no comment).
QString withIdentityTieBreak(const QString& sql, const QString& identity);

// An identifier quoted for SQL ("a""b").
QString quoteIdentifier(const QString& name);

} // namespace db::sqltext
