#pragma once

// Shared by the dialog and widget tests.

#include "support/TestEnv.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/UiStyleManager.h"

#include <QApplication>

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

// The dialogs of the kit that `owner` has on screen, oldest first.
inline QList<ConfirmDialog*> visibleDialogs(const QWidget& owner)
{
    QList<ConfirmDialog*> open;
    for (ConfirmDialog* dialog : owner.findChildren<ConfirmDialog*>()) {
        if (dialog->isVisible())
            open << dialog;
    }
    return open;
}

// Deletes every top-level dialog a test left behind.
inline void deleteTopLevelDialogs()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(widget))
            widget->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace widgettest
