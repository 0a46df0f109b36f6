#include "db/Connection.h"

#include "db/ServerConnection.h"
#include "db/Statement.h"
#include "db/engine/Engine.h"
#include "db/engine/Session.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <vector>

namespace db {

void throwError(const QString& message, int code)
{
    throw Error(message.toStdString(), code);
}

void throwEngineError(sqlite3* handle, int rc, const QString& doing)
{
    // The engine's messages never hold the key: they name the failure and, at most,
    // an object of the schema.
    const char* text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    const int code = handle ? sqlite3_extended_errcode(handle) : rc;
    QString message = QString::fromUtf8(text ? text : sqlite3_errstr(rc));
    if (!doing.isEmpty())
        message = doing + QStringLiteral(": ") + message;
    throwError(message, code);
}

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Closes a handle that failed half-way through opening.
struct HandleGuard
{
    sqlite3* handle = nullptr;
    ~HandleGuard()
    {
        if (handle)
            sqlite3_close_v2(handle);
    }
};

} // namespace

Connection::Connection() = default;

Connection::~Connection()
{
    close();
}

void Connection::setBusyTimeoutMs(int ms)
{
    busyTimeoutMs_ = ms < 0 ? 0 : ms;
}

// The engine's own busy timeout, with the time waited counted: it retries in short
// steps, then in steps of 100 ms, until the timeout has passed.
int Connection::onBusy(void* connection, int count)
{
    using namespace std::chrono;
    auto* self = static_cast<Connection*>(connection);
    const auto now = steady_clock::now();
    if (count == 0) {
        self->waitStarted_ = now;
        ++self->lockWaits_;
        if (self->lockWaitObserver_)
            self->lockWaitObserver_();
    } else {
        self->lockWaited_ += now - self->waitTick_;
    }
    const auto timeout = milliseconds(self->busyTimeoutMs_);
    const auto waited = now - self->waitStarted_;
    if (waited >= timeout)
        return 0;
    static constexpr int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const auto step = milliseconds(count < int(std::size(steps)) ? steps[count] : 100);
    std::this_thread::sleep_for(std::min<steady_clock::duration>(step, timeout - waited));
    // Counted up to here; the next attempt is added by the next call.
    self->waitTick_ = steady_clock::now();
    self->lockWaited_ += self->waitTick_ - now;
    return 1;
}

qint64 Connection::lockWaitedMs() const
{
    return std::chrono::ceil<std::chrono::milliseconds>(lockWaited_).count();
}

void Connection::setCacheSizeKiB(int kib)
{
    cacheSizeKiB_ = kib < 0 ? 0 : kib;
    if (handle_) {
        const QByteArray sql = "PRAGMA cache_size = -" + QByteArray::number(cacheSizeKiB_);
        sqlite3_exec(handle_, sql.constData(), nullptr, nullptr, nullptr);
    }
}

