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

    // Whether the last Exchange() had to fall back to three renames (a file
    // system without an atomic exchange).
    static bool exchangeFellBack;
};
