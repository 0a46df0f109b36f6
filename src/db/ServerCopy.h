#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace db {

class ServerConnection;

// Rows into one table of a server through its COPY protocol, the way a bulk load
// reaches a server fastest: the rows stream in text form, in large writes, with no
// statement per row. Nothing is visible to others before the surrounding
// transaction commits; a copy left unfinished (an exception on the way) is
// abandoned, and the server then refuses the transaction as a failed statement does.
//
// add() takes one value after another, a row being as many values as columns; a
// null QVariant is SQL NULL, everything else goes as its text. Throws db::Error.
class ServerCopy
{
public:
    ServerCopy(ServerConnection& server, const QString& table, const QStringList& columns);
    ~ServerCopy();
    ServerCopy(const ServerCopy&) = delete;
    ServerCopy& operator=(const ServerCopy&) = delete;

    void add(const QVariant& value);
    // Sends what is left and waits for the server's verdict; the number of rows it took.
    qint64 finish();

private:
    void send();
    void abandon() noexcept;

    ServerConnection& server_;
    int columns_;
    int column_ = 0; // of the row being added
    QByteArray buffer_;
    bool open_ = false;
};

} // namespace db
