#include "history/RunStore.h"

#include "history/PageRank.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick {

namespace {

QString Q(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QVariant& value)
{
    return value.toString().toStdString();
}

QByteArray Bytes(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// SQLite's own codes for a file that is not a database, or one whose pages contradict each other.
bool IsDamage(const QSqlError& error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number) & 0xff;
    return number && (code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */);
}

std::string Text(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.toStdString();
}

constexpr const char* RunsTable[] = {
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " link TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " started REAL NOT NULL,"
    " ended REAL NOT NULL,"
    " outcome TEXT NOT NULL,"
    " completed INTEGER NOT NULL,"
    " start_file TEXT NOT NULL,"
    " files INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " compared_with INTEGER NOT NULL,"
    " since REAL NOT NULL,"
    " added INTEGER NOT NULL,"
    " changed INTEGER NOT NULL,"
    " unchanged INTEGER NOT NULL,"
    " gone INTEGER NOT NULL,"
    " changes_file TEXT NOT NULL)",
    "CREATE INDEX runs_by_link ON runs (link, id)",
};

// Runs belong to the link that ran, whatever its address: the link's identity, kept beside the
// catalogue. A run of an earlier layout has none (0) until the program's start gives it to the link
// of its address.
constexpr const char* LinkIdColumn[] = {
    "ALTER TABLE runs ADD COLUMN link_id INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX runs_by_link_id ON runs (link_id, id)",
    // The run's error report in the cache: the files it could not store and what it passed over.
    "ALTER TABLE runs ADD COLUMN errors_file TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE runs ADD COLUMN failed INTEGER NOT NULL DEFAULT 0",
};

constexpr const char* FilesTables[] = {
    // What a run stored is a list of copies: a file the next run finds unchanged is the same copy,
    // and that run adds a row of three numbers for it.
    "CREATE TABLE copies ("
    " id INTEGER PRIMARY KEY,"
    " url TEXT NOT NULL,"
    " final_url TEXT NOT NULL,"
    " local TEXT NOT NULL,"
    " sha256 BLOB,"
    " type TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " etag TEXT NOT NULL,"
    " last_modified TEXT NOT NULL)",
    "CREATE INDEX copies_by_local ON copies (local)",
    "CREATE INDEX copies_by_digest ON copies (sha256)",
    "CREATE TABLE run_files ("
    " run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL,"
    " copy INTEGER NOT NULL,"
    " PRIMARY KEY (run, seq)) WITHOUT ROWID",
};

// The search index of the stored pages: the words of each page copy (its rowid is the copy's id),
// without their text, which the cache holds; the words are found without their accents. What it
// keeps of each page beside is in indexed_pages, which a copy leaves with the copy: an entry of the
// index without one is never found.
constexpr const char* SearchTables[] = {
    ("CREATE VIRTUAL TABLE page_words USING fts5(title, headings, body, content='', "
     "tokenize='unicode61 remove_diacritics 2')"),
    // A word in the title counts most, then in a heading. The search ranks with page_rank and these
    // weights; this is for other readers of the database.
    "INSERT INTO page_words (page_words, rank) VALUES ('rank', 'bm25(10.0, 4.0, 1.0)')",
    "CREATE TABLE indexed_pages (copy INTEGER PRIMARY KEY, run INTEGER NOT NULL, title TEXT NOT NULL)",
    // The pages found in the cache that no run stored (the history was started anew).
    "CREATE TABLE cache_pages (copy INTEGER PRIMARY KEY)",
    "CREATE INDEX copies_by_url ON copies (url)",
};

// The titles alone, indexed again: the pages whose titles hold every word are looked for among
// titles, not among the places of the words in every page. A history of the layout before is given
// the titles it indexed.
constexpr const char* TitleTables[] = {
    "CREATE VIRTUAL TABLE page_titles USING fts5(title, content='', tokenize='unicode61 remove_diacritics 2')",
    "INSERT INTO page_titles (rowid, title) SELECT copy, title FROM indexed_pages",
};

// An index of the words as they were written before some letters were spelled as a search engine
// spells them ("ß" as "ss", FoldLetters) is made again: its pages are indexed anew from the cache in
// the background, as the pages of a history that had no index were.
constexpr const char* RefoldedIndex[] = {
    "DROP TABLE page_words",
    "DROP TABLE page_titles",
    "DELETE FROM indexed_pages",
    SearchTables[0],
    SearchTables[1],
    TitleTables[0],
};

// The first layout kept a whole row for every file of every run; its rows become copies.
constexpr const char* FromFirstLayout[] = {
    "INSERT INTO copies (url, final_url, local, sha256, type, size, etag, last_modified) "
    "SELECT url, final_url, local, sha256, type, size, etag, last_modified FROM files "
    "GROUP BY url, final_url, local, sha256, type, size, etag, last_modified ORDER BY min(rowid)",
    "INSERT INTO run_files (run, seq, copy) SELECT f.run, f.rowid, (SELECT c.id FROM copies c WHERE c.local = f.local "
    "AND c.url = f.url AND c.final_url = f.final_url AND c.sha256 IS f.sha256 AND c.type = f.type AND c.size = f.size "
    "AND c.etag = f.etag AND c.last_modified = f.last_modified) FROM files f",
    "DROP TABLE files",
};

// The number of a new copy. The index keeps the words of a purged copy until it is rebuilt (they
// cannot be taken out without the text they came from), under the copy's number: a new copy is
// numbered above every copy the index has words of, never given those words.
constexpr QLatin1StringView NewCopyId(
    "max((SELECT coalesce(max(id), 0) FROM copies), (SELECT coalesce(max(id), 0) FROM page_words_docsize)) + 1");

} // namespace

