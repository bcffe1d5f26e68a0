#pragma once

#include "engine/transaction/Transaction.h"
#include "engine/win/WinPlatform.h"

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
    ~CWinTransactionFs() override;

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

    // A folder that another user's program may change (the installing
    // user's desktop), in which the run makes, swaps or removes entries:
    // opened as itself and held until ReleaseFolders (WinPlatform's
    // HoldFolder), so that neither it nor a folder above it can be renamed
    // or replaced meanwhile. It is refused when it, or a folder above it,
    // is a junction or symbolic link (any reparse point), or when the
    // system's path for it is another. Returns why it is refused, empty
    // when it is held. Nothing below a refused folder is looked at or
    // changed; below a held one only while it is still the folder that
    // was held (not replaced or made a reparse point in place).
    QString HoldFolder(const QString &folder);
    void ReleaseFolders();
    // Whether entries of folder may be made, swapped or removed: it is
    // held and still the same, or it was never held (false when refused).
    bool Usable(const QString &folder) const;
    // Whether path lies below no held folder, or below one that is still
    // usable; says in the log why not.
    bool Reachable(const QString &path) const;

private:
    struct HeldFolder {
        QString folder;   // "/"-separated, no trailing "/"
        WinPlatform::Handle handle = 0;
        WinPlatform::FileIdentity identity;
        QString refusal;  // empty: held
    };
    // The held or refused folder that path is (itself) or lies below.
    HeldFolder *HolderOf(const QString &path, bool itself) const;
    // Whether the held folder is still the object at its name, and no
    // reparse point; the first time it is not, it is refused from then on
    // (said in the log).
    bool StillHeld(HeldFolder &held) const;

    // RemoveLeftover for what RemoveTree left at path: each file in use
    // goes to the leftover folder or is scheduled in place, then the
    // folders, emptied or scheduled after what they hold.
    bool TakeAwayInUse(const QString &path, QStringList *log);
    // A free name in the leftover folder for the object at path, the folder
    // made when missing; empty when there is none.
    QString LeftoverName(const QString &path);

    mutable QList<HeldFolder> m_held;
    bool m_rollingBack = false;
    QStringList m_volumes;
    QString m_leftovers;
};
