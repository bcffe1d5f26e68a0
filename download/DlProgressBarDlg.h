#pragma once

#include <QDialog>

class CDlProgressBarWnd;
class QPushButton;

// Stand-alone progress dialog with a Cancel button. It never closes itself;
// the download manager shows, closes and destroys it.
class CDlProgressBarDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CDlProgressBarDlg(QWidget *parent = nullptr);

    CDlProgressBarWnd *progressWnd = nullptr;
    QPushButton *cancelButton = nullptr; // objectName "cancelButton"

signals:
    void cancel();

public slots:
    void Cancel();
};
