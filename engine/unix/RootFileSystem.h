#pragma once

#include "engine/transaction/Transaction.h"

// The file system as the root step changes it: every path is walked from
// "/" through directory handles opened without following links, so a name
// that another user changes meanwhile leads nowhere else; a link is removed
// as a link. The journal is root's own file, mode 0600, made durable (fsync
// of the file and of its folder) with every line.
class CRootFileSystem : public CTransactionFileSystem
{
public:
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
    bool OwnedByOthers(const QString &path) override;
    bool RemoveOwn(const QString &path, bool *kept) override;
    // What cannot be removed goes into the leftovers folder (made root's,
    // 0700, on first use), where the next commit tries again; on another
    // file system it stays where it is. Either way the log says so.
    bool RemoveLeftover(const QString &path, QStringList *log) override;
    void SetLeftoverFolder(const QString &folder) { m_leftovers = folder; }
    // Removes what the leftovers folder holds, as far as it can.
    void EmptyLeftovers();

    // Whether the last Exchange() had to fall back to three renames (a file
    // system without an atomic exchange).
    static bool exchangeFellBack;

private:
    QString m_leftovers;
};

// Removes `name` in the folder `parent`, a folder with all it holds,
// walking any depth with a bounded number of open descriptors and never
// following a link. With `onlyOwn`, what another user owns stays, with the
// folders that lead to it (`kept` says so); true then when nothing else is
// left. Without it, true when nothing is left at the name.
bool RemoveTreeAt(int parent, const QByteArray &name, bool onlyOwn, bool *kept);
