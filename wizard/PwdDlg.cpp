#include "wizard/PwdDlg.h"

#include "translation/Translation.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

CPwdDlg::CPwdDlg(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);

    // From here on every window of the program uses these fixed colours.
    QPalette palette(QColor(50, 50, 50));
    palette.setColor(QPalette::Base, QColor(75, 75, 75));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(palette);

    setFixedSize(400, 120);

    auto *prompt = new QLabel(Translate(735) + QStringLiteral(" :"));
    prompt->setAlignment(Qt::AlignCenter);
    FitToWidth(prompt, width() - 20);

    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setAlignment(Qt::AlignCenter);

    auto *okButton = new QPushButton(Translate(259));
    connect(okButton, &QPushButton::released, this, &CPwdDlg::Ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(prompt, 1);
    layout->addWidget(passwordEdit);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);
    layout->addLayout(buttonRow);

    passwordEdit->setFocus();
}

void CPwdDlg::FitToWidth(QLabel *label, int available)
{
    // The dialog has a fixed size; a long prompt (or a translation) gets a
    // smaller font rather than being cut off.
    QFont font = label->font();
    while (QFontMetrics(font).horizontalAdvance(label->text()) > available && font.pointSizeF() > 7)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
}

void CPwdDlg::Ok()
{
    close();
}
