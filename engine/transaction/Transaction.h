#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// What a transaction needs of the file system it changes. Every path is
// absolute. Each platform gives its own: on Unix the root step walks every
// path through directory handles without following links; on Windows the
// calls go through the platform layer.
class CTransactionFileSystem
{
public:
    virtual ~CTransactionFileSystem() = default;

    // What lies at a path: nothing, or an object with an identity that stays
    // with it across renames (device and inode, volume and file index).
    enum class Presence { Absent, Present, Unknown };
    virtual Presence Identity(const QString &path, QByteArray *id) = 0;
    virtual bool IsFolder(const QString &path) = 0;
    // The names in a folder, each with whether it is a folder itself.
    virtual bool List(const QString &folder, QList<QPair<QString, bool>> *entries) = 0;
    // Renames `from` to `to`, where nothing may be.
    virtual bool Rename(const QString &from, const QString &to) = 0;
    // Swaps the objects at two names of one folder or file system, both of
    // which exist, so that neither name is ever free.
    virtual bool Exchange(const QString &a, const QString &b) = 0;
    // Removes a file, a link (never what it points at) or a whole folder;
    // true when nothing is left at the name.
    virtual bool RemoveTree(const QString &path) = 0;
    // Whether the object at `path` belongs to another user than the one who
    // changes the system (on a system without owners of that kind: never).
    virtual bool OwnedByOthers(const QString &path)
    {
        Q_UNUSED(path);
        return false;
    }
    // Removes what is the changer's own at `path` and below; what another
    // user owns stays, with the folders that lead to it (`kept` says so).
    // True when nothing of the changer's own is left.
    virtual bool RemoveOwn(const QString &path, bool *kept)
    {
        *kept = false;
        return RemoveTree(path);
    }
    // Makes a folder with `mode` (Unix permission bits); true when it made it.
    virtual bool MakeFolder(const QString &path, int mode) = 0;
    // Removes a folder that is empty; true when it is gone.
    virtual bool RemoveEmptyFolder(const QString &path) = 0;
    // The journal: appends one line and makes it durable before returning;
    // reads it whole; removes it.
    virtual bool AppendDurably(const QString &journal, const QByteArray &line) = 0;
    virtual bool ReadJournal(const QString &journal, QByteArray *text) = 0;
    virtual bool RemoveJournal(const QString &journal) = 0;
    // Makes every change so far durable (before the journal says "commit").
    virtual void Flush() {}
    // Removes what a committed run leaves (an earlier object, a staging
    // folder); true when nothing of it is left at the name. A system that
    // cannot remove a file while it is in use may take it away otherwise,
    // and says so in `log`.
    virtual bool RemoveLeftover(const QString &path, QStringList *log)
    {
        Q_UNUSED(log);
        return RemoveTree(path);
    }
};

// The journal of one installation: each change of the system is written to
// it, and made durable, before it is made, with what undoing it takes. An
// installation changes nothing in place: a new file, link or folder is made
// under a fresh name beside its target ("staged") and then swapped with
// whatever held the name, so that the earlier object stays, under the fresh
// name, until the installation is complete. Then the journal says "commit"
// and the earlier objects go; a run that fails (or a process that dies, or
// a computer that stops) is undone from the journal in reverse, which puts
// every earlier object back. Undoing and completing look at what is on disk,
// so both may be repeated after they were themselves interrupted.
//
// The journal is a text file, one record a line, fields separated by a
// blank and percent-encoded (UTF-8):
//   setup-journal 1                first line
//   run TOKEN                      the run the journal belongs to: only its
//                                  steps add to it
//   scratch PATH                   a folder the run stages into; goes either way
//   swap OLD TARGET STAGED         STAGED put at TARGET; OLD is the identity
//                                  of what was at TARGET before, "-" for nothing
//   retire TARGET BACKUP           TARGET put aside as BACKUP
//   mkdir PATH                     a folder made
//   undone N                       record N (from 0, after the first line)
//                                  was undone by a rollback
//   commit                         the run is complete: the earlier objects go
class CTransaction
{
public:
    // A run's part of the transaction (one process) makes changes while
    // Open; after a change fails it is Broken and makes none, since they
    // would only be undone. Completing and undoing are the static
    // functions below, which take their state from the journal.
    enum class State {
        Open,
        Broken // Error() says which change failed
    };

