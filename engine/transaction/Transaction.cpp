/*
 * Makes a series of file changes that can be completed or undone as a whole, with a journal on
 * disk as the record of them. Open starts or resumes the journal; Scratch, Swap, Retire,
 * MakeFolder and Merge then change files through the CTransactionFileSystem, each change recorded
 * before it is made. The static functions work from the journal alone, so they can also run in a
 * later process after a crash: Commit marks the run complete and removes the earlier objects,
 * RollBack undoes the records from last to first, and Recover chooses between the two by whether a
 * commit was recorded.
 */
#include "engine/transaction/Transaction.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QSet>

namespace {

// Parse and Open compare journals with this text: after a change to it, journals already on disk
// no longer count as valid and can be neither committed nor rolled back.
const char JournalHeader[] = "setup-journal 1";

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void note(QStringList *log, const QString &line)
{
    if (log)
        log->append(line);
}

} // namespace

CTransaction::CTransaction(CTransactionFileSystem &fs, const QString &journal)
    : m_fs(fs)
    , m_journal(journal)
{
}

// The name lies in the target's own folder, so that a rename to it stays on one file system.
// Process id and counter keep names apart: "/opt/app/data.bin" with "old" in process 812 gives
// "/opt/app/.zk-812-1-data.bin.old" on the first call.
QString CTransaction::FreshName(const QString &target, const char *what)
{
    static QAtomicInteger<quint32> counter;
    return parentOf(target) + QStringLiteral("/.zk-%1-%2-%3.%4")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(++counter)
                                  .arg(nameOf(target).left(40))
                                  .arg(QLatin1String(what));
}

// One record is one line with a space between fields. Spaces, percent signs and line breaks inside
// a field are percent-encoded, so "/opt/my app" becomes "/opt/my%20app", and a bare "%" can only
// mean an empty field.
QByteArray CTransaction::Format(const QStringList &fields)
{
    QByteArray line;
    for (const QString &field : fields) {
        if (!line.isEmpty())
            line += ' ';
        line += field.isEmpty() ? QByteArray("%") : field.toUtf8().toPercentEncoding("/:.-_~+", " %");
    }
    return line + '\n';
}

// The reverse of Format. A record's position in the returned list is its number in the "undone"
// lines of RollBack, so no record may be dropped or reordered here.
QList<QStringList> CTransaction::Parse(const QByteArray &text, bool *valid)
{
    QList<QStringList> records;
    const QByteArray header = QByteArray(JournalHeader) + '\n';
    // The header is written before anything else: a journal cut short in it
    // holds no change.
    *valid = text.startsWith(header) || header.startsWith(text);
    if (!*valid || !text.startsWith(header))
        return records;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        // A line cut short by a crash has no line end: it is the last and
        // its change was never made.
        if (i == lines.size() - 1)
            break;
        QStringList fields;
        for (const QByteArray &field : lines.at(i).split(' '))
            fields << (field == "%" ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(field)));
        records << fields;
    }
    return records;
}

// Once the state is Broken, Record refuses every line, and with it the changes that wait for their
// record.
bool CTransaction::Fail(const QString &why)
{
    m_state = State::Broken;
    m_error = why;
    return false;
}

// Must succeed before the change it describes is made. A crash in between leaves a record without
// its change, which RollBack can tell from the disk; a change without a record could never be
// undone.
bool CTransaction::Record(const QStringList &fields)
{
    if (m_state != State::Open)
        return false;
    if (!m_fs.AppendDurably(m_journal, Format(fields)))
        return Fail(QStringLiteral("cannot write the journal %1").arg(m_journal));
    return true;
}

QString CTransaction::RunOf(const QList<QStringList> &records)
{
    for (const QStringList &record : records)
        if (record.value(0) == QLatin1String("run"))
            return record.value(1);
    return QString();
}

