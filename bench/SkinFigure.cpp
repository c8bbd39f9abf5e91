// The skin figure's cost. Not a Google Benchmark table: the figure is measured as the player uses it.
//
//     bench_SkinFigure [drag seconds, default 10]
//
// 1. First frame: putting the default skin and cloak on a new figure (textures cut and magnified) and painting
//    it once, at 100 % and 200 % display scale.
// 2. Frame cost: the figure painted into an image of its size, turning one degree per frame, 600 frames.
// 3. Turning under a drag: the figure shown in a window of its own; a timer moves the pointer with the left
//    button held by 3 pixels every 16 ms (a brisk drag at 60 moves a second, each repainting the figure)
//    for the drag seconds. The processor time of the process (user + system, getrusage) over the wall time is
//    the share of one core the figure costs while it turns; the same drag over an empty window of that size
//    first gives what Qt and the window system cost alone. The platform is QT_QPA_PLATFORM's (offscreen when it
//    is not set and there is no display).
#include "core/Bitmap.h"
#include "core/BuiltInImages.h"
#include "ui/SkinPreview.h"
#include "WindowBench.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

// Shows a figure in a window of its own and drags over it with the left button held: 3 pixels every 16 ms,
// back and forth, for Seconds. Returns the processor time of the process over the wall time in percent of one
// core. Without a skin the figure draws nothing.
double DragShare(const TBitmap* Skin, const TBitmap* Cloak, int Seconds) {
    TSkinPreview Figure;
    Figure.resize(TSkinPreview::ViewportWidth, TSkinPreview::ViewportHeight);
    if (Skin)
        Figure.DrawSkin(*Skin);
    if (Cloak)
        Figure.DrawCloak(*Cloak);
    Figure.show();

    QPointF Pointer(150, 150);
    int Direction = -1;
    int Moves = 0;
    double Before = 0;
    double Share = 0;
    TClock::time_point Start;
    QEventLoop Loop;
    QTimer Mover;
    QObject::connect(&Mover, &QTimer::timeout, &Figure, [&] {
        if (Pointer.x() < 15 || Pointer.x() > 150)
            Direction = -Direction;
        Pointer.rx() += 3 * Direction;
        QMouseEvent Move(QEvent::MouseMove, Pointer, Figure.mapToGlobal(Pointer), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Figure, &Move);
        ++Moves;
        if (Since(Start) < Seconds)
            return;
        Mover.stop();
        const double Wall = Since(Start);
        Share = 100 * (ProcessorSeconds() - Before) / Wall;
        std::printf("drag %s for %.1f s: %d moves, %d degrees turned in all, %.2f %% of one core\n",
                    Skin ? "over the figure" : "over the empty window", Wall, Moves, Moves * 3, Share);
        Loop.quit();
    });
    // Let the window appear and paint its first frame before measuring.
    QTimer::singleShot(500, &Figure, [&] {
        QMouseEvent Press(QEvent::MouseButtonPress, Pointer, Figure.mapToGlobal(Pointer), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&Figure, &Press);
        Before = ProcessorSeconds();
        Start = TClock::now();
        Mover.start(16);
    });
    Loop.exec();
    return Share;
}

} // namespace

int main(int Argc, char** Argv) {
    const int DragSeconds = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 10;
    ChooseBenchPlatform();
    QApplication Application(Argc, Argv);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

    TBitmap Skin, Cloak;
    if (!LoadBuiltInImage("DEFAULT_SKIN", Skin) || !LoadBuiltInImage("DEFAULT_CLOAK", Cloak))
        return 1;

    for (qreal Scale : {1.0, 2.0}) {
        const auto Start = TClock::now();
        TSkinPreview Figure;
        Figure.resize(TSkinPreview::ViewportWidth, TSkinPreview::ViewportHeight);
        Figure.DrawSkin(Skin);
        Figure.DrawCloak(Cloak);
        const QImage Frame = Figure.RenderImage(Scale);
        std::printf("first frame at %.0f %%: %.2f ms (textures and one paint, %dx%d)\n", Scale * 100, Since(Start) * 1000,
                    Frame.width(), Frame.height());
    }

    for (qreal Scale : {1.0, 2.0}) {
        TSkinPreview Figure;
        Figure.resize(TSkinPreview::ViewportWidth, TSkinPreview::ViewportHeight);
        Figure.DrawSkin(Skin);
        Figure.DrawCloak(Cloak);
        QImage Target((QSizeF(Figure.size()) * Scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        Target.setDevicePixelRatio(Scale);
        constexpr int Frames = 600;
        const double Before = ProcessorSeconds();
        const auto Start = TClock::now();
        for (int Frame = 0; Frame < Frames; ++Frame) {
            Figure.SetRotation(QVector3D(0, float(Frame), 0));
            Target.fill(Qt::transparent);
            QPainter Painter(&Target);
            Figure.Render(Painter, Figure.size());
        }
        std::printf("frame at %.0f %%: %.3f ms wall, %.3f ms processor (mean of %d frames, one turn and a half)\n", Scale * 100,
                    Since(Start) * 1000 / Frames, (ProcessorSeconds() - Before) * 1000 / Frames, Frames);
    }

    // The same drag over a figure without textures first: what the window system and Qt cost for a widget of
    // this size repainted 60 times a second, whatever it shows. The figure's own share is the difference.
    const double Empty = DragShare(nullptr, nullptr, DragSeconds);
    const double Full = DragShare(&Skin, &Cloak, DragSeconds);
    std::printf("drag for %d s: %.2f %% of one core with the figure, %.2f %% for the same window empty, the figure's "
                "own share %.2f %% (goal <= 5 %% in all)\n",
                DragSeconds, Full, Empty, Full - Empty);
    return 0;
}
