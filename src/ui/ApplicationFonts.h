// The fonts the window's labels name ("Calibri", "Calibri Light", "Raleway"), registered for this process
// only from the program's resources before the window is created. Calibri itself cannot be shipped: its
// metric twin Carlito stands in under both Calibri names.
#pragma once
#include <QFont>
#include <QString>
#include <QStringList>

inline const QString CalibriFamily = QStringLiteral("Calibri");
inline const QString CalibriLightFamily = QStringLiteral("Calibri Light");
inline const QString RalewayFamily = QStringLiteral("Raleway");

// Registers the embedded fonts and maps the Calibri names onto Carlito. Returns the families registered
// from the resources (empty when none could be: the window then falls back to the system's fonts).
// Needs a QGuiApplication.
QStringList RegisterApplicationFonts();

// A font of one of the families above, sized in device-independent pixels as the layout gives it.
QFont UIFont(const QString& Family, double PixelSize);