// Several steps of one run can share a journal: each opens it with the same run name, and only the
// first passes begin. An empty run name skips the check of whose journal it is.
bool CTransaction::Open(const QString &run, bool begin)
{
    QByteArray text;
    if (m_fs.ReadJournal(m_journal, &text)) {
        bool valid = false;
        const QList<QStringList> records = Parse(text, &valid);
        if (!valid)
            return Fail(QStringLiteral("the journal %1 is not one of this program").arg(m_journal));
        // A committed journal takes no more records, since RollBack could no longer undo them.
        // Recover finishes such a journal.
        if (!records.isEmpty() && records.last().value(0) == QLatin1String("commit"))
            return Fail(QStringLiteral("the journal %1 is already complete").arg(m_journal));
        if (text.startsWith(JournalHeader)) {
            if (!run.isEmpty() && RunOf(records) != run)
                return Fail(QStringLiteral("the journal %1 belongs to another run").arg(m_journal));
            return true;
        }
        // Cut short in its first line: it holds no change yet.
        m_fs.RemoveJournal(m_journal);
    }
    // Only a run's first step begins its journal: a later one that finds
    // none belongs to a run that was completed or undone meanwhile.
    if (!begin)
        return Fail(QStringLiteral("the run has ended: its journal %1 is gone").arg(m_journal));
    QByteArray start = QByteArray(JournalHeader) + '\n';
    if (!run.isEmpty())
        start += Format({QStringLiteral("run"), run});
    if (!m_fs.AppendDurably(m_journal, start))
        return Fail(QStringLiteral("cannot write the journal %1").arg(m_journal));
    return true;
}

// Registers a working folder that lasts as long as the run: Commit removes it, and so does
// RollBack once everything recorded after it has been undone.
bool CTransaction::Scratch(const QString &path)
{
    if (!Record({QStringLiteral("scratch"), path}))
        return false;
    if (!m_fs.MakeFolder(path, 0700))
        return Fail(QStringLiteral("cannot make %1").arg(path));
    return true;
}

// Puts staged at target. An object that was there ends up at the staged path, where RollBack finds
// it by its recorded identity and Commit removes it; "-" in the record stands for an empty target.
bool CTransaction::Swap(const QString &staged, const QString &target, const std::function<bool()> &make)
{
    QByteArray id;
    const CTransactionFileSystem::Presence before = m_fs.Identity(target, &id);
    if (before == CTransactionFileSystem::Presence::Unknown)
        return Fail(QStringLiteral("cannot look at %1").arg(target));
    const bool existed = before == CTransactionFileSystem::Presence::Present;
    if (!Record({QStringLiteral("swap"), existed ? QString::fromLatin1(id) : QStringLiteral("-"), target, staged}))
        return false;
    // The staged object is made only after its record is written, so that a half-made one is known
    // to the journal and RollBack can remove it.
    if (make && !make())
        return Fail(QStringLiteral("cannot make %1").arg(staged));
    const bool done = existed ? m_fs.Exchange(staged, target) : m_fs.Rename(staged, target);
    if (!done)
        return Fail(QStringLiteral("cannot put %1 in place").arg(target));
    return true;
}

// Takes target away by renaming it, so the data stays until Commit removes the backup. A target
// that is absent is a success and leaves no record.
bool CTransaction::Retire(const QString &target)
{
    QByteArray id;
    const CTransactionFileSystem::Presence presence = m_fs.Identity(target, &id);
    if (presence == CTransactionFileSystem::Presence::Absent)
        return true;
    if (presence == CTransactionFileSystem::Presence::Unknown)
        return Fail(QStringLiteral("cannot look at %1").arg(target));
    const QString backup = FreshName(target, "old");
    if (!Record({QStringLiteral("retire"), target, backup}))
        return false;
    if (!m_fs.Rename(target, backup))
        return Fail(QStringLiteral("cannot put %1 aside").arg(target));
    return true;
}