// One connection of Qt SQL, named for this store alone: a process may hold several stores (tests).
struct RunStore::Database
{
    Database()
        : Name(QStringLiteral("tarnwick-history-%1").arg(++Made))
    { }
    ~Database()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(Name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(Name);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QSqlDatabase Db() const { return QSqlDatabase::database(Name, false); }

    inline static std::atomic<int> Made{0};
    QString Name;
};

std::string HistoryPath(const Folders& folders)
{
    return folders.Base + "tarnwick.db";
}

RunStore::RunStore() = default;

RunStore::~RunStore() = default;

bool RunStore::IsOpen() const
{
    return m_db && m_db->Db().isOpen();
}

RunStore::Opening RunStore::Open(const std::string& path)
{
    m_db.reset();
    m_path = path;
    m_db = std::make_unique<Database>();
    std::string damage;
    std::string unavailable;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_db->Name);
        if (!db.isValid()) {
            unavailable = "Qt's SQLite driver is missing (the libqt6sql6-sqlite package)";
        } else {
            db.setDatabaseName(Q(m_path));
            // Another process of the program folder is refused by its lock; this rides out a moment.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
            if (!db.open()) {
                if (IsDamage(db.lastError()))
                    damage = Text(db.lastError());
                else
                    unavailable = "cannot open " + m_path + ": " + Text(db.lastError());
            } else {
                unavailable = AddPageRank(db);
            }
        }
    }
    if (!damage.empty())
        return Replace(damage);
    if (!unavailable.empty()) {
        m_db.reset();
        return {Opened::Unavailable, "the history of runs is not kept: " + unavailable};
    }
    return Prepare();
}

RunStore::Opening RunStore::OpenForReading(const std::string& path)
{
    m_db.reset();
    m_path = path;
    if (!std::filesystem::exists(path))
        return {Opened::Unavailable, "there is no history of runs yet"};
    m_db = std::make_unique<Database>();
    std::string why;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_db->Name);
        db.setDatabaseName(Q(m_path));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        QSqlQuery query(db);
        if (!db.isValid())
            why = "Qt's SQLite driver is missing (the libqt6sql6-sqlite package)";
        else if (!db.open())
            why = "cannot open " + m_path + ": " + Text(db.lastError());
        else if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
            why = "cannot read " + m_path + ": " + Text(query.lastError());
        else if (query.value(0).toInt() != SchemaVersion)
            why = m_path + " is not a history this version of the program reads";
        else
            why = AddPageRank(db);
    }
    if (!why.empty()) {
        m_db.reset();
        return {Opened::Unavailable, why};
    }
    return {Opened::Existing, {}};
}

