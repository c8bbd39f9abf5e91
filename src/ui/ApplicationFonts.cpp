#include "ui/ApplicationFonts.h"

#include <QFile>
#include <QFontDatabase>

#include <cmath>

namespace {

// The families a resource font file holds, empty when it cannot be registered.
QStringList RegisterResourceFont(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    const int Id = QFontDatabase::addApplicationFontFromData(File.readAll());
    return Id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(Id);
}

} // namespace

QStringList RegisterApplicationFonts() {
    QStringList Registered;
    const QStringList Carlito = RegisterResourceFont(QStringLiteral(":/fonts/Carlito-Regular.ttf"));
    Registered += Carlito;
    const QStringList Raleway = RegisterResourceFont(QStringLiteral(":/fonts/Raleway-Regular.ttf"));
    Registered += Raleway;
    if (!Carlito.isEmpty()) {
        // Substitutes are consulted only when the family itself is not installed, so a machine that has
        // Calibri keeps it. There is no light cut of Carlito: "Calibri Light" gets the regular one.
        QFont::insertSubstitution(CalibriFamily, Carlito.first());
        QFont::insertSubstitution(CalibriLightFamily, Carlito.first());
    }
    return Registered;
}

QFont UIFont(const QString& Family, double PixelSize) {
    QFont Font(Family);
    Font.setPixelSize(std::max(1, static_cast<int>(std::lround(PixelSize))));
    Font.setHintingPreference(QFont::PreferNoHinting);
    return Font;
}
