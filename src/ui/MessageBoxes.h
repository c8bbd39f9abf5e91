// The window's message boxes behind one small interface, so that tests answer them. The real boxes are
// modal QMessageBoxes; each call returns when the box has been closed.
#pragma once
#include <QString>

class QWidget;

enum MESSAGE_ICON { MESSAGE_ICON_ERROR, MESSAGE_ICON_INFORMATION, MESSAGE_ICON_QUESTION };

struct TMessageBox {
    QWidget* Owner = nullptr; // the window the box belongs to; null for an owner-less box
    MESSAGE_ICON Icon = MESSAGE_ICON_ERROR;
    QString Caption;
    QString Text;
    bool YesNo = false; // "Да"/"Нет" instead of "ОК"
    int TimeoutMs = 0;  // above 0: the box closes itself after that time, as if answered "Нет"
    bool DefaultNo = false; // a question whose "Да" destroys something: Enter answers "Нет"
};

class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    // Shows the box; true only when a Yes/No box was answered Yes.
    virtual bool Show(const TMessageBox& Box) = 0;
};

// QMessageBox.
class TQtMessageBoxes final : public TMessageBoxes {
public:
    bool Show(const TMessageBox& Box) override;
};

// The captions the launcher uses.
inline const QString ErrorCaption = QStringLiteral("Ошибка!");
inline const QString SuccessCaption = QStringLiteral("Успешно!");
inline const QString QuestionCaption = QStringLiteral("Внимание!");
