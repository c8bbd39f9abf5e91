// The fonts come from the program itself: the families the layout names resolve to the embedded files,
// whatever the machine has installed.
#include "ui/ApplicationFonts.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

TEST(ApplicationFonts, TheLayoutsFamiliesResolveToTheEmbeddedFonts) {
    // main() registered them once already; registering again adds the same families.
    const QStringList Registered = RegisterApplicationFonts();
    EXPECT_TRUE(Registered.contains(QStringLiteral("Carlito"))) << Registered.join(',').toStdString();
    EXPECT_TRUE(Registered.contains(QStringLiteral("Raleway"))) << Registered.join(',').toStdString();

    struct TCase {
        QString Family;
        QString Resolved;
    };
    for (const TCase& Case :
         {TCase{CalibriFamily, QStringLiteral("Carlito")}, TCase{CalibriLightFamily, QStringLiteral("Carlito")},
          TCase{RalewayFamily, QStringLiteral("Raleway")}}) {
        const QFont Font = UIFont(Case.Family, 16);
        EXPECT_EQ(QFontInfo(Font).family(), Case.Resolved) << Case.Family.toStdString();
        EXPECT_EQ(QFontInfo(Font).pixelSize(), 16);
        // Every Russian letter is in the font itself, not borrowed from a fallback.
        const QFontDatabase::WritingSystem Cyrillic = QFontDatabase::Cyrillic;
        EXPECT_TRUE(QFontDatabase::writingSystems(Case.Resolved).contains(Cyrillic)) << Case.Resolved.toStdString();
    }
}

} // namespace
