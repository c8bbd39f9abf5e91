// The real message boxes: a question counts only Yes, and a timed box closes itself.
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Presses the button of the open box whose text is ButtonText, once the box is up.
void PressLater(const QString& ButtonText, QString* SeenText = nullptr, QString* SeenCaption = nullptr) {
    QTimer::singleShot(50, [=] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        if (SeenText)
            *SeenText = Box->text();
        if (SeenCaption)
            *SeenCaption = Box->windowTitle();
        for (QAbstractButton* Button : Box->buttons())
            if (Button->text() == ButtonText)
                Button->click();
    });
}

TEST(MessageBoxes, AQuestionCountsOnlyYes) {
    TQtMessageBoxes Boxes;
    const TMessageBox Question{nullptr, MESSAGE_ICON_QUESTION, QuestionCaption, QStringLiteral("Обновить?"), true};
    QString Text, Caption;
    PressLater(QStringLiteral("Да"), &Text, &Caption);
    EXPECT_TRUE(Boxes.Show(Question));
    EXPECT_EQ(Text, QStringLiteral("Обновить?"));
    EXPECT_EQ(Caption, QStringLiteral("Внимание!"));
    PressLater(QStringLiteral("Нет"));
    EXPECT_FALSE(Boxes.Show(Question));
    // A message without buttons to choose from is never a yes.
    PressLater(QStringLiteral("ОК"));
    EXPECT_FALSE(Boxes.Show({nullptr, MESSAGE_ICON_ERROR, ErrorCaption, QStringLiteral("a\r\nb")}));
}

// Enter presses the default button: "Да" for a question, "Нет" for one that destroys something.
TEST(MessageBoxes, EnterAnswersYesUnlessTheQuestionDestroys) {
    TQtMessageBoxes Boxes;
    for (const bool Destructive : {false, true}) {
        TMessageBox Question{nullptr, MESSAGE_ICON_QUESTION, QuestionCaption, QStringLiteral("Стереть?"), true};
        Question.DefaultNo = Destructive;
        QString Default;
        QTimer::singleShot(50, [&Default] {
            auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(Box, nullptr);
            Default = Box->defaultButton() ? Box->defaultButton()->text() : QString();
            Box->defaultButton()->click();
        });
        EXPECT_EQ(Boxes.Show(Question), !Destructive);
        EXPECT_EQ(Default, Destructive ? QStringLiteral("Нет") : QStringLiteral("Да"));
    }
}

TEST(MessageBoxes, ATimedBoxClosesItself) {
    TQtMessageBoxes Boxes;
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_FALSE(Boxes.Show({nullptr, MESSAGE_ICON_ERROR, ErrorCaption, QStringLiteral("Игра закрыта"), false, 300}));
    EXPECT_GE(Clock.elapsed(), 300);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
