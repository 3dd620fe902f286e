#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>

// One stylesheet for both themes: the sheet names design tokens (@bg, @accent…)
// and the manager swaps in the colours of the light or dark variant.
class UiStyleManager : public QObject {
    Q_OBJECT
public:
    static UiStyleManager& instance();

    bool applyTheme(const QString& variant);
    static QHash<QString, QString> tokens(bool dark);
    QColor color(const QString& token) const;
    QString variant() const { return m_variant; }
    QPixmap glyphPixmap(const QString& kind, const QString& token, int size) const;

    bool fontsRegistered() const { return m_fontsRegistered; }

    // Replaces every "@token" in the text, longest token names first, so that
    // "@accentHover" is never read as "@accent" followed by "Hover".
    static QString resolveTokens(QString sheet, const QHash<QString, QString>& table);

signals:
    void themeApplied(const QString& variant);

private:
    UiStyleManager() = default;
    void applyPalette();

    QString m_variant;
    bool m_fontsTried = false;
    bool m_fontsRegistered = false;
};
