#include "ui/Pictures.h"

#include <QDir>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

struct TRendition {
    double Scale;
    QString Path;
};

// The renditions of one picture, smallest first, read from the resources once. Only the user-interface
// thread draws, so the table needs no lock.
const std::vector<TRendition>& Renditions(const QString& Name) {
    static QHash<QString, std::vector<TRendition>> Known;
    auto Found = Known.find(Name);
    if (Found != Known.end())
        return *Found;
    std::vector<TRendition> List;
    static const QRegularExpression ScalePattern(QStringLiteral("@([0-9]+(?:\\.[0-9]+)?)x\\.png$"));
    const QDir Folder(QStringLiteral(":/ui"));
    // The 1x rendition has the plain name, so Qt's own "@2x" lookup (style sheets) finds the others.
    if (Folder.exists(Name + QStringLiteral(".png")))
        List.push_back({1.0, Folder.filePath(Name + QStringLiteral(".png"))});
    for (const QString& File : Folder.entryList({Name + QStringLiteral("@*x.png")}, QDir::Files)) {
        const QRegularExpressionMatch Match = ScalePattern.match(File);
        // "logo@2x.png" must not count as a rendition of "lo"
        if (Match.hasMatch() && Match.capturedStart() == Name.size())
            List.push_back({Match.captured(1).toDouble(), Folder.filePath(File)});
    }
    std::sort(List.begin(), List.end(), [](const TRendition& A, const TRendition& B) { return A.Scale < B.Scale; });
    return *Known.insert(Name, std::move(List));
}

QPixmap LoadRendition(const TRendition& Rendition) {
    static QHash<QString, QPixmap> Loaded;
    auto Found = Loaded.find(Rendition.Path);
    if (Found == Loaded.end()) {
        QPixmap Pixmap(Rendition.Path);
        Pixmap.setDevicePixelRatio(Rendition.Scale);
        Found = Loaded.insert(Rendition.Path, Pixmap);
    }
    return *Found;
}

} // namespace

QSizeF PictureSize(const QString& Name) {
    const auto& List = Renditions(Name);
    if (List.empty())
        return {};
    const TRendition& First = List.front();
    return QSizeF(LoadRendition(First).size()) / First.Scale;
}

QPixmap PictureRendition(const QString& Name, QSizeF Pixels) {
    const auto& List = Renditions(Name);
    if (List.empty())
        return {};
    for (const TRendition& Rendition : List) {
        const QPixmap Pixmap = LoadRendition(Rendition);
        if (Pixmap.width() >= Pixels.width() - 0.5 && Pixmap.height() >= Pixels.height() - 0.5)
            return Pixmap;
    }
    return LoadRendition(List.back());
}

void DrawPicture(QPainter& Painter, const QString& Name, const QRectF& Target) {
    const double Ratio = Painter.device() != nullptr ? Painter.device()->devicePixelRatioF() : 1.0;
    // The painter's own scaling (a transform) counts as well as the device's.
    const double Scale = Ratio * std::max(Painter.transform().m11(), Painter.transform().m22());
    const QPixmap Pixmap = PictureRendition(Name, Target.size() * Scale);
    if (Pixmap.isNull())
        return;
    Painter.save();
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    Painter.drawPixmap(Target, Pixmap, QRectF(Pixmap.rect()));
    Painter.restore();
}

QIcon PictureIcon(const QString& Name) {
    QIcon Icon;
    for (const TRendition& Rendition : Renditions(Name))
        Icon.addPixmap(LoadRendition(Rendition));
    return Icon;
}
