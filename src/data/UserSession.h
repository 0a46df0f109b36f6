#pragma once

#include <QObject>
#include <QString>

class TDataModul;

// The login of whoever last logged in or registered; empty at start and at the end.
// The session below keeps it; the start-up clears it when the program ends.
extern QString CurrentLogin;

// Who works with the journal, and what changes or uses that: logging in,
// registering, handing the journal to the administrator's window and back, and
// stamping a new entry with its author and date. The windows ask this object and
// listen to it, so none of them reaches into another's controls.
class UserSession : public QObject
{
    Q_OBJECT

public:
    explicit UserSession(TDataModul& data);

    enum class LoginResult
    {
        User,
        Administrator,
        WrongPassword,
        UnknownLogin
    };
    // Checks a login and its password: the administrator's against the settings,
    // anyone else's against the stored hash. Before the login changes, what the last
    // user typed is stored under their name; a refused post throws and nothing
    // changes. A user's journal opens; the administrator's window is the caller's
    // to show. An unknown login costs the same time as a known one.
    LoginResult logIn(const QString& login, const QString& password);

    enum class RegistrationResult
    {
        Registered,
        LoginTaken
    };
    // Stores a new user with the hash of the password and logs them in. Throws what
    // the database refuses, except a login taken meanwhile by another copy.
    RegistrationResult registerUser(const QString& surname, const QString& login,
                                    const QString& password);

    // The administrator's window has the journal between these two.
    void beginAdministration();
    void endAdministration();

    // A new row of the journal gets today's date and the login. As the program's own
    // values they do not make the row an entry: a row holding nothing else is not
    // stored. stampNewEntry() fills only what is empty; stampRow() sets both, and
    // counts as input when a key typed into the row (the date cell).
    void stampNewEntry();
    void stampRow(bool typedIntoRow);

Q_SIGNALS:
    // A user's journal is open under this login.
    void journalOpenedFor(const QString& login);
    // The administrator's window took the journal (true) or gave it back (false).
    void administrationChanged(bool administering);

private:
    TDataModul& data_;
};
