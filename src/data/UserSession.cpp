#include "data/UserSession.h"

#include "app/Clock.h"
#include "data/DatMd.h"
#include "db/Error.h"
#include "security/PasswordHash.h"
#include "settings/Settings.h"

QString CurrentLogin;

namespace {

// A fixed hash of no one's password: a login that nobody has is answered after the
// same password check as any other, so the time taken tells nothing about which
// logins exist (the administrator's included).
const QString kNobodysHash = QStringLiteral("a1$kdPb-ObU51E25NAdAclmBQ$PB56E3y-0pocpe1Hti5qCQ");

} // namespace

UserSession::UserSession(TDataModul& data) : QObject(&data), data_(data)
{
    setObjectName(QStringLiteral("UserSession"));
}

UserSession::LoginResult UserSession::logIn(const QString& login, const QString& password)
{
    const app::Settings settings = app::Settings::load();
    // No administrator login or password in the settings (a missing or damaged file)
    // means no administrator: empty boxes must not open administrator mode.
    const bool administratorSet =
        !settings.adminLogin.isEmpty() && !settings.adminPassword.isEmpty();
    const long long derivationsBefore = security::derivationCount();
    if (administratorSet && login == settings.adminLogin &&
        security::verifyPassword(password, settings.adminPassword)) {
        data_.PostJournalChange();
        CurrentLogin = login;
        return LoginResult::Administrator;
    }

    db::Table& users = *data_.TableUsers;
    users.open();
    if (!users.locate(QStringLiteral("login"), login)) {
        // Unless this attempt has checked a password hash already (the
        // administrator's), it checks one now, so that every unknown login costs the same.
        if (security::derivationCount() == derivationsBefore)
            security::verifyPassword(password, kNobodysHash);
        users.close();
        return LoginResult::UnknownLogin;
    }
    if (!security::verifyPassword(password, data_.TableUserspass->asString())) {
        users.close();
        return LoginResult::WrongPassword;
    }
    data_.PostJournalChange();
    CurrentLogin = login;
    data_.OpenJournalForUser(CurrentLogin);
    users.close();
    Q_EMIT journalOpenedFor(CurrentLogin);
    return LoginResult::User;
}

UserSession::RegistrationResult
UserSession::registerUser(const QString& surname, const QString& login, const QString& password)
{
    // What the last user typed is stored under their name before the new user takes
    // over; a refusal stops the registration here.
    data_.PostJournalChange();

    db::Table& users = *data_.TableUsers;
    users.open();
    // The table stays open when the login is taken: the next attempt finds it so.
    if (users.locate(QStringLiteral("login"), login))
        return RegistrationResult::LoginTaken;

    // Only the hash is stored; it holds the whole password, however long.
    const QString storedPassword = security::hashPassword(password);
    users.append();
    try {
        data_.TableUsersfam->setAsString(surname);
        data_.TableUserslogin->setAsString(login);
        data_.TableUserspass->setAsString(storedPassword);
        users.post();
    } catch (const db::Error& error) {
        // A refused row must not stay pending: the next lookup in the table would
        // otherwise trip over it.
        if (users.isEditing())
            users.cancel();
        // Another copy registered the same login a moment after our lookup: the same
        // answer as when the lookup finds it, and nothing is stored.
        if (error.isUniqueViolation())
            return RegistrationResult::LoginTaken;
        throw;
    } catch (...) {
        if (users.isEditing())
            users.cancel();
        throw;
    }

    CurrentLogin = login;
    data_.OpenJournalForUser(CurrentLogin);
    users.close();
    Q_EMIT journalOpenedFor(CurrentLogin);
    return RegistrationResult::Registered;
}

void UserSession::beginAdministration()
{
    Q_EMIT administrationChanged(true);
}

void UserSession::endAdministration()
{
    // The journal is left closed: nothing shows until the next login.
    data_.QueryZur->close();
    Q_EMIT administrationChanged(false);
}

void UserSession::stampNewEntry()
{
    db::Dataset& journal = *data_.QueryZur;
    if (journal.state() != db::DatasetState::Insert)
        return;
    journal.fillAutomatically([this] {
        if (data_.QueryZurusers_login->asString().isEmpty())
            data_.QueryZurusers_login->setAsString(CurrentLogin);
        if (data_.QueryZurdata->isNull())
            data_.QueryZurdata->setAsDate(app::today());
    });
}

void UserSession::stampRow(bool typedIntoRow)
{
    // Edit keeps a pending edit or insertion and inserts into an empty journal.
    // Nothing is stored here.
    data_.QueryZur->edit();
    auto stamp = [this] {
        data_.QueryZurdata->setAsDate(app::today());
        data_.QueryZurusers_login->setAsString(CurrentLogin);
    };
    if (typedIntoRow)
        stamp();
    else
        data_.QueryZur->fillAutomatically(stamp);
}
