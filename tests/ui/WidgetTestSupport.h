#pragma once

// Shared by the dialog and widget tests.

#include "support/TestEnv.h"
#include "ui/kit/UiStyleManager.h"

#include <QString>
#include <QTest>

namespace widgettest {

// Isolated user data, a quiet logger and the light theme, where the widget
// tests start. False when the theme could not be applied.
inline bool initThemedTest()
{
    testenv::isolateUserData();
    testenv::initQuietLogger();
    return UiStyleManager::instance().applyTheme(QStringLiteral("light"));
}

// The logo each theme shows: columns "variant" and "resource".
inline void addLogoRows()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("resource");
    QTest::addRow("light") << QStringLiteral("light") << QStringLiteral(":/images/logo_light.png");
    QTest::addRow("dark") << QStringLiteral("dark") << QStringLiteral(":/images/logo_dark.png");
}

} // namespace widgettest