bool CTransaction::MakeFolder(const QString &path, int mode)
{
    QByteArray id;
    const CTransactionFileSystem::Presence presence = m_fs.Identity(path, &id);
    // A folder that exists already is neither recorded nor given the mode, so RollBack leaves it
    // alone.
    if (presence == CTransactionFileSystem::Presence::Present) {
        if (m_fs.IsFolder(path))
            return true;
        return Fail(QStringLiteral("%1 is not a folder").arg(path));
    }
    if (presence == CTransactionFileSystem::Presence::Unknown)
        return Fail(QStringLiteral("cannot look at %1").arg(path));
    if (!Record({QStringLiteral("mkdir"), path}))
        return false;
    if (!m_fs.MakeFolder(path, mode))
        return Fail(QStringLiteral("cannot make %1").arg(path));
    return true;
}

// The label goes before the last extension: "notes.txt" with "2.1" becomes "notes (2.1).txt". A
// dot in first place starts no extension, so ".profile" becomes ".profile (2.1)".
QString CTransaction::BesideName(const QString &path, const QString &label)
{
    const QString name = nameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString mark = QStringLiteral(" (%1)").arg(label);
    const QString beside = dot > 0 ? name.left(dot) + mark + name.mid(dot) : name + mark;
    return parentOf(path) + QLatin1Char('/') + beside;
}

bool CTransaction::Merge(const QString &staged, const QString &target, const QStringList &shared, const QString &label)
{
    return MergeInto(staged, target, false, shared, label);
}

// Walks the staged tree and swaps each entry in, going down only where both sides have a folder.
// What the target holds beyond the staged names is therefore left untouched. Swaps made before a
// failure stay until RollBack.
bool CTransaction::MergeInto(const QString &staged, const QString &target, bool shared, const QStringList &sharedNames,
                             const QString &label)
{
    QList<QPair<QString, bool>> entries;
    if (!m_fs.List(staged, &entries))
        return Fail(QStringLiteral("cannot read %1").arg(staged));
    for (const auto &entry : qAsConst(entries)) {
        const QString from = staged + QLatin1Char('/') + entry.first;
        const QString to = target + QLatin1Char('/') + entry.first;
        QByteArray id;
        const CTransactionFileSystem::Presence presence = m_fs.Identity(to, &id);
        if (presence == CTransactionFileSystem::Presence::Unknown)
            return Fail(QStringLiteral("cannot look at %1").arg(to));
        const bool there = presence == CTransactionFileSystem::Presence::Present;
        const bool folderThere = there && m_fs.IsFolder(to);
        // In a folder all users write to, what another user owns stays,
        // and so does a folder of the release's (it may hold such files):
        // the release's object goes beside it.
        if (shared && there && (m_fs.OwnedByOthers(to) || (folderThere && !entry.second))) {
            const QString beside = BesideName(to, label.isEmpty() ? QStringLiteral("new") : label);
            QByteArray besideId;
            const CTransactionFileSystem::Presence besidePresence = m_fs.Identity(beside, &besideId);
            if (besidePresence == CTransactionFileSystem::Presence::Unknown)
                return Fail(QStringLiteral("cannot look at %1").arg(beside));
            // The merge goes on without this entry, and the note tells the caller. A file at that
            // name which is not another user's is replaced by the Swap below, so merging again
            // under the same label adds no further copies.
            if (besidePresence == CTransactionFileSystem::Presence::Present
                && (m_fs.OwnedByOthers(beside) || m_fs.IsFolder(beside))) {
                m_notes << QStringLiteral("kept %1; the release's copy was not placed: %2 is taken").arg(to, beside);
                continue;
            }
            if (!Swap(from, beside))
                return false;
            m_notes << QStringLiteral("kept %1; the release's copy is %2").arg(to, beside);
            continue;
        }
        // Shared names count at the top level only, but everything below such a folder is shared
        // too. With "data" in the list, "data/a/b" is treated as shared, while "bin/data" is not.
        const bool below = shared || sharedNames.contains(entry.first);
        if (entry.second && folderThere) {
            if (!MergeInto(from, to, below, QStringList(), label))
                return false;
        } else if (!Swap(from, to)) {
            return false;
        }
    }
    return true;
}