RunStore::Opening RunStore::Prepare()
{
    enum class Verdict
    {
        Ready,
        Made,
        Damaged,
        Unavailable,
    };
    Verdict verdict = Verdict::Ready;
    std::string why;
    {
        QSqlDatabase db = m_db->Db();
        QSqlQuery query(db);
        const auto failed = [&](const QSqlError& error, const std::string& doing) {
            verdict = IsDamage(error) ? Verdict::Damaged : Verdict::Unavailable;
            why = IsDamage(error) ? Text(error) : doing + m_path + ": " + Text(error);
        };
        int version = 0;
        if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
            version = query.value(0).toInt();
        else
            failed(query.lastError(), "cannot read ");
        if (verdict == Verdict::Ready && version > SchemaVersion) {
            verdict = Verdict::Unavailable; // and not a byte of it changed
            why = m_path + " was written by a later version of the program";
        }
        // A damaged page may lie where no statement of this start looks; SQLite's quick check reads
        // them all, which costs the start a moment only while the history is small (about 30 runs
        // of 1,000 files). A larger one is found damaged by the statement that meets the damage.
        constexpr std::uintmax_t LargestChecked = 32u << 20;
        std::error_code none;
        if (verdict == Verdict::Ready && version > 0
            && std::filesystem::file_size(m_path, none) + std::filesystem::file_size(m_path + "-wal", none)
                <= LargestChecked) {
            if (!query.exec(QStringLiteral("PRAGMA quick_check(1)")) || !query.next())
                failed(query.lastError(), "cannot read ");
            else if (const QString found = query.value(0).toString(); found != QLatin1String("ok")) {
                verdict = Verdict::Damaged;
                why = found.toStdString();
            }
        }
        if (verdict == Verdict::Ready && version < SchemaVersion) {
            // A new database: the tables, then the version, in one transaction. A file that holds
            // tables of something else is not ours to change. One of an earlier layout keeps what it
            // holds: the files of the first become copies, and the search index is added (its pages
            // are indexed from the cache in the background).
            std::vector<const char*> statements;
            if (version == 0 && (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())) {
                failed(query.lastError(), "cannot read ");
            } else if (version == 0 && query.value(0).toInt() != 0) {
                verdict = Verdict::Damaged;
                why = "it holds the tables of something else";
            } else {
                if (version == 0)
                    statements.insert(statements.end(), std::begin(RunsTable), std::end(RunsTable));
                if (version < 2)
                    statements.insert(statements.end(), std::begin(FilesTables), std::end(FilesTables));
                if (version == 1)
                    statements.insert(statements.end(), std::begin(FromFirstLayout), std::end(FromFirstLayout));
                if (version < 3)
                    statements.insert(statements.end(), std::begin(SearchTables), std::end(SearchTables));
                if (version < 4)
                    statements.insert(statements.end(), std::begin(TitleTables), std::end(TitleTables));
                if (version < 5)
                    statements.insert(statements.end(), std::begin(LinkIdColumn), std::end(LinkIdColumn));
                if (version >= 3 && version < 6)
                    statements.insert(statements.end(), std::begin(RefoldedIndex), std::end(RefoldedIndex));
                verdict = version == 0 ? Verdict::Made : Verdict::Ready;
                const Verdict going = verdict;
                const std::string doing = version == 0 ? "cannot make " : "cannot update ";
                db.transaction();
                for (const char* statement : statements) {
                    if (verdict == going && !query.exec(QString::fromLatin1(statement)))
                        failed(query.lastError(), doing);
                }
                if (verdict == going && !query.exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)))
                    failed(query.lastError(), doing);
                if (verdict != going)
                    db.rollback();
                else if (!db.commit())
                    failed(db.lastError(), doing);
            }
        }
        // The journal of a write-ahead log: a run's commit is one append, and a process killed amid
        // it leaves the database as it was. Set once the file has its tables: the main file of an
        // empty database would have no header to say so, and its log would be passed over.
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
            if ((verdict == Verdict::Ready || verdict == Verdict::Made) && !query.exec(QString::fromLatin1(pragma)))
                failed(query.lastError(), "cannot open ");
        }
    }
    switch (verdict) {
    case Verdict::Ready:
        return {Opened::Existing, {}};
    case Verdict::Made:
        return {Opened::New, {}};
    case Verdict::Damaged:
        return Replace(why);
    case Verdict::Unavailable:
        break;
    }
    m_db.reset();
    return {Opened::Unavailable, "the history of runs is not kept: " + why};
}

RunStore::Opening RunStore::Replace(const std::string& reason)
{
    m_db.reset();
    if (m_replacing)
        return {Opened::Unavailable, "the history of runs is not kept: " + m_path + " is damaged (" + reason + ")"};
    // Beside it, under a name that says when, with its journal: nothing of it is lost, and the
    // user may send it in or delete it.
    const std::string stamp
        = m_path + ".damaged-" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::string aside = stamp;
    for (int again = 2; std::filesystem::exists(aside); ++again)
        aside = stamp + "-" + std::to_string(again);
    std::error_code error;
    std::filesystem::rename(m_path, aside, error);
    if (error) {
        return {Opened::Unavailable,
            "the history of runs is not kept: " + m_path + " is damaged (" + reason
                + ") and cannot be moved aside: " + error.message()};
    }
    for (const char* journal : {"-wal", "-shm"}) {
        std::error_code ignored; // none there, or gone with the database it served
        std::filesystem::rename(m_path + journal, aside + journal, ignored);
    }
    m_replacing = true;
    Opening opened = Open(m_path);
    m_replacing = false;
    if (!opened.Usable())
        return opened;
    return {Opened::Replaced,
        "The history of runs was damaged (" + reason + "). It was moved aside to " + aside
            + " and a new history was started; the files in the cache are unchanged."};
}

StoreResult RunStore::Failed(const std::string& doing, const QSqlError& error)
{
    const std::string why = Text(error);
    if (IsDamage(error)) {
        const Opening replaced = Replace(why);
        return StoreResult::Failure("cannot " + doing + ": the history was damaged; " + replaced.Message);
    }
    return StoreResult::Failure("cannot " + doing + ": " + why);
}

