#include "data/DatMd.h"

#include "app/MessageDialog.h"
#include "data/UserSession.h"
#include "db/Error.h"
#include "history/History.h"
#include "settings/JournalPlace.h"

TDataModul* DataModul = nullptr;

const QString TDataModul::JournalAllSql = QStringLiteral("select * from zurnal order by data");
const QString TDataModul::JournalForUserSql =
    QStringLiteral("select * from zurnal where users_login=:login order by data");

TDataModul::TDataModul()
{
    setObjectName(QStringLiteral("DataModul"));

    // Components in their declaration order; each dataset's fields in column order.
    connection_ = std::make_unique<db::Connection>();
    ADOConnection1 = connection_.get();
    tableUsers_ = std::make_unique<db::Table>();
    TableUsers = tableUsers_.get();
    TableUsers->setObjectName(QStringLiteral("TableUsers"));
    TableUsers->setConnection(ADOConnection1);
    TableUsers->setTableName(QStringLiteral("users"));
    TableUsersfam = &TableUsers->addField(QStringLiteral("fam"), db::FieldKind::Text, 50);
    TableUserspass = &TableUsers->addField(QStringLiteral("pass"), db::FieldKind::Text, 50);
    TableUserslogin = &TableUsers->addField(QStringLiteral("login"), db::FieldKind::Text, 50);

    dataSource_ = std::make_unique<db::DataSource>();
    DataSource1 = dataSource_.get();
    DataSource1->setObjectName(QStringLiteral("DataSource1"));

    queryZur_ = std::make_unique<db::Query>();
    QueryZur = queryZur_.get();
    QueryZur->setObjectName(QStringLiteral("QueryZur"));
    QueryZur->setConnection(ADOConnection1);
    QueryZur->addSql(JournalAllSql);
    // The journal shows its first screen at once and reads the rest from the event
    // loop on a snapshot of its own, so a million rows appear as fast as a hundred.
    // The second handle for that (on a server, a second session) is opened when the
    // program connects, not on Enter.
    ADOConnection1->setWantsReader(true);
    QueryZur->setBackgroundFetch(JournalFirstRows);
    QueryZurdata = &QueryZur->addField(QStringLiteral("data"), db::FieldKind::DateTime);
    QueryZurdata->setEditMask(QStringLiteral("!99/99/0000;1;_"));
    QueryZurvremdezur = &QueryZur->addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
    QueryZursobyt = &QueryZur->addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
    QueryZurusers_login =
        &QueryZur->addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);

    DataSource1->setDataset(QueryZur);
    DataSource1->setAutoEdit(true);
    DataSource1->setEnabled(true);

    // Every change the program makes is recorded in the journal's history under the
    // login that made it, in the same statement.
    history::attach(*ADOConnection1, [] { return CurrentLogin; });

    session_ = new UserSession(*this);
}

TDataModul::~TDataModul()
{
    // Views still bound to DataSource1 see the datasets close before they go.
    QueryZur->close();
    TableUsers->close();
    DataSource1->setDataset(nullptr);
    ADOConnection1->close();
}

void TDataModul::DataModuleCreate()
{
    // The connection's inputs: the file beside the executable, the user and the
    // database password from the settings; or, when the settings' [Server] group
    // says so, the database server, the role's password being the same setting.
    try {
        app::JournalPlace::ofProgram().configure(*ADOConnection1);
        ADOConnection1->open();
        startHistory();
    } catch (...) {
        // Whatever went wrong (no folder, no file, wrong password, a foreign, cut-off
        // or locked file, a server out of reach or without the tables), start-up
        // goes on; every later open tries again. "loventar-db check" tells why.
        app::ShowMessageDialog(QStringLiteral("Похоже база не найдена"), app::MessageKind::Warning,
                               app::MessageButton::Ok);
    }
}

void TDataModul::startHistory() noexcept
{
    // A journal older than the history gets it on the first start, with a record
    // that seals it as it stands. Where that cannot be written (the server's role
    // may not make tables) the journal works on; "loventar-db check" says why.
    if (ADOConnection1->isServer())
        return;
    try {
        history::install(*ADOConnection1);
    } catch (const std::exception&) {
    }
}

void TDataModul::PostJournalChange()
{
    if (!QueryZur->isEditing())
        return;
    // Text still in a bound control (a grid's open cell) belongs to the change.
    DataSource1->handOver();
    if (QueryZur->isModified())
        QueryZur->post();
    else
        QueryZur->cancel();
}

void TDataModul::nameWriter()
{
    // On the server the triggers learn the writer from the session; the records
    // written since the last opening get their hashes here, which only the program
    // and the tool can compute.
    if (!ADOConnection1->isServer() || !ADOConnection1->isConnected())
        return;
    history::nameWriter(*ADOConnection1, CurrentLogin);
    try {
        history::chainPending(*ADOConnection1);
    } catch (const db::Error&) {
        // A journal without the history, or a lock: the next opening tries again.
    }
}

void TDataModul::OpenJournalForUser(const QString& login)
{
    // A typed entry is not dropped on the way to another journal.
    PostJournalChange();
    nameWriter();
    QueryZur->close();
    QueryZur->clearSql();
    QueryZur->addSql(JournalForUserSql);
    QueryZur->params().paramByName(QStringLiteral("login")).value = login;
    QueryZur->open();
}

void TDataModul::OpenJournalAll()
{
    PostJournalChange();
    nameWriter();
    QueryZur->close();
    QueryZur->clearSql();
    QueryZur->addSql(JournalAllSql);
    QueryZur->params().clear();
    QueryZur->open();
}