// Can be called again after an interruption: the commit line is then found and only the removals
// are repeated. False means that the run was not marked complete, and nothing has been removed.
bool CTransaction::Commit(CTransactionFileSystem &fs, const QString &journal, QStringList *log)
{
    QByteArray text;
    if (!fs.ReadJournal(journal, &text))
        return false;
    bool valid = false;
    const QList<QStringList> records = Parse(text, &valid);
    if (!valid)
        return false;
    if (records.isEmpty() || records.last().value(0) != QLatin1String("commit")) {
        // The flush has to come before the commit line: from that line on there is no way back,
        // and the earlier copies are deleted.
        fs.Flush();
        if (!fs.AppendDurably(journal, Format({QStringLiteral("commit")})))
            return false;
    }
    // Complete: what is left of the earlier installation goes. A leftover
    // is untidy, never harmful: the file system takes what it cannot remove
    // out of the way (or leaves it), and the journal goes all the same, so
    // that a leftover never stands in the way of a later run.
    for (const QStringList &record : records) {
        // A swap leaves the earlier object at its staged path, a retire at its backup name. A swap
        // with "-" replaced nothing and leaves nothing.
        const QString kind = record.value(0);
        QString leftover;
        if (kind == QLatin1String("scratch"))
            leftover = record.value(1);
        else if (kind == QLatin1String("swap") && record.value(1) != QLatin1String("-"))
            leftover = record.value(3);
        else if (kind == QLatin1String("retire"))
            leftover = record.value(2);
        if (!leftover.isEmpty() && !fs.RemoveLeftover(leftover, log))
            note(log, QStringLiteral("could not remove %1; it stays").arg(leftover));
    }
    // Last, because a crash during the removals must still find the commit line and go on from
    // there.
    fs.RemoveJournal(journal);
    return true;
}