StoreResult RunStore::InTransaction(
    const std::string& doing, const std::function<std::optional<QSqlError>(QSqlDatabase& db)>& work)
{
    std::optional<QSqlError> failure;
    {
        QSqlDatabase db = m_db->Db();
        if (!db.transaction()) {
            failure = db.lastError();
        } else {
            failure = work(db);
            if (!failure && !db.commit())
                failure = db.lastError();
            if (failure)
                db.rollback();
        }
    }
    return failure ? Failed(doing, *failure) : StoreResult{};
}

StoreResult RunStore::Record(RunRecord& run, const std::vector<StoredFile>& files)
{
    if (!IsOpen())
        return StoreResult::Failure("the history of runs is not open");
    std::optional<QSqlError> failure;
    qlonglong id = 0;
    {
        QSqlDatabase db = m_db->Db();
        QSqlQuery query(db);
        const auto ran = [&](bool ok, const QSqlError& error) {
            if (!ok && !failure)
                failure = error;
            return !failure;
        };
        if (ran(db.transaction(), db.lastError())) {
            query.prepare(QStringLiteral("INSERT INTO runs (link, title, started, ended, outcome, completed, "
                                         "start_file, files, bytes, compared_with, since, added, changed, "
                                         "unchanged, gone, changes_file, link_id, errors_file, failed) VALUES "
                                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const QVariant& value : {QVariant(Q(run.Link)), QVariant(Q(run.Title)), QVariant(run.Started),
                     QVariant(run.Ended), QVariant(Q(run.Outcome)), QVariant(run.Completed ? 1 : 0),
                     QVariant(Q(run.StartFile)), QVariant(run.Files), QVariant(static_cast<qlonglong>(run.Bytes)),
                     QVariant(static_cast<qlonglong>(run.ComparedWith)), QVariant(run.Since), QVariant(run.Added),
                     QVariant(run.Changed), QVariant(run.Unchanged), QVariant(run.Gone), QVariant(Q(run.ChangesFile)),
                     QVariant(static_cast<qlonglong>(run.LinkId)), QVariant(Q(run.ErrorsFile)),
                     QVariant(run.FilesFailed)})
                query.addBindValue(value);
            if (ran(query.exec(), query.lastError()))
                id = query.lastInsertId().toLongLong();
            // Each file is the copy that an earlier run stored when every field agrees, or a new one.
            QSqlQuery known(db);
            known.setForwardOnly(true);
            known.prepare(QStringLiteral("SELECT id, url, final_url, sha256, type, size, etag, last_modified "
                                         "FROM copies WHERE local = ?"));
            QSqlQuery copy(db);
            copy.prepare(QStringLiteral("INSERT INTO copies (id, url, final_url, local, sha256, type, size, etag, "
                                        "last_modified) VALUES (%1, ?, ?, ?, ?, ?, ?, ?, ?)")
                             .arg(NewCopyId));
            query.prepare(QStringLiteral("INSERT INTO run_files (run, seq, copy) VALUES (?, ?, ?)"));
            for (std::size_t seq = 0; !failure && seq < files.size(); ++seq) {
                const StoredFile& file = files[seq];
                const QVariant digest = file.Sha256.empty() ? QVariant() : QVariant(Bytes(file.Sha256));
                qlonglong copyId = 0;
                known.bindValue(0, Q(file.LocalName));
                if (ran(known.exec(), known.lastError())) {
                    while (copyId == 0 && known.next()) {
                        if (S(known.value(1)) == file.Url && S(known.value(2)) == file.FinalUrl
                            && known.value(3).toByteArray().toStdString() == file.Sha256
                            && S(known.value(4)) == file.Type && known.value(5).toLongLong() == file.Size
                            && S(known.value(6)) == file.ETag && S(known.value(7)) == file.LastModified)
                            copyId = known.value(0).toLongLong();
                    }
                    known.finish();
                }
                if (!failure && copyId == 0) {
                    copy.bindValue(0, Q(file.Url));
                    copy.bindValue(1, Q(file.FinalUrl));
                    copy.bindValue(2, Q(file.LocalName));
                    copy.bindValue(3, digest);
                    copy.bindValue(4, Q(file.Type));
                    copy.bindValue(5, static_cast<qlonglong>(file.Size));
                    copy.bindValue(6, Q(file.ETag));
                    copy.bindValue(7, Q(file.LastModified));
                    if (ran(copy.exec(), copy.lastError()))
                        copyId = copy.lastInsertId().toLongLong();
                }
                if (!failure) {
                    query.bindValue(0, id);
                    query.bindValue(1, static_cast<qlonglong>(seq));
                    query.bindValue(2, copyId);
                    ran(query.exec(), query.lastError());
                }
            }
            if (!failure)
                ran(db.commit(), db.lastError());
            if (failure)
                db.rollback();
        }
    }
    if (failure)
        return Failed("record the run", *failure);
    run.Id = id;
    return {};
}

namespace {

constexpr char RunColumns[]
    = "id, link, title, started, ended, outcome, completed, start_file, files, bytes, "
      "compared_with, since, added, changed, unchanged, gone, changes_file, link_id, errors_file, failed";

constexpr char CopyColumns[] = "c.url, c.final_url, c.local, c.sha256, c.type, c.size, c.etag, c.last_modified";

// The copy's columns (CopyColumns) of the row query is on, from column first on.
StoredFile FileFrom(const QSqlQuery& query, int first = 0)
{
    return {.Url = S(query.value(first)),
        .FinalUrl = S(query.value(first + 1)),
        .LocalName = S(query.value(first + 2)),
        .Sha256 = query.value(first + 3).toByteArray().toStdString(),
        .Type = S(query.value(first + 4)),
        .Size = query.value(first + 5).toLongLong(),
        .ETag = S(query.value(first + 6)),
        .LastModified = S(query.value(first + 7))};
}

std::vector<RunRecord> RunsFrom(QSqlQuery& query)
{
    std::vector<RunRecord> runs;
    while (query.next()) {
        runs.push_back({.Id = query.value(0).toLongLong(),
            .Link = S(query.value(1)),
            .Title = S(query.value(2)),
            .Started = query.value(3).toDouble(),
            .Ended = query.value(4).toDouble(),
            .Outcome = S(query.value(5)),
            .Completed = query.value(6).toInt() != 0,
            .StartFile = S(query.value(7)),
            .Files = query.value(8).toInt(),
            .Bytes = query.value(9).toLongLong(),
            .ComparedWith = query.value(10).toLongLong(),
            .Since = query.value(11).toDouble(),
            .Added = query.value(12).toInt(),
            .Changed = query.value(13).toInt(),
            .Unchanged = query.value(14).toInt(),
            .Gone = query.value(15).toInt(),
            .ChangesFile = S(query.value(16)),
            .LinkId = query.value(17).toLongLong(),
            .ErrorsFile = S(query.value(18)),
            .FilesFailed = query.value(19).toInt()});
    }
    return runs;
}

} // namespace

std::vector<RunRecord> RunStore::RunsOf(std::int64_t link, int most) const
{
    if (!IsOpen() || link == 0)
        return {};
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM runs WHERE link_id = ? ORDER BY id DESC LIMIT ?")
                      .arg(QLatin1String(RunColumns)));
    query.addBindValue(static_cast<qlonglong>(link));
    query.addBindValue(most);
    if (!query.exec())
        return {};
    return RunsFrom(query);
}

