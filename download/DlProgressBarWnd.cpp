#include "download/DlProgressBarWnd.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

CDlProgressBarWnd::CDlProgressBarWnd(QWidget *parent)
    : QWidget(parent)
{
    textLabel = new QLabel(QStringLiteral("..."), this);
    textLabel->setObjectName(QStringLiteral("textLabel"));
    textLabel->setAlignment(Qt::AlignCenter);

    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(textLabel, 1);
    layout->addWidget(progressBar, 0);
}

void CDlProgressBarWnd::Refresh()
{
    ShowCounters();
    QCoreApplication::processEvents();
}

void CDlProgressBarWnd::ShowCounters()
{
    textLabel->setText(statusText);
    const qint64 percent = totalBytes > 0 ? receivedBytes * 100 / totalBytes : 0;
    // More than announced (or a negative count) leaves the last value shown.
    if (percent >= 0 && percent <= 100)
        progressBar->setValue(int(percent));
}

void CDlProgressBarWnd::Reset()
{
    receivedBytes = 0;
    totalBytes = -1;
    statusText.clear();
    Refresh();
}

void CDlProgressBarWnd::SetStatus(qint64 received, qint64 total, const QString &text)
{
    receivedBytes = received;
    totalBytes = total;
    statusText = text;
    Refresh();
}
