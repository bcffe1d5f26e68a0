#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// Modal prompt for the administrator password. It does not check the
// password: the caller reads passwordEdit after exec() and tests it.
class CPwdDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPwdDlg(QWidget *parent);

    QLineEdit *passwordEdit;

public slots:
    void Ok();

private:
    static void FitToWidth(QLabel *label, int available);
};
