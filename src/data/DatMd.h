#pragma once

#include "db/Connection.h"
#include "db/DataSource.h"
#include "db/Field.h"
#include "db/Query.h"
#include "db/Table.h"

#include <QObject>
#include <QString>
#include <memory>

class UserSession;

// The data module: the connection, the users table, the journal query and the data
// source every journal view shares.
class TDataModul : public QObject
{
    Q_OBJECT

public:
    TDataModul();
    // Closes both datasets (an unposted change is discarded) and disconnects.
    ~TDataModul() override;

    // The application object calls this right after construction.
    void onCreate() { DataModuleCreate(); }

    // The creation handler: gives the connection its inputs and connects; any
    // failure gives the warning "Похоже база не найдена" and nothing else.
    void DataModuleCreate();

    // The only two ways the journal is re-opened. Both store a pending change first
    // (PostJournalChange); when that is refused they throw and the journal stays.
    void OpenJournalForUser(const QString& login);
    void OpenJournalAll();

    // Finishes a pending change of the journal the way moving to another row does: a
    // changed row is posted, an untouched one dropped. A refused post throws and the
    // row stays as it is.
    void PostJournalChange();

    // Components, in declaration order. They are reached through pointers; the
    // module owns them.
    db::Connection* ADOConnection1 = nullptr;
    db::Table* TableUsers = nullptr;
    db::DataSource* DataSource1 = nullptr;
    db::Field* TableUsersfam = nullptr;
    db::Field* TableUserspass = nullptr;
    db::Field* TableUserslogin = nullptr;
    db::Query* QueryZur = nullptr;
    db::Field* QueryZurdata = nullptr;
    db::Field* QueryZurvremdezur = nullptr;
    db::Field* QueryZurusers_login = nullptr;
    db::Field* QueryZursobyt = nullptr;

    // Who works with the journal: logging in, registering, stamping new rows. The
    // windows go through it rather than through each other.
    UserSession& session() const { return *session_; }

    // The two SQL texts of QueryZur.
    static const QString JournalAllSql;
    static const QString JournalForUserSql;
    // Rows read before the journal is shown: more than any screen holds.
    static constexpr int JournalFirstRows = 200;

private:
    void startHistory() noexcept;
    void nameWriter();

    // Owned in this order, so they go in the reverse one: the datasets and the data
    // source before the connection they point at.
    std::unique_ptr<db::Connection> connection_;
    std::unique_ptr<db::Table> tableUsers_;
    std::unique_ptr<db::DataSource> dataSource_;
    std::unique_ptr<db::Query> queryZur_;
    UserSession* session_ = nullptr; // a child of this object
};

extern TDataModul* DataModul;