std::vector<RunRecord> RunStore::LatestCompletedRuns() const
{
    if (!IsOpen())
        return {};
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1 FROM runs WHERE id IN (SELECT max(id) FROM runs WHERE completed = 1 "
                                   "AND link_id <> 0 GROUP BY link_id)")
                        .arg(QLatin1String(RunColumns))))
        return {};
    return RunsFrom(query);
}

std::vector<std::pair<std::int64_t, std::string>> RunStore::FilesOfNewestRuns() const
{
    std::vector<std::pair<std::int64_t, std::string>> files;
    if (!IsOpen())
        return files;
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "WITH newest AS (SELECT r.id, r.link_id, r.start_file, r.changes_file, r.errors_file FROM runs r WHERE "
            "r.id IN "
            "(SELECT max(id) FROM runs WHERE completed = 1 AND link_id <> 0 GROUP BY link_id)) "
            "SELECT n.link_id, c.local FROM newest n JOIN run_files f ON f.run = n.id JOIN copies c ON c.id = f.copy "
            "UNION ALL SELECT link_id, start_file FROM newest WHERE start_file <> '' "
            "UNION ALL SELECT link_id, changes_file FROM newest WHERE changes_file <> '' "
            "UNION ALL SELECT link_id, errors_file FROM newest WHERE errors_file <> ''")))
        return files;
    while (query.next())
        files.emplace_back(query.value(0).toLongLong(), S(query.value(1)));
    return files;
}

std::vector<StoredFile> RunStore::FilesOf(std::int64_t run) const
{
    std::vector<StoredFile> files;
    if (!IsOpen())
        return files;
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM run_files f JOIN copies c ON c.id = f.copy WHERE f.run = ? "
                                 "ORDER BY f.seq")
                      .arg(QLatin1String(CopyColumns)));
    query.addBindValue(static_cast<qlonglong>(run));
    if (!query.exec())
        return files;
    while (query.next())
        files.push_back(FileFrom(query));
    return files;
}

std::vector<StoredFile> RunStore::NewestFilesOf(std::int64_t link) const
{
    std::vector<StoredFile> files;
    if (!IsOpen() || link == 0)
        return files;
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    // Oldest first, so that the newest copy of an address comes last; few runs of a link are kept
    // (their files age out of the cache with the purge).
    query.prepare(QStringLiteral("SELECT %1 FROM runs r JOIN run_files f ON f.run = r.id JOIN copies c ON c.id = "
                                 "f.copy WHERE r.link_id = ? ORDER BY r.id, f.seq")
                      .arg(QLatin1String(CopyColumns)));
    query.addBindValue(static_cast<qlonglong>(link));
    if (!query.exec())
        return files;
    std::unordered_map<std::string, std::size_t> at; // url -> its place in files
    while (query.next()) {
        StoredFile file = FileFrom(query);
        const auto [place, first] = at.try_emplace(file.Url, files.size());
        if (first)
            files.push_back(std::move(file));
        else
            files[place->second] = std::move(file);
    }
    return files;
}

