/*
 * Builds a modal QMessageBox from a TMessageBox, runs it until it is closed, and reduces the
 * outcome to true for Yes and false otherwise.
 */
#include "ui/MessageBoxes.h"

#include <QPushButton>
#include <QMessageBox>
#include <QTimer>

bool TQtMessageBoxes::Show(const TMessageBox& Box) {
    QMessageBox::Icon Icon = QMessageBox::Critical;
    if (Box.Icon == MESSAGE_ICON_INFORMATION)
        Icon = QMessageBox::Information;
    else if (Box.Icon == MESSAGE_ICON_QUESTION)
        Icon = QMessageBox::Question;
    // A Win32-style "\r\n" would show its carriage return.
    QString Text = Box.Text;
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox Message(Icon, Box.Caption, Text, QMessageBox::NoButton, Box.Owner);
    // Qt's own button texts are English; the player reads Russian.
    if (Box.YesNo) {
        Message.addButton(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        Message.addButton(QMessageBox::No)->setText(QStringLiteral("Нет"));
        Message.setDefaultButton(Box.DefaultNo ? QMessageBox::No : QMessageBox::Yes);
        Message.setEscapeButton(QMessageBox::No);
    } else {
        Message.addButton(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    }
    // With Message as the timer's context object, a box closed earlier takes the pending shot with
    // it, so the lambda cannot touch a destroyed box.
    if (Box.TimeoutMs > 0)
        QTimer::singleShot(Box.TimeoutMs, &Message, [&Message] { Message.done(QMessageBox::No); });
    // An "ОК" box yields Ok, which differs from Yes, so it reports false.
    return Message.exec() == QMessageBox::Yes;
}
