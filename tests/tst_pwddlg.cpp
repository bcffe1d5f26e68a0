#include "translation/Translation.h"
#include "wizard/PwdDlg.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestPwdDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        SetLanguage(0);
    }

    void layout()
    {
        CPwdDlg dialog(nullptr);
        const Qt::WindowFlags flags = dialog.windowFlags();
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                    Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
            QVERIFY(!flags.testFlag(hint));
        QVERIFY(dialog.isWindow());
        QCOMPARE(dialog.minimumSize(), QSize(400, 120));
        QCOMPARE(dialog.maximumSize(), QSize(400, 120));

        const QLabel *prompt = dialog.findChild<QLabel *>();
        QVERIFY(prompt);
        QCOMPARE(prompt->text(), QStringLiteral("Please enter your admin password to continue :"));
        QCOMPARE(prompt->alignment(), Qt::AlignCenter);
        QCOMPARE(dialog.passwordEdit->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.passwordEdit->alignment(), Qt::AlignCenter);
        const QPushButton *ok = dialog.findChild<QPushButton *>();
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("Ok"));

        auto *box = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(box);
        QCOMPARE(box->contentsMargins(), QMargins(10, 10, 10, 10));
        QCOMPARE(box->spacing(), 10);
        QCOMPARE(box->stretch(0), 1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Prompt above the field, the button at the right below it.
        QVERIFY(prompt->geometry().bottom() < dialog.passwordEdit->geometry().top());
        QVERIFY(dialog.passwordEdit->geometry().bottom() < ok->geometry().top());
        QCOMPARE(ok->geometry().right(), dialog.width() - 10 - 1);
        QCOMPARE(dialog.focusWidget(), dialog.passwordEdit);
    }

    void texts_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("ok");
        QTest::newRow("English") << 0 << "Please enter your admin password to continue :" << "Ok";
        QTest::newRow("Russian") << 9 << QString() << QString::fromUtf8("Ок");
    }

    void texts()
    {
        QFETCH(int, language);
        QFETCH(QString, prompt);
        QFETCH(QString, ok);
        SetLanguage(language);
        CPwdDlg dialog(nullptr);
        SetLanguage(0);
        if (!prompt.isEmpty())
            QCOMPARE(dialog.findChild<QLabel *>()->text(), prompt);
        QVERIFY(dialog.findChild<QLabel *>()->text().endsWith(QStringLiteral(" :")));
        QCOMPARE(dialog.findChild<QPushButton *>()->text(), ok);
    }

    // The palette replaces the brand colours of every window, also of
    // windows that were there before.
    // With the program's 12-point font the longest prompts must still be
    // readable whole inside the fixed-size dialog.
    void promptFits_data()
    {
        QTest::addColumn<int>("language");
        for (int language : {0, 1, 2, 4, 8})
            QTest::addRow("language %d", language) << language;
    }

    void promptFits()
    {
        QFETCH(int, language);
        const QFont saved = QApplication::font();
        QApplication::setFont(QFont(saved.family(), 12));
        SetLanguage(language);
        {
            CPwdDlg dialog(nullptr);
            dialog.show();
            const QLabel *prompt = dialog.findChild<QLabel *>();
            QVERIFY(prompt);
            QVERIFY2(prompt->fontMetrics().horizontalAdvance(prompt->text()) <= prompt->contentsRect().width(),
                     qPrintable(prompt->text()));
        }
        SetLanguage(0);
        QApplication::setFont(saved);
    }

    void applicationPalette()
    {
        QPalette brand;
        brand.setColor(QPalette::Base, QColor(20, 32, 64));
        brand.setColor(QPalette::Text, QColor(1, 2, 3));
        QApplication::setPalette(brand);
        QWidget wizard;
        QCOMPARE(wizard.palette().color(QPalette::Base), QColor(20, 32, 64));

        CPwdDlg dialog(&wizard);
        const QPalette now = QApplication::palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(now.color(group, QPalette::Base), QColor(75, 75, 75));
            QCOMPARE(now.color(group, QPalette::Text), QColor(Qt::white));
            QCOMPARE(now.color(group, QPalette::ButtonText), QColor(Qt::white));
            QCOMPARE(now.color(group, QPalette::WindowText), QColor(Qt::white));
        }
        QCOMPARE(now.color(QPalette::Active, QPalette::Button), QColor(50, 50, 50));
        QCOMPARE(wizard.palette().color(QPalette::Base), QColor(75, 75, 75));
        QCOMPARE(wizard.palette().color(QPalette::Text), QColor(Qt::white));
    }

    // Typed text is masked and is what the caller reads, whether Ok or the
    // window's close ended the modal run; an empty field gives "".
    void modalRun_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pressOk");
        QTest::newRow("Ok") << "s3cr et;$x" << true;
        QTest::newRow("empty, Ok") << "" << true;
        QTest::newRow("closed") << "typed then closed" << false;
    }

    void modalRun()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pressOk);
        CPwdDlg dialog(nullptr);
        bool focused = false;
        QString shown;
        QTimer::singleShot(0, this, [&] {
            auto *modal = qobject_cast<CPwdDlg *>(QApplication::activeModalWidget());
            QVERIFY(modal == &dialog);
            focused = dialog.focusWidget() == dialog.passwordEdit;
            QTest::keyClicks(dialog.passwordEdit, typed);
            shown = dialog.passwordEdit->displayText();
            if (pressOk)
                QTest::mouseClick(dialog.findChild<QPushButton *>(), Qt::LeftButton);
            else
                dialog.close();
        });
        dialog.exec();
        QVERIFY(focused);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.passwordEdit->text(), typed);
        QCOMPARE(shown.size(), typed.size());
        if (!typed.isEmpty())
            QVERIFY(shown != typed);
    }
};

QTEST_MAIN(TestPwdDlg)
#include "tst_pwddlg.moc"