std::int64_t RunStore::HighestLinkId() const
{
    if (!IsOpen())
        return 0;
    QSqlQuery query(m_db->Db());
    if (!query.exec(QStringLiteral("SELECT coalesce(max(link_id), 0) FROM runs")) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}

StoreResult RunStore::AdoptRuns(const std::vector<std::pair<std::string, std::int64_t>>& links)
{
    if (!IsOpen() || links.empty())
        return {};
    return InTransaction("give the links their runs", [&](QSqlDatabase& db) -> std::optional<QSqlError> {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE runs SET link_id = ? WHERE link = ? AND link_id = 0"));
        for (const auto& [address, link] : links) {
            query.bindValue(0, static_cast<qlonglong>(link));
            query.bindValue(1, Q(address));
            if (!query.exec())
                return query.lastError();
        }
        return std::nullopt;
    });
}

std::string RunStore::FileWithDigest(const std::string& sha256) const
{
    if (!IsOpen() || sha256.empty())
        return {};
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT local FROM copies WHERE sha256 = ? ORDER BY id DESC LIMIT 1"));
    query.addBindValue(Bytes(sha256));
    if (!query.exec() || !query.next())
        return {};
    return S(query.value(0));
}

StoreResult RunStore::ForgetFiles(const std::vector<std::string>& localNames)
{
    if (!IsOpen() || localNames.empty())
        return {};
    return InTransaction("forget the deleted files", [&](QSqlDatabase& db) {
        std::optional<QSqlError> failure;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM copies WHERE local = ?"));
        for (auto name = localNames.begin(); !failure && name != localNames.end(); ++name) {
            query.bindValue(0, Q(*name));
            if (!query.exec())
                failure = query.lastError();
        }
        // Once, after the copies: the rows of the runs and of the index that lead to none.
        for (const char* statement : {"DELETE FROM run_files WHERE copy NOT IN (SELECT id FROM copies)",
                 "DELETE FROM indexed_pages WHERE copy NOT IN (SELECT id FROM copies)",
                 "DELETE FROM cache_pages WHERE copy NOT IN (SELECT id FROM copies)"}) {
            if (!failure && !query.exec(QString::fromLatin1(statement)))
                failure = query.lastError();
        }
        return failure;
    });
}

StoreResult RunStore::ForgetAllFiles()
{
    if (!IsOpen())
        return {};
    return InTransaction("forget the files of the cache", [&](QSqlDatabase& db) {
        std::optional<QSqlError> failure;
        QSqlQuery query(db);
        for (const char* statement : {"DELETE FROM run_files", "DELETE FROM copies", "DELETE FROM indexed_pages",
                 "DELETE FROM cache_pages", "INSERT INTO page_words (page_words) VALUES ('delete-all')",
                 "INSERT INTO page_titles (page_titles) VALUES ('delete-all')"}) {
            if (!failure && !query.exec(QString::fromLatin1(statement)))
                failure = query.lastError();
        }
        return failure;
    });
}

std::vector<PageToIndex> RunStore::PagesToIndex(std::int64_t fromRun, int most) const
{
    std::vector<PageToIndex> pages;
    if (!IsOpen())
        return pages;
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    // Pages are stored under names in .htm, whatever their address; a copy in several runs is the
    // first run's.
    query.prepare(QStringLiteral("SELECT f.run, c.id, %1 FROM run_files f JOIN copies c ON c.id = f.copy "
                                 "WHERE f.run >= ? AND c.local LIKE '%.htm' AND c.id NOT IN "
                                 "(SELECT copy FROM indexed_pages) ORDER BY f.run, f.seq LIMIT ?")
                      .arg(QLatin1String(CopyColumns)));
    query.addBindValue(static_cast<qlonglong>(fromRun));
    query.addBindValue(most);
    std::unordered_set<std::int64_t> listed; // a copy in several runs is listed once
    // From the start: first the pages of the cache that no run stored.
    if (fromRun <= 0) {
        QSqlQuery adopted(m_db->Db());
        adopted.setForwardOnly(true);
        adopted.prepare(QStringLiteral("SELECT c.id, %1 FROM cache_pages a JOIN copies c ON c.id = a.copy WHERE "
                                       "c.id NOT IN (SELECT copy FROM indexed_pages) ORDER BY c.id LIMIT ?")
                            .arg(QLatin1String(CopyColumns)));
        adopted.addBindValue(most);
        if (adopted.exec()) {
            while (adopted.next()) {
                pages.push_back({adopted.value(0).toLongLong(), 0, FileFrom(adopted, 1)});
                listed.insert(pages.back().Copy);
            }
        }
        if (static_cast<int>(pages.size()) >= most)
            return pages;
    }
    if (!query.exec())
        return pages;
    while (query.next()) {
        const std::int64_t copy = query.value(1).toLongLong();
        if (!listed.insert(copy).second)
            continue;
        pages.push_back({copy, query.value(0).toLongLong(), FileFrom(query, 2)});
        if (static_cast<int>(pages.size()) >= most)
            break;
    }
    return pages;
}

int RunStore::PagesLeftToIndex() const
{
    if (!IsOpen())
        return 0;
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM copies WHERE local LIKE '%.htm' AND id NOT IN "
                                   "(SELECT copy FROM indexed_pages)"))
        || !query.next())
        return 0;
    return query.value(0).toInt();
}

