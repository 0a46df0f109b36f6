#pragma once

// The engine alone, reading the same SQL as the data module: what every ratio of
// the benchmark is taken against.

#include <QByteArray>
#include <QString>

namespace bench {

class Baseline
{
public:
    virtual ~Baseline() = default;
    // Each reads every value of every row and returns the rows.
    virtual int readAll() = 0;                         // the all-users view's SQL
    virtual int readUser(const QByteArray& login) = 0; // one user's journal (UTF-8 login)
    virtual int readUsers() = 0;                       // the users table
    virtual int readSql(const QByteArray& sql) = 0;    // any SELECT without parameters
    // The journal's user whose entries are nearest to `rows` in number.
    virtual QString loginWithAbout(int rows) = 0;
};

} // namespace bench