    CTransaction(CTransactionFileSystem &fs, const QString &journal);

    // Starts (`begin`) or continues the journal of the run `run` (the run's
    // root steps each add to it). A step of another run, or of a run whose
    // journal is gone (completed, or undone by a later start), is refused.
    // An empty `run` takes any journal (and begins one without a run).
    bool Open(const QString &run = QString(), bool begin = true);

    // A folder to stage into, made afresh (mode 0700): removed by both
    // commit and rollback.
    bool Scratch(const QString &path);
    // Puts the object that `make` creates at `staged` (or that is already
    // there, without `make`) at `target`, keeping what was there under the
    // staged name until the commit.
    bool Swap(const QString &staged, const QString &target, const std::function<bool()> &make = {});
    // Takes `target` out of the way (kept aside until the commit); nothing
    // there is no failure.
    bool Retire(const QString &target);
    // Makes the folder when it is missing.
    bool MakeFolder(const QString &path, int mode);
    // Puts every entry of the folder `staged` at the same name in `target`:
    // a folder that is a folder on both sides is merged entry by entry,
    // anything else swapped whole. Below the entries of `target` named in
    // `shared` (folders all users write to) nothing another user owns is
    // replaced, nor a folder: the release's object goes beside it, its name
    // marked with `label` ("Spot 300 (Brand 2).xml"), and Notes() say so.
    bool Merge(const QString &staged, const QString &target, const QStringList &shared = QStringList(),
               const QString &label = QString());
    // What the changes so far did otherwise than asked (a user's file kept).
    QStringList Notes() const { return m_notes; }
    // The name beside `path` for the release's copy, marked with `label`.
    static QString BesideName(const QString &path, const QString &label);

    // Marks the journal complete, removes the earlier objects and the
    // journal. Returns whether the commit mark was written: from then on the
    // run counts as done, whatever the clean-up leaves (the file system's
    // RemoveLeftover() takes what it cannot remove away; the journal goes
    // all the same).
    static bool Commit(CTransactionFileSystem &fs, const QString &journal, QStringList *log = nullptr);
    // Undoes the journal in reverse and removes it; false when something
    // could not be put back: the journal then stays, and so does every
    // folder the run staged into (the earlier objects may lie there), for
    // the next try. An added folder that users filled meanwhile stays with
    // their files; only the run's own go.
    static bool RollBack(CTransactionFileSystem &fs, const QString &journal, QStringList *log = nullptr);
    // After a crash: completes a committed journal, rolls back any other.
    // `committed` tells which it was.
    static bool Recover(CTransactionFileSystem &fs, const QString &journal, bool *committed, QStringList *log = nullptr);

    State CurrentState() const { return m_state; }
    QString Error() const { return m_error; }

    // A fresh name beside `target` for staging or keeping an object.
    static QString FreshName(const QString &target, const char *what);

    // The run a journal's text belongs to (empty: none named).
    static QString RunOf(const QList<QStringList> &records);

    // The journal's records, each as its decoded fields (the first the
    // record's kind).
    static QList<QStringList> Parse(const QByteArray &text, bool *valid);
    static QByteArray Format(const QStringList &fields);

private:
    bool Record(const QStringList &fields);
    bool Fail(const QString &why);
    bool MergeInto(const QString &staged, const QString &target, bool shared, const QStringList &sharedNames,
                   const QString &label);

    CTransactionFileSystem &m_fs;
    QString m_journal;
    State m_state = State::Open;
    QString m_error;
    QStringList m_notes;
};
