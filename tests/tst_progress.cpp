#include "download/DlProgressBarDlg.h"
#include "download/DlProgressBarWnd.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void freshWindow()
    {
        CDlProgressBarWnd wnd;
        QCOMPARE(wnd.receivedBytes, qint64(0));
        QCOMPARE(wnd.totalBytes, qint64(-1));
        QVERIFY(wnd.statusText.isEmpty());
        QCOMPARE(wnd.textLabel->text(), QStringLiteral("..."));
        QCOMPARE(wnd.textLabel->alignment(), Qt::AlignCenter);
        QCOMPARE(wnd.progressBar->minimum(), 0);
        QCOMPARE(wnd.progressBar->maximum(), 100);
        QCOMPARE(wnd.progressBar->value(), 0);
        QCOMPARE(wnd.findChild<QProgressBar *>(QStringLiteral("progressBar")), wnd.progressBar);
        QCOMPARE(wnd.findChild<QLabel *>(QStringLiteral("textLabel")), wnd.textLabel);

        // Label above the bar, the label takes the spare height.
        auto *layout = qobject_cast<QVBoxLayout *>(wnd.layout());
        QVERIFY(layout);
        QCOMPARE(layout->indexOf(wnd.textLabel), 0);
        QCOMPARE(layout->indexOf(wnd.progressBar), 1);
        QCOMPARE(layout->stretch(0), 1);
        QCOMPARE(layout->stretch(1), 0);
    }

    void percentage_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");

        // The bar shows 40 before each row.
        QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33;
        QTest::newRow("2 of 3") << qint64(2) << qint64(3) << 66;
        QTest::newRow("all") << qint64(3) << qint64(3) << 100;
        QTest::newRow("nothing yet") << qint64(0) << qint64(500) << 0;
        QTest::newRow("size unknown") << qint64(700) << qint64(-1) << 0;
        QTest::newRow("size zero") << qint64(700) << qint64(0) << 0;
        QTest::newRow("more than announced keeps the last value") << qint64(101) << qint64(100) << 40;
        QTest::newRow("large file") << qint64(3) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024 << 75;
    }

    void percentage()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, percent);

        CDlProgressBarWnd wnd;
        wnd.SetStatus(40, 100, QStringLiteral("first"));
        QCOMPARE(wnd.progressBar->value(), 40);

        wnd.receivedBytes = received;
        wnd.totalBytes = total;
        wnd.statusText = QStringLiteral("12.5 kB/s");
        wnd.Refresh();
        QCOMPARE(wnd.progressBar->value(), percent);
        QCOMPARE(wnd.textLabel->text(), QStringLiteral("12.5 kB/s"));
    }

    void resetClearsEverything()
    {
        CDlProgressBarWnd wnd;
        wnd.SetStatus(50, 100, QStringLiteral("1.4 MB/s"));
        QCOMPARE(wnd.receivedBytes, qint64(50));
        QCOMPARE(wnd.totalBytes, qint64(100));
        QCOMPARE(wnd.textLabel->text(), QStringLiteral("1.4 MB/s"));
        QCOMPARE(wnd.progressBar->value(), 50);

        wnd.Reset();
        QCOMPARE(wnd.receivedBytes, qint64(0));
        QCOMPARE(wnd.totalBytes, qint64(-1));
        QVERIFY(wnd.statusText.isEmpty());
        QCOMPARE(wnd.textLabel->text(), QString());
        QCOMPARE(wnd.progressBar->value(), 0);
    }

    void refreshProcessesEvents()
    {
        // Callers rely on Refresh() handling what is queued (a Cancel click).
        CDlProgressBarWnd wnd;
        bool delivered = false;
        QMetaObject::invokeMethod(&wnd, [&] { delivered = true; }, Qt::QueuedConnection);
        wnd.Refresh();
        QVERIFY(delivered);
    }

    void dialogShape()
    {
        QWidget parent;
        CDlProgressBarDlg dlg(&parent);
        QCOMPARE(dlg.size(), QSize(300, 130));
        QCOMPARE(dlg.minimumSize(), QSize(300, 130));
        QCOMPARE(dlg.maximumSize(), QSize(300, 130));
        const Qt::WindowFlags flags = dlg.windowFlags();
        QVERIFY(dlg.isWindow());
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(!(flags & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                           | Qt::WindowMinMaxButtonsHint)));

        QVERIFY(dlg.progressWnd);
        QCOMPARE(dlg.progressWnd->parentWidget(), &dlg);
        QCOMPARE(dlg.cancelButton->text(), QStringLiteral("Cancel"));
        QCOMPARE(dlg.findChild<QPushButton *>(QStringLiteral("cancelButton")), dlg.cancelButton);

        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The button sits at the right, below the window.
        const QRect button = dlg.cancelButton->geometry();
        QVERIFY(button.top() >= dlg.progressWnd->geometry().bottom());
        QVERIFY(button.right() > dlg.width() / 2);
    }

    void pressingCancelEmitsCancel()
    {
        CDlProgressBarDlg dlg;
        dlg.show();
        QSignalSpy spy(&dlg, &CDlProgressBarDlg::cancel);
        QTest::mousePress(dlg.cancelButton, Qt::LeftButton);
        QCOMPARE(spy.count(), 1); // on press, not on release
        QTest::mouseRelease(dlg.cancelButton, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QVERIFY(dlg.isVisible()); // it never closes itself
    }

    void dialogOwnsItsWindow()
    {
        QPointer<CDlProgressBarWnd> wnd;
        {
            CDlProgressBarDlg dlg;
            wnd = dlg.progressWnd;
        }
        QVERIFY(wnd.isNull());
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
