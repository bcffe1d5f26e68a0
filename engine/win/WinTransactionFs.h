#pragma once

#include "engine/transaction/Transaction.h"

// The file system of an installation's transaction on Windows, through the
// platform layer (WinPlatform.h). Paths are Windows paths with either
// separator ("C:/Oem/Qt"); the transaction composes them with "/".
//
// Windows cannot swap two names in one step, so Exchange is three renames
// through a third name. Which object goes to that third name first decides
// whether an interrupted exchange can be undone: it is always the one the
// transaction can do without (the new object while installing, the object
// being taken out while rolling back), so that the earlier object only ever
// moves between the two names the journal knows. An exchange cut short then
// looks to the rollback like "never swapped" or "earlier object aside, target
// free", both of which it puts right. The third name is beside the first
// argument, the staged name, which lies in the run's staging folder for every
// merged entry: what an interruption leaves there goes with that folder.
class CWinTransactionFs : public CTransactionFileSystem
{
public:
    // While installing, the first argument of Exchange holds the new object;
    // while rolling back (RollBack, Recover) it holds the earlier one.
    void SetRollingBack(bool rollingBack) { m_rollingBack = rollingBack; }

    Presence Identity(const QString &path, QByteArray *id) override;
    bool IsFolder(const QString &path) override;
    bool List(const QString &folder, QList<QPair<QString, bool>> *entries) override;
    bool Rename(const QString &from, const QString &to) override;
    bool Exchange(const QString &a, const QString &b) override;
    bool RemoveTree(const QString &path) override;
    bool MakeFolder(const QString &path, int mode) override;
    bool RemoveEmptyFolder(const QString &path) override;
    bool AppendDurably(const QString &journal, const QByteArray &line) override;
    bool ReadJournal(const QString &journal, QByteArray *text) override;
    bool RemoveJournal(const QString &journal) override;
    void Flush() override;

    // The volumes Flush writes out: those of the places the run changes.
    void AddVolumeOf(const QString &path) { m_volumes << path; }

    // A leftover of the commit that Windows will not remove because it is
    // in use (a running program's image: the setup program updating or
    // uninstalling itself) is renamed into this folder, under a name of its
    // own, and removed at the next restart; one that cannot be moved there
    // (another volume) is removed at the next restart in its place. Either
    // way it counts as removed. The folder must be one only the
    // administrators may change; empty: none, leftovers in use stay in place.
    void SetLeftoverFolder(const QString &folder) { m_leftovers = folder; }
    bool RemoveLeftover(const QString &path, QStringList *log) override;
    // Removes what earlier runs put into the leftover folder (no longer in
    // use by now, as a rule); false when something is still there.
    bool RemoveEarlierLeftovers();

    // The third name of an exchange of `a`.
    static QString AsideName(const QString &a);

private:
    // RemoveLeftover for what RemoveTree left at path: each file in use
    // goes to the leftover folder or is scheduled in place, then the
    // folders, emptied or scheduled after what they hold.
    bool TakeAwayInUse(const QString &path, QStringList *log);
    // A free name in the leftover folder for the object at path, the folder
    // made when missing; empty when there is none.
    QString LeftoverName(const QString &path);

    bool m_rollingBack = false;
    QStringList m_volumes;
    QString m_leftovers;
};
