#pragma once

#include "db/StatementCache.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace db {

struct ServerAddress;
class ServerConnection;
class Session;

// An SQLCipher database file opened read-write, never created. Opening keys the
// file and proves the key by reading the schema, so a wrong password, a foreign
// file or a missing one fails here and not on the first query.
//
// The file runs in the engine's write-ahead-log mode (the first opening switches a
// file that is not), so a copy that reads, however long, never makes another copy's
// write wait, nor the other way round. Writers still take turns: a copy that meets
// another's lock waits up to the busy timeout.
class Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The inputs a connection is made from. Changing them does not reconnect.
    void setDatabase(const QString& filePath) { filePath_ = filePath; }
    QString database() const { return filePath_; }
    void setUser(const QString& user) { user_ = user; }
    QString user() const { return user_; }
    void setPassword(const QString& password) { password_ = password; }
    // How long a statement waits for another process's lock before failing.
    void setBusyTimeoutMs(int ms);
    int busyTimeoutMs() const { return busyTimeoutMs_; }
    // How often and how long this connection has waited for other copies' locks.
    int lockWaits() const { return lockWaits_; }
    qint64 lockWaitedMs() const;
    // Called when a wait for another copy's lock begins.
    void setLockWaitObserver(std::function<void()> observer)
    {
        lockWaitObserver_ = std::move(observer);
    }
    // The page cache of this connection in KiB (SQLite's "PRAGMA cache_size = -n").
    // Kept between reads while no other copy writes, so re-opening a dataset over
    // pages read before costs no decryption. Takes effect on the next connect too.
    void setCacheSizeKiB(int kib);
    static constexpr int DefaultCacheSizeKiB = 65536;
    // SQLCipher's page size in bytes. New files get NewFileCipherPageSize; files made
    // before have SQLCipher 3's 1 KiB. Opening tries the size given here first (0: the
    // new files' size) and then the other one on the same handle: the key is derived
    // once per handle, so a wrong guess costs one decrypted page, not a second key
    // derivation. Takes effect on the next connect.
    void setCipherPageSize(int bytes) { cipherPageSize_ = bytes; }
    // The size the open file uses once connected, else the size to try first.
    int cipherPageSize() const { return handle_ ? openedPageSize_ : cipherPageSize_; }
    static constexpr int NewFileCipherPageSize = 4096;
    static constexpr int LegacyCipherPageSize = 1024;

    // A second handle on the same file (or a second session on the same server) for
    // long reads: its read transaction is a snapshot of one moment that neither
    // blocks this connection's writes nor sees them. Opened with this connection when
    // wanted (the key is derived, or the server's login made, once more then, not on
    // the first long read), else on the first call of reader().
    void setWantsReader(bool on) { wantsReader_ = on; }
    Connection* reader();
    // The reader, taken out for a snapshot kept long (rows whose long texts are read
    // again later, from the moment they were read): while it is out, reader() and
    // the next holdReader() open another handle, so no two snapshots share one.
    // Letting go of the last reference ends its transaction and gives the handle
    // back, or closes it when one is there already. close() closes the held ones
    // too: a reading still holding them finds them closed.
    std::shared_ptr<Connection> holdReader();
    // For a reader held for rows already read, whose long texts come again a block
    // at a time: when its page cache is full (the file did not fit, so a re-reading
    // would decrypt most pages anyway), it keeps `kib` and gives the rest back, to
    // the system too. Given back, the reader has its whole cache again.
    void narrowCache(int kib) noexcept;
    // Every reader open now, held or idle (for a measurement of their caches).
    std::vector<Connection*> openReaders() const;

    // Connects if not connected (does nothing otherwise). Throws db::Error.
    void open();
    void close() noexcept;
    bool isConnected() const noexcept;

    // Runs SQL without results (schema, pragmas), on the file or on the server.
    // Values never go here: bind them through a statement instead.
    void execute(const char* sql);
    // The column that names a row of a table on this connection's engine: the
    // file's rowid, the server's identity column.
    QString rowIdentityColumn();

    // The rowid of the last row inserted through this connection.
    qint64 lastInsertRowid() const;

    // Turns an existing empty file into a new database keyed with the password and
    // runs the schema SQL in one transaction. Only the companion tool builds files;
    // the program never does. Throws db::Error.
    static void createFile(const QString& emptyFile, const QString& password, const char* schemaSql,
                           int cipherPageSize = NewFileCipherPageSize);

    // Copies the open file page by page with the engine's online backup into
    // `emptyFile` (an existing empty file), keyed with the same password and page
    // size, while other copies go on reading and writing. The copy has this file's
    // journal mode and, once closed, is one self-contained file. progress(done,
    // total) follows the pages. Throws db::Error.
    void backupInto(const QString& emptyFile,
                    const std::function<void(int done, int total)>& progress = {});
    // Re-encrypts the whole open file with a new key in one transaction: an
    // interruption leaves the old key working. Nobody else may have the file open
    // (it is held exclusively meanwhile). Closes the connection, which must then be
    // opened with the new password. Throws db::Error.
    void rekey(const QString& newPassword);

    // A scalar SQL function on the file's handle, defined again on every opening of
    // this connection (the reader's handle does not have it). Arguments arrive as
    // QVariant: NULL invalid, integers qint64, floats double, texts and blobs as
    // their bytes (QByteArray). The result goes back the same way; a throw becomes
    // the statement's error. The server has its own functions: this does nothing
    // there.
    using Function = std::function<QVariant(const QList<QVariant>& arguments)>;
    void defineFunction(const QByteArray& name, int argumentCount, Function function);
    // Runs after each new opening of this connection (file handle or server
    // session), before open() returns; a throw closes it again and fails open().
    void setOpenedHook(std::function<void(Connection&)> hook) { openedHook_ = std::move(hook); }

    // Internal: the raw handle for Statement and Transaction. Throws when closed.
    sqlite3* handle() const;
    // Internal: where Statement keeps its prepared statements between uses.
    const std::shared_ptr<StatementCache>& statementCache() const { return statements_; }

    // The journal on a database server instead of the file: with an address, open()
    // connects a session there (as the address's role, with setPassword()'s
    // password) and checks that the given tables exist; the datasets work the same
    // on either. Closes the current connection. setFile() goes back to the file.
    void setServer(const ServerAddress& address, const QStringList& requiredTables = {});
    void setFile();
    bool isServer() const noexcept { return server_ != nullptr; }
    ServerConnection* server() const noexcept { return server_.get(); }
    // Internal: what the datasets run their SQL through, the file's or the server's.
    Session& session();