void Connection::open()
{
    if (server_) {
        openServer();
        return;
    }
    if (handle_)
        return;
    if (filePath_.isEmpty())
        throwError(QStringLiteral("No database file is given"));

    const QString what = QStringLiteral("Cannot open database '%1'").arg(shown(filePath_));
    // SQLite would take a missing file for a new database (we never ask it to create
    // one) and a zero-length file for an empty database that it then writes into:
    // neither is our file, and neither may be touched.
    const QFileInfo info(filePath_);
    if (!info.exists())
        throwError(what + QStringLiteral(": the file does not exist"), SQLITE_CANTOPEN);
    if (!info.isFile())
        throwError(what + QStringLiteral(": it is not a file"), SQLITE_CANTOPEN);
    if (info.size() == 0)
        throwError(what + QStringLiteral(": the file is empty, not a database"), SQLITE_NOTADB);

    HandleGuard guard;
    const QByteArray path = QFile::encodeName(filePath_);
    int rc = sqlite3_open_v2(path.constData(), &guard.handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(guard.handle, rc, what);
    sqlite3_extended_result_codes(guard.handle, 1);
    // Before anything reads the file, so that a copy holding a lock makes us wait.
    sqlite3_busy_handler(guard.handle, &Connection::onBusy, this);

    // The page sizes to try, in order; a plain file has no cipher page at all.
    std::vector<int> pageSizes;
    if (!password_.isEmpty()) {
        const QByteArray key = password_.toUtf8();
        rc = sqlite3_key(guard.handle, key.constData(), key.size());
        if (rc != SQLITE_OK)
            throwEngineError(guard.handle, rc, what);
        const int preferred = cipherPageSize_ > 0 ? cipherPageSize_ : NewFileCipherPageSize;
        pageSizes.push_back(preferred);
        for (int other : {NewFileCipherPageSize, LegacyCipherPageSize})
            if (other != preferred)
                pageSizes.push_back(other);
    } else {
        pageSizes.push_back(0);
    }

    // Prove the key (and that this is a database at all) by reading the schema, and
    // compare the page count the header gives with the file's size inside the same
    // read transaction, so no writer can change either in between. A cut-off file
    // otherwise opens fine and fails on whichever page happens to be missing.
    auto exec = [&](const char* sql) {
        const int result = sqlite3_exec(guard.handle, sql, nullptr, nullptr, nullptr);
        if (result != SQLITE_OK)
            throwEngineError(guard.handle, result, what);
    };
    auto integer = [&](const char* sql) -> qint64 {
        sqlite3_stmt* stmt = nullptr;
        int result = sqlite3_prepare_v2(guard.handle, sql, -1, &stmt, nullptr);
        qint64 value = -1;
        if (result == SQLITE_OK) {
            result = sqlite3_step(stmt);
            if (result == SQLITE_ROW) {
                value = sqlite3_column_int64(stmt, 0);
                result = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        if (result != SQLITE_OK && result != SQLITE_DONE)
            throwEngineError(guard.handle, result, what);
        return value;
    };

    for (size_t attempt = 0; attempt < pageSizes.size(); ++attempt) {
        const int pageSize = pageSizes[attempt];
        if (pageSize > 0) {
            const QByteArray pragma = "PRAGMA cipher_page_size = " + QByteArray::number(pageSize);
            rc = sqlite3_exec(guard.handle, pragma.constData(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                throwEngineError(guard.handle, rc, what);
        }
        try {
            exec("BEGIN");
            try {
                integer("SELECT count(*) FROM sqlite_master");
                const qint64 filePageSize = integer("PRAGMA page_size");
                const qint64 pageCount = integer("PRAGMA page_count");
                const qint64 fileSize = QFileInfo(filePath_).size();
                // Pages written by another copy may still be in the write-ahead log, not
                // yet in the file itself.
                const qint64 logSize = QFileInfo(filePath_ + QStringLiteral("-wal")).size();
                if (filePageSize <= 0 || fileSize % filePageSize != 0 ||
                    (logSize == 0 && pageCount * filePageSize > fileSize))
                    throwError(what + QStringLiteral(": the file is truncated or damaged"),
                               SQLITE_CORRUPT);
                exec("COMMIT");
            } catch (...) {
                sqlite3_exec(guard.handle, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const Error& e) {
            // Page 1 does not decrypt: a wrong key, a foreign file or the other size.
            const bool another = attempt + 1 < pageSizes.size();
            if (another && (e.engineCode() & 0xff) == SQLITE_NOTADB)
                continue;
            throw;
        }
        openedPageSize_ = pageSize;
        break;
    }

    // Readers and writers of different copies go on side by side in this mode. A
    // file is switched once, for good; should another copy hold it open right now,
    // it stays as it is until a later opening manages the switch.
    sqlite3_stmt* modeQuery = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(guard.handle, "PRAGMA journal_mode", -1, &modeQuery, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(modeQuery) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(modeQuery, 0));
        wal = mode && qstricmp(mode, "wal") == 0;
    }
    sqlite3_finalize(modeQuery);
    if (!wal)
        sqlite3_exec(guard.handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);

    defineFunctionsOn(guard.handle);
    handle_ = guard.handle;
    guard.handle = nullptr;
    statements_->setHandle(handle_);
    setCacheSizeKiB(cacheSizeKiB_);
    openWantedReader();
    runOpenedHook();
}

namespace {

QVariant argumentOf(sqlite3_value* value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_value_int64(value)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(value));
    case SQLITE_BLOB: {
        const void* bytes = sqlite3_value_blob(value);
        return QVariant(QByteArray(static_cast<const char*>(bytes), sqlite3_value_bytes(value)));
    }
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return QVariant(QByteArray(text, sqlite3_value_bytes(value)));
    }
    }
}

void callDefined(sqlite3_context* context, int count, sqlite3_value** values)
{
    const auto* function = static_cast<const Connection::Function*>(sqlite3_user_data(context));
    try {
        QList<QVariant> arguments;
        arguments.reserve(count);
        for (int i = 0; i < count; ++i)
            arguments.append(argumentOf(values[i]));
        const QVariant result = (*function)(arguments);
        if (!result.isValid() || result.isNull()) {
            sqlite3_result_null(context);
        } else if (result.typeId() == QMetaType::LongLong || result.typeId() == QMetaType::Int) {
            sqlite3_result_int64(context, result.toLongLong());
        } else {
            const QByteArray bytes = result.toByteArray();
            sqlite3_result_text(context, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        }
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

} // namespace

void Connection::defineFunction(const QByteArray& name, int argumentCount, Function function)
{
    auto defined = std::make_unique<DefinedFunction>();
    defined->name = name;
    defined->argumentCount = argumentCount;
    defined->function = std::move(function);
    functions_.push_back(std::move(defined));
    if (handle_)
        defineFunctionsOn(handle_);
}

void Connection::defineFunctionsOn(sqlite3* handle)
{
    for (const auto& defined : functions_) {
        const int rc = sqlite3_create_function_v2(
            handle, defined->name.constData(), defined->argumentCount, SQLITE_UTF8,
            &defined->function, &callDefined, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throwEngineError(handle, rc,
                             QStringLiteral("Cannot define the function %1")
                                 .arg(QString::fromLatin1(defined->name)));
    }
}

void Connection::runOpenedHook()
{
    if (!openedHook_)
        return;
    try {
        openedHook_(*this);
    } catch (...) {
        close();
        throw;
    }
}

void Connection::openWantedReader()
{
    if (!wantsReader_)
        return;
    try {
        reader();
    } catch (...) {
        close();
        throw;
    }
}

Connection* Connection::reader()
{
    if (!isConnected())
        throwError(QStringLiteral("Database is not connected"));
    std::unique_ptr<Connection>& reader_ = readers_->idle;
    if (!reader_ || !reader_->isConnected()) {
        auto reader = std::make_unique<Connection>();
        reader->setUser(user_);
        reader->setPassword(password_);
        if (server_) {
            // A second session of the same role: its transaction is the snapshot.
            reader->setServer(server_->address());
        } else {
            reader->setDatabase(filePath_);
            reader->setCipherPageSize(openedPageSize_);
            reader->setBusyTimeoutMs(busyTimeoutMs_);
            reader->setCacheSizeKiB(cacheSizeKiB_);
        }
        reader->open();
        reader_ = std::move(reader);
    } else if (server_) {
        reader_->open(); // a session the server dropped is made again
    }
    return reader_.get();
}

std::shared_ptr<Connection> Connection::holdReader()
{
    reader();
    Connection* held = readers_->idle.release();
    readers_->held.push_back(held);
    return std::shared_ptr<Connection>(
        held, [readers = std::weak_ptr<Readers>(readers_)](Connection* reader) {
            try {
                reader->session().rollback(); // the snapshot ends
            } catch (...) {
                delete reader; // no session to end: a handle given back must be ready
                reader = nullptr;
            }
            if (!reader)
                return;
            const auto slot = readers.lock();
            if (slot)
                std::erase(slot->held, reader);
            if (slot && !slot->idle && reader->isConnected()) {
                reader->setCacheSizeKiB(reader->cacheSizeKiB_); // narrowed while held, maybe
                slot->idle.reset(reader);
            } else {
                delete reader;
            }
        });
}

void Connection::narrowCache(int kib) noexcept
{
    if (!handle_ || server_)
        return;
    int used = 0;
    int highest = 0;
    sqlite3_db_status(handle_, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    if (qint64(used) < qint64(cacheSizeKiB_) * 1024 * 9 / 10)
        return;
    const QByteArray sql = "PRAGMA cache_size = -" + QByteArray::number(kib);
    sqlite3_exec(handle_, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_db_release_memory(handle_);
#ifdef __GLIBC__
    // The pages were small blocks among others: only a trim gives their memory back.
    malloc_trim(0);
#endif
}

std::vector<Connection*> Connection::openReaders() const
{
    std::vector<Connection*> open;
    if (readers_->idle && readers_->idle->isConnected())
        open.push_back(readers_->idle.get());
    for (Connection* held : readers_->held)
        if (held->isConnected())
            open.push_back(held);
    return open;
}

void Connection::close() noexcept
{
    // Closed, not destroyed: a reading still holding its statements finds it closed.
    if (readers_->idle)
        readers_->idle->close();
    for (Connection* held : readers_->held)
        held->close();
    closeServer();
    if (!handle_)
        return;
    statements_->setHandle(nullptr);
    // close_v2 defers the close until the last statement is finalised, so a
    // statement that outlives its connection cannot crash us.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

void Connection::execute(const char* sql)
{
    if (server_) {
        server_->execute(sql);
        return;
    }
    sqlite3* h = handle();
    char* message = nullptr;
    const int rc = sqlite3_exec(h, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
        sqlite3_free(message);
        throwError(text, sqlite3_extended_errcode(h));
    }
}

qint64 Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(handle());
}

sqlite3* Connection::handle() const
{
    if (!handle_)
        throwError(QStringLiteral("Database is not connected"));
    return handle_;
}

} // namespace db

namespace db {

void Connection::createFile(const QString& emptyFile, const QString& password,
                            const char* schemaSql, int cipherPageSize)
{
    const QFileInfo info(emptyFile);
    if (!info.isFile() || info.size() != 0)
        throwError(QStringLiteral("'%1' is not an empty file").arg(shown(emptyFile)));
    HandleGuard guard;
    const QByteArray path = QFile::encodeName(emptyFile);
    int rc = sqlite3_open_v2(path.constData(), &guard.handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(guard.handle, rc, QString());
    if (!password.isEmpty()) { // an empty password makes a plain SQLite file
        const QByteArray key = password.toUtf8();
        rc = sqlite3_key(guard.handle, key.constData(), key.size());
        if (rc != SQLITE_OK)
            throwEngineError(guard.handle, rc, QString());
        if (cipherPageSize > 0) {
            const QByteArray pragma =
                "PRAGMA cipher_page_size = " + QByteArray::number(cipherPageSize);
            rc = sqlite3_exec(guard.handle, pragma.constData(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                throwEngineError(guard.handle, rc, QString());
        }
    }
    // The new file is in write-ahead-log mode from the start (see Connection).
    const QByteArray script =
        QByteArray("PRAGMA journal_mode = WAL; BEGIN;") + schemaSql + "COMMIT;";
    rc = sqlite3_exec(guard.handle, script.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(guard.handle);
        const QString message = QString::fromUtf8(sqlite3_errmsg(guard.handle));
        sqlite3_exec(guard.handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throwError(message, code);
    }
    rc = sqlite3_close(guard.handle);
    guard.handle = nullptr;
    if (rc != SQLITE_OK)
        throwError(QStringLiteral("Cannot close the new database"), rc);
}

} // namespace db
