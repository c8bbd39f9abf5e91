// The header strip as the player uses it: the window follows the pointer dragged over the header image
// (offscreen has no system move, so the window moves itself), the images glow while the pointer is over
// them, and the log-out link brightens from dark grey to white and back.
#include "WindowFixture.h"

#include "ui/GlowImage.h"
#include "ui/LinkLabel.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace {

using Header = WindowTest;

void SendMouse(QWidget* Widget, QEvent::Type Type, QPoint Global, Qt::MouseButtons Buttons) {
    const QPointF Local = Widget->mapFromGlobal(QPointF(Global));
    QMouseEvent Event(Type, Local, QPointF(Global), Qt::LeftButton, Buttons, Qt::NoModifier);
    QApplication::sendEvent(Widget, &Event);
}

void SendHover(QWidget* Widget, bool Enter) {
    if (Enter) {
        QEnterEvent Event(QPointF(1, 1), QPointF(1, 1), Widget->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(Widget, &Event);
    } else {
        QEvent Event(QEvent::Leave);
        QApplication::sendEvent(Widget, &Event);
    }
}

// The brightest red channel of the label's painted text as it shows in the window (the grey and white
// texts have equal channels; the background beneath is darker than both).
int BrightestText(QWidget* Label) {
    QWidget* Window = Label->window();
    const QImage Picture = Window->grab(QRect(Label->mapTo(Window, QPoint(0, 0)), Label->size())).toImage();
    int Brightest = 0;
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            Brightest = std::max(Brightest, qRed(Picture.pixel(X, Y)));
    return Brightest;
}

TEST_F(Header, DraggingTheHeaderImageMovesTheWindow) {
    CreateForm();
    QWidget* Strip = Find<QWidget>("HeaderImage");
    const QPoint Before = Form->pos();
    const QPoint Grip = Strip->mapToGlobal(QPoint(100, 20));
    SendMouse(Strip, QEvent::MouseButtonPress, Grip, Qt::LeftButton);
    SendMouse(Strip, QEvent::MouseMove, Grip + QPoint(20, 10), Qt::LeftButton);
    SendMouse(Strip, QEvent::MouseMove, Grip + QPoint(40, 25), Qt::LeftButton);
    SendMouse(Strip, QEvent::MouseButtonRelease, Grip + QPoint(40, 25), Qt::NoButton);
    EXPECT_EQ(Form->pos(), Before + QPoint(40, 25));
    // Once released, the pointer moves alone.
    SendMouse(Strip, QEvent::MouseMove, Grip + QPoint(90, 90), Qt::NoButton);
    EXPECT_EQ(Form->pos(), Before + QPoint(40, 25));
}

TEST_F(Header, ImagesGlowAndTheLogOutLinkBrightensUnderThePointer) {
    CreateForm();
    for (const char* Name : {"HideImage", "SettingsImage", "CloseImage"}) {
        auto* Image = Find<TGlowImage>(Name);
        EXPECT_FALSE(Image->IsGlowing()) << Name;
        SendHover(Image, true);
        EXPECT_TRUE(Image->IsGlowing()) << Name;
        SendHover(Image, false);
        EXPECT_FALSE(Image->IsGlowing()) << Name;
    }

    // The link shows only once logged in; the colour is judged on the painted text.
    auto* Link = Find<TLinkLabel>("DeauthLabel");
    Link->show();
    const QColor DarkGrey(0xA9, 0xA9, 0xA9);
    EXPECT_EQ(BrightestText(Link), DarkGrey.red());
    SendHover(Link, true);
    EXPECT_EQ(Link->TextColor(), DarkGrey) << "the colour is animated, it does not jump";
    EXPECT_TRUE(WaitFor([&] { return Link->TextColor() == QColor(Qt::white); }, 2));
    EXPECT_EQ(BrightestText(Link), 255);
    SendHover(Link, false);
    EXPECT_TRUE(WaitFor([&] { return Link->TextColor() == DarkGrey; }, 2));
    EXPECT_EQ(BrightestText(Link), DarkGrey.red());
}

TEST_F(Header, TheCloseImageAndTheDesktopsCloseEndTheProcess) {
    CreateForm();
    Click("CloseImage");
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    // The desktop's close does the same.
    Form->close();
    EXPECT_EQ(ExitCodes, (std::vector<int>{0, 0}));
    EXPECT_TRUE(Boxes.Shown.empty());
}

} // namespace