private:
    static int onBusy(void* connection, int count);
    void openServer();
    void openWantedReader();
    void closeServer() noexcept;
    void defineFunctionsOn(sqlite3* handle);
    void runOpenedHook();

    QString filePath_;
    QString user_;
    QString password_;
    int busyTimeoutMs_ = 10000;
    int cacheSizeKiB_ = DefaultCacheSizeKiB;
    int cipherPageSize_ = 0;
    int openedPageSize_ = 0;
    bool wantsReader_ = false;
    struct Readers
    {
        std::unique_ptr<Connection> idle;
        std::vector<Connection*> held;
    };
    std::shared_ptr<Readers> readers_ = std::make_shared<Readers>();
    sqlite3* handle_ = nullptr;
    std::shared_ptr<StatementCache> statements_ = std::make_shared<StatementCache>();
    int lockWaits_ = 0;
    std::chrono::steady_clock::duration lockWaited_{};
    std::chrono::steady_clock::time_point waitStarted_;
    std::chrono::steady_clock::time_point waitTick_;
    std::function<void()> lockWaitObserver_;
    std::unique_ptr<ServerConnection> server_;
    std::unique_ptr<Session> session_;
    struct DefinedFunction
    {
        QByteArray name;
        int argumentCount = 0;
        Function function;
    };
    std::vector<std::unique_ptr<DefinedFunction>> functions_;
    std::function<void(Connection&)> openedHook_;
};

} // namespace db