std::vector<std::string> RunStore::KnownFiles() const
{
    std::vector<std::string> names;
    if (!IsOpen())
        return names;
    QSqlQuery query(m_db->Db());
    query.setForwardOnly(true);
    if (query.exec(
            QStringLiteral("SELECT local FROM copies UNION SELECT changes_file FROM runs WHERE changes_file <> '' "
                           "UNION SELECT errors_file FROM runs WHERE errors_file <> ''"))) {
        while (query.next())
            names.push_back(S(query.value(0)));
    }
    return names;
}

StoreResult RunStore::AdoptCachePages(const std::vector<StoredFile>& pages)
{
    if (!IsOpen())
        return StoreResult::Failure("the history of runs is not open");
    return InTransaction("take the pages of the cache into the history", [&](QSqlDatabase& db) {
        std::optional<QSqlError> failure;
        QSqlQuery copy(db);
        QSqlQuery adopted(db);
        copy.prepare(QStringLiteral("INSERT INTO copies (id, url, final_url, local, sha256, type, size, etag, "
                                    "last_modified) VALUES (%1, ?, ?, ?, NULL, ?, ?, '', '')")
                         .arg(NewCopyId));
        adopted.prepare(QStringLiteral("INSERT INTO cache_pages (copy) VALUES (?)"));
        for (auto page = pages.begin(); !failure && page != pages.end(); ++page) {
            copy.bindValue(0, Q(page->Url));
            copy.bindValue(1, Q(page->FinalUrl));
            copy.bindValue(2, Q(page->LocalName));
            copy.bindValue(3, Q(page->Type));
            copy.bindValue(4, static_cast<qlonglong>(page->Size));
            if (!copy.exec()) {
                failure = copy.lastError();
                break;
            }
            adopted.bindValue(0, copy.lastInsertId());
            if (!adopted.exec())
                failure = adopted.lastError();
        }
        return failure;
    });
}

StoreResult RunStore::AddToIndex(const std::vector<IndexedPage>& pages)
{
    if (!IsOpen())
        return StoreResult::Failure("the history of runs is not open");
    if (pages.empty())
        return {};
    return InTransaction("index the stored pages", [&](QSqlDatabase& db) {
        std::optional<QSqlError> failure;
        QSqlQuery words(db);
        QSqlQuery title(db);
        QSqlQuery kept(db);
        words.prepare(QStringLiteral("INSERT INTO page_words (rowid, title, headings, body) VALUES (?, ?, ?, ?)"));
        title.prepare(QStringLiteral("INSERT INTO page_titles (rowid, title) VALUES (?, ?)"));
        kept.prepare(QStringLiteral("INSERT OR IGNORE INTO indexed_pages (copy, run, title) VALUES (?, ?, ?)"));
        for (auto page = pages.begin(); !failure && page != pages.end(); ++page) {
            kept.bindValue(0, static_cast<qlonglong>(page->Copy));
            kept.bindValue(1, static_cast<qlonglong>(page->Run));
            kept.bindValue(2, Q(page->Title));
            if (!kept.exec()) {
                failure = kept.lastError();
                break;
            }
            if (kept.numRowsAffected() == 0)
                continue; // indexed already: its words are in once
            words.bindValue(0, static_cast<qlonglong>(page->Copy));
            // Spelled as the words searched are (FoldForSearch): "Straße" is found as "strasse".
            words.bindValue(1, Q(FoldLetters(page->Title)));
            words.bindValue(2, Q(FoldLetters(page->Headings)));
            words.bindValue(3, Q(FoldLetters(page->Body)));
            title.bindValue(0, static_cast<qlonglong>(page->Copy));
            title.bindValue(1, Q(FoldLetters(page->Title)));
            if (!words.exec())
                failure = words.lastError();
            else if (!title.exec())
                failure = title.lastError();
        }
        return failure;
    });
}

