#pragma once

// Shared by the dialog and widget tests.

#include "support/TestEnv.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/UiStyleManager.h"

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTest>
#include <QTextDocument>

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

// What a text shows on screen: rich text as the characters it renders to,
// plain text as it is. Server text interpreted as markup shows other
// characters than it holds.
inline QString shownText(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format != Qt::RichText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}
inline QString shownText(const QLabel* label)
{
    return shownText(label->text(), label->textFormat());
}
// A tool tip always guesses its format.
inline QString shownToolTip(const QString& tip)
{
    return shownText(tip, Qt::AutoText);
}

// Server text that every screen must show as it was sent, one row each under
// the column "text": markup, character references, control characters and
// 100 kB.
inline void addServerTextRows()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("markup") << QStringLiteral("<img src=\"file:///etc/passwd\"><b>Réseaux</b> "
                                              "<a href=\"https://x.example\">lien</a>");
    QTest::addRow("entities") << QStringLiteral("R&eacute;seaux &amp; &lt;b&gt;protocoles&lt;/b&gt; &#169;");
    QTest::addRow("control characters") << QStringLiteral(
        "Ligne 1\nLigne 2\tfin \u0001\u0007\u001b[31m\u007f\u200b\u202erouge");
    QTest::addRow("100 kB") << QStringLiteral("<i>Réseaux</i> &amp; ").repeated(100 * 1024 / 20);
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
