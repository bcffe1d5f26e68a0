#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

// A status line above a 0-100 percentage bar. The download manager writes
// the three counters directly and calls Refresh().
class CDlProgressBarWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CDlProgressBarWnd(QWidget *parent = nullptr);

    qint64 receivedBytes = 0;
    qint64 totalBytes = -1;
    QString statusText;
    QLabel *textLabel = nullptr;       // objectName "textLabel"
    QProgressBar *progressBar = nullptr; // objectName "progressBar"

    // Shows the counters and processes pending events once, so the window is
    // redrawn while the caller keeps the GUI thread busy.
    void Refresh();
    // Shows the counters without processing events, for callers that run
    // an event loop themselves (and hold user input back meanwhile).
    void ShowCounters();
    void Reset();
    void SetStatus(qint64 received, qint64 total, const QString &text);
};
