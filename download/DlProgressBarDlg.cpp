#include "download/DlProgressBarDlg.h"

#include "download/DlProgressBarWnd.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

CDlProgressBarDlg::CDlProgressBarDlg(QWidget *parent)
    : QDialog(parent)
{
    // The window type stays Qt::Dialog: without it a dialog with a parent
    // would be embedded in that parent instead of being a window of its own.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(300, 130);

    progressWnd = new CDlProgressBarWnd(parent);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::pressed, this, &CDlProgressBarDlg::Cancel);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch();
    buttonRow->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(progressWnd, 1);
    layout->addLayout(buttonRow);
}

void CDlProgressBarDlg::Cancel()
{
    emit cancel();
}