bool CTransaction::RollBack(CTransactionFileSystem &fs, const QString &journal, QStringList *log)
{
    QByteArray text;
    if (!fs.ReadJournal(journal, &text)) {
        // No journal: nothing was changed.
        QByteArray id;
        return fs.Identity(journal, &id) == CTransactionFileSystem::Presence::Absent;
    }
    bool valid = false;
    QList<QStringList> records = Parse(text, &valid);
    if (!valid)
        return false;
    // Each undone record is marked, so that a rollback that is itself cut
    // short goes on where it stopped: undoing a record twice could take
    // away what undoing a later one put back.
    QSet<int> undone;
    for (const QStringList &record : qAsConst(records))
        if (record.value(0) == QLatin1String("undone"))
            undone.insert(record.value(1).toInt());
    bool ok = true;
    // Backwards, so that each undo finds the disk as its change left it: files swapped into a new
    // folder go before the folder's own record is reached. Marks are appended at the end, so the
    // earlier numbers stay valid.
    for (int i = records.size() - 1; i >= 0; --i) {
        const QStringList &record = records.at(i);
        const QString kind = record.value(0);
        if (undone.contains(i) || kind == QLatin1String("undone"))
            continue;
        // Each record on its own: only one whose undo succeeded is marked.
        bool done = true;
        if (kind == QLatin1String("scratch")) {
            // The earlier objects that could not be put back may lie there:
            // it stays until they are.
            if (!ok) {
                note(log, QStringLiteral("kept %1: earlier files that could not be put back may lie there")
                              .arg(record.value(1)));
                // Left unmarked, so the next rollback comes back to it.
                continue;
            }
            done = fs.RemoveTree(record.value(1));
        } else if (kind == QLatin1String("swap")) {
            const QString old = record.value(1);
            const QString target = record.value(2);
            const QString staged = record.value(3);
            QByteArray now;
            // The record alone does not tell whether the swap took place; what lies at both paths
            // does. The old identity at the target means not yet swapped, at the staged path
            // swapped, and at neither that the earlier copy is lost.
            const CTransactionFileSystem::Presence atTarget = fs.Identity(target, &now);
            QByteArray stagedId;
            const bool stagedThere = fs.Identity(staged, &stagedId) == CTransactionFileSystem::Presence::Present;
            if (old == QLatin1String("-")) {
                // Nothing was there: the new object goes, wherever it is.
                if (stagedThere)
                    done = fs.RemoveTree(staged);
                else if (atTarget == CTransactionFileSystem::Presence::Present) {
                    // Only the run's own: what users put into an added
                    // folder meanwhile stays, with the folder.
                    bool kept = false;
                    done = fs.RemoveOwn(target, &kept);
                    note(log, kept ? QStringLiteral("kept %1: it holds files of other users").arg(target)
                                   : QStringLiteral("removed %1").arg(target));
                }
            } else if (atTarget == CTransactionFileSystem::Presence::Present && now == old.toLatin1()) {
                // Never swapped: only the staged object goes.
                if (stagedThere)
                    done = fs.RemoveTree(staged);
            } else if (stagedThere && stagedId == old.toLatin1()) {
                const bool back = atTarget == CTransactionFileSystem::Presence::Present ? fs.Exchange(staged, target)
                                                                                       : fs.Rename(staged, target);
                // After an exchange the new object lies at the staged path and has to go. If that
                // fails, the record stays unmarked, and the next rollback finds the old identity
                // at the target and removes only the staged object.
                done = back && (atTarget != CTransactionFileSystem::Presence::Present || fs.RemoveTree(staged));
                note(log, back ? QStringLiteral("restored %1").arg(target)
                               : QStringLiteral("cannot restore %1: the earlier copy stays at %2").arg(target, staged));
            } else {
                done = false;
                note(log, QStringLiteral("cannot restore %1: the earlier copy is gone").arg(target));
            }
        } else if (kind == QLatin1String("retire")) {
            QByteArray id;
            // Without a backup, the rename was never made or is already reversed, and the record
            // counts as undone.
            if (fs.Identity(record.value(2), &id) == CTransactionFileSystem::Presence::Present
                && fs.Identity(record.value(1), &id) == CTransactionFileSystem::Presence::Absent) {
                done = fs.Rename(record.value(2), record.value(1));
                note(log, QStringLiteral("restored %1").arg(record.value(1)));
            }
        } else if (kind == QLatin1String("mkdir")) {
            // A folder someone filled meanwhile stays.
            fs.RemoveEmptyFolder(record.value(1));
        } else if (kind == QLatin1String("commit")) {
            // Too late to undo: the run was complete.
            return Commit(fs, journal, log);
        }
        // One failure does not stop the others from being undone, but it keeps the journal for
        // another attempt.
        if (!done) {
            ok = false;
            continue;
        }
        if (!fs.AppendDurably(journal, Format({QStringLiteral("undone"), QString::number(i)})))
            return false;
    }
    if (ok)
        fs.RemoveJournal(journal);
    return ok;
}

// The result tells whether the recovery was completed, committed which way it went. A journal that
// is not valid counts as uncommitted; RollBack then refuses it and leaves it in place.
bool CTransaction::Recover(CTransactionFileSystem &fs, const QString &journal, bool *committed, QStringList *log)
{
    QByteArray text;
    *committed = false;
    if (!fs.ReadJournal(journal, &text))
        return true;
    bool valid = false;
    const QList<QStringList> records = Parse(text, &valid);
    *committed = false;
    for (const QStringList &record : records)
        *committed = *committed || record.value(0) == QLatin1String("commit");
    *committed = *committed && valid;
    return *committed ? Commit(fs, journal, log) : RollBack(fs, journal, log);
}