SearchResult RunStore::Search(const SearchQuery& query, std::int64_t link, int most) const
{
    SearchResult result;
    std::vector<SearchHit>& hits = result.Hits;
    if (!IsOpen())
        return {{}, "the history of runs is not open"};
    if (query.Empty() || most <= 0)
        return result;
    // The index is asked for its best entries first: a few more than are shown, and more again when
    // entries of pages that left the cache, or older copies of an address, took their places. An
    // entry whose copy left the cache comes without one and is passed over.
    //
    // Ranking costs a look at the words' places in each page, which for a word in most of 100,000
    // pages is tens of milliseconds: the newest Candidates pages that hold them are ranked (all of
    // them, for words in fewer pages). The index gives its entries newest first without reading
    // further than it must.
    const auto ask = [&](const QString& table, const QString& rank) {
        return QStringLiteral(
            "SELECT h.copy, c.url, c.local, i.title, r.link, r.started FROM (SELECT copy, rank FROM "
            "(SELECT rowid AS copy, %1 AS rank FROM %2 WHERE %2 MATCH ? ORDER BY rowid DESC LIMIT %3) "
            "ORDER BY rank LIMIT ?) h LEFT JOIN copies c ON c.id = h.copy LEFT JOIN indexed_pages i ON "
            "i.copy = h.copy LEFT JOIN runs r ON r.id = i.run %4 ORDER BY h.rank")
            .arg(rank, table)
            .arg(link == 0 ? SearchCandidates : -1)
            .arg(link == 0 ? QString() : QStringLiteral("WHERE r.link_id = ?"));
    };
    const QString expression = Q(MatchExpression(query));
    std::unordered_map<std::string, std::size_t> byUrl; // address -> its place in hits
    // First the pages whose titles hold every word, then the rest.
    for (const bool inTitle : {true, false}) {
        QSqlQuery found(m_db->Db());
        found.setForwardOnly(true);
        found.prepare(inTitle
                ? ask(QStringLiteral("page_titles"), QStringLiteral("page_rank(page_titles, 1.0)"))
                : ask(QStringLiteral("page_words"), QStringLiteral("page_rank(page_words, 10.0, 4.0, 1.0)")));
        for (int asked = link == 0 ? most + 16 : -1;; asked *= 4) {
            found.bindValue(0, expression);
            found.bindValue(1, asked);
            if (link != 0)
                found.bindValue(2, static_cast<qlonglong>(link));
            if (!found.exec())
                return {{}, "cannot search the stored pages: " + Text(found.lastError())};
            int entries = 0;
            while (found.next()) {
                ++entries;
                if (found.value(1).isNull() || found.value(3).isNull())
                    continue; // its page left the cache
                SearchHit hit{.Copy = found.value(0).toLongLong(),
                    .Url = S(found.value(1)),
                    .LocalName = S(found.value(2)),
                    .Title = S(found.value(3)),
                    .Link = S(found.value(4)),
                    .When = found.value(5).isNull() ? 0.0 : found.value(5).toDouble(),
                    .InTitle = inTitle};
                // A page of no run may have no address: it is its own.
                const auto [place, first]
                    = byUrl.try_emplace(hit.Url.empty() ? "\n" + hit.LocalName : hit.Url, hits.size());
                if (first) {
                    hits.push_back(std::move(hit));
                    continue;
                }
                // The newest copy of an address stands for it, in the place of its best.
                SearchHit& shown = hits[place->second];
                if (hit.Copy == shown.Copy)
                    continue;
                if (hit.Copy > shown.Copy) {
                    hit.InTitle = shown.InTitle;
                    shown = std::move(hit);
                }
            }
            if (asked < 0 || entries < asked || static_cast<int>(hits.size()) >= most)
                break;
        }
    }
    if (static_cast<int>(hits.size()) > most)
        hits.resize(static_cast<std::size_t>(most));
    // How many older copies of each address the index holds, for every address at once.
    QString addresses;
    for (const SearchHit& hit : hits) {
        if (!hit.Url.empty())
            addresses += addresses.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
    }
    if (!addresses.isEmpty()) {
        QSqlQuery copies(m_db->Db());
        copies.setForwardOnly(true);
        copies.prepare(QStringLiteral("SELECT c.url, c.id FROM copies c JOIN indexed_pages i ON i.copy = c.id "
                                      "WHERE c.url IN (%1)")
                           .arg(addresses));
        for (const SearchHit& hit : hits) {
            if (!hit.Url.empty())
                copies.addBindValue(Q(hit.Url));
        }
        if (copies.exec()) {
            std::unordered_map<std::string, std::vector<std::int64_t>> ids;
            while (copies.next())
                ids[S(copies.value(0))].push_back(copies.value(1).toLongLong());
            for (SearchHit& hit : hits) {
                const auto of = ids.find(hit.Url);
                if (of != ids.end())
                    hit.EarlierCopies = static_cast<int>(std::count_if(
                        of->second.begin(), of->second.end(), [&hit](std::int64_t id) { return id < hit.Copy; }));
            }
        }
    }
    return result;
}

} // namespace tarnwick
