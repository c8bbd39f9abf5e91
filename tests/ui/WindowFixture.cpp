#include "WindowFixture.h"

#include "util/RegistryUtils.h"

#include <QLineEdit>
#include <QPushButton>

void WindowTest::Type(const char* Name, const QString& Text) {
    QLineEdit* Edit = Find<QLineEdit>(Name);
    ASSERT_NE(Edit, nullptr);
    Edit->clear();
    QTest::keyClicks(Edit, Text);
}

bool WindowTest::WaitForLoginOutcome() {
    return WaitFor([this] { return Find<QPushButton>("AuthButton")->isEnabled() || Form->CurrentPage() == GAME_PAGE; });
}

std::string WindowTest::Stored(const std::string& Name) const {
    std::string Value;
    ReadRegValue(Settings.RegistryKeyName, Name, Value, KEY_READ);
    return Value;
}
