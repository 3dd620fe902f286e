#include "ui/kit/UiStyleManager.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QtMath>

#include <algorithm>

UiStyleManager& UiStyleManager::instance()
{
    static UiStyleManager* manager = new UiStyleManager();
    return *manager;
}

QHash<QString, QString> UiStyleManager::tokens(bool dark)
{
    struct Row {
        const char* name;
        const char* dark;
        const char* light;
    };
    // Text pairs reach WCAG AA (4.5:1), focus marks 3:1, in both variants; the dark variant
    // writes dark text on its light accent and danger fills.
    static const Row rows[] = {
        {"bg", "#121226", "#f4f5f9"},
        {"surface", "#1a1a35", "#ffffff"},
        {"surfaceAlt", "#1f1f3e", "#f4f5f9"},
        {"hover", "#262649", "#edf0f5"},
        {"border", "#2e2e5c", "#e2e6ee"},
        {"borderStrong", "#3e3e72", "#cdd2dd"},
        {"text", "#eceef6", "#202040"},
        {"textMuted", "#b4b8ca", "#5c6270"},
        {"textSubtle", "#8a8fa7", "#666d7e"},
        {"accent", "#2ba0e5", "#0a6ac9"},
        {"accentHover", "#4fb2ec", "#0859ad"},
        {"accentPressed", "#1f8cd0", "#074b93"},
        {"accentSoft", "#172a4c", "#e8f4fd"},
        {"accentText", "#7cc4f0", "#0a6ac9"},
        {"onAccent", "#121226", "#ffffff"},
        {"success", "#3ccf86", "#12853d"},
        {"successSoft", "#132c25", "#f0fdf4"},
        {"warning", "#f0a24a", "#b4530f"},
        {"warningSoft", "#2e2418", "#fdf2e9"},
        {"danger", "#f06a6a", "#da2323"},
        {"dangerHover", "#f48585", "#b91c1c"},
        {"dangerSoft", "#341c25", "#fef2f2"},
        {"inverse", "#eceef6", "#202040"},
        {"onInverse", "#121226", "#ffffff"},
        {"disabledBg", "#22223f", "#edf0f5"},
        {"disabledText", "#66698a", "#a0a6b4"},
        // The focus mark: 3:1 against the surface around a control and against
        // the fill a focused blue control takes, so it shows on blue buttons too.
        {"focusRing", "#ffffff", "#0b0b1a"},
        {"focusFill", "#1f8cd0", "#0a6ac9"},
    };
    QHash<QString, QString> out;
    out.reserve(int(std::size(rows)));
    for (const Row& row : rows)
        out.insert(QString::fromLatin1(row.name), QString::fromLatin1(dark ? row.dark : row.light));
    return out;
}

QString UiStyleManager::resolveTokens(QString sheet, const QHash<QString, QString>& table)
{
    QStringList names = table.keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& name : std::as_const(names))
        sheet.replace(QLatin1Char('@') + name, table.value(name), Qt::CaseSensitive);
    return sheet;
}

bool UiStyleManager::applyTheme(const QString& variant)
{
    QFile file(QStringLiteral(":/theme/resources/theme.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        file.setFileName(QStringLiteral("resources/theme.qss"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qWarning("UiStyleManager: theme.qss introuvable");
            return false;
        }
    }
    const QString raw = QString::fromUtf8(file.readAll());

    m_variant = variant;
    const QString sheet = resolveTokens(raw, tokens(variant == QLatin1String("dark")));

    // The font database is touched once per process, even if registration failed.
    if (!m_fontsTried) {
        m_fontsTried = true;
        const int regular = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/nunito-400.ttf"));
        const int bold = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/nunito-700.ttf"));
        m_fontsRegistered = regular >= 0 && bold >= 0;
    }
    QFont font = QApplication::font();
    if (m_fontsRegistered)
        font.setFamilies({QStringLiteral("Nunito")});
    font.setPixelSize(13);
    QApplication::setFont(font);

    qApp->setStyleSheet(sheet);
    applyPalette();
    emit themeApplied(variant);
    return true;
}

QColor UiStyleManager::color(const QString& token) const
{
    const QHash<QString, QString> table = tokens(m_variant == QLatin1String("dark"));
    const auto it = table.constFind(token);
    if (it == table.constEnd())
        return QColor(Qt::magenta);
    return QColor(it.value());
}

void UiStyleManager::applyPalette()
{
    QPalette palette = QApplication::style()->standardPalette();
    const auto set = [&](QPalette::ColorRole role, const char* token) {
        palette.setBrush(QPalette::All, role, color(QString::fromLatin1(token)));
    };
    set(QPalette::Window, "bg");
    set(QPalette::WindowText, "text");
    set(QPalette::Base, "surface");
    set(QPalette::AlternateBase, "surfaceAlt");
    set(QPalette::Text, "text");
    set(QPalette::PlaceholderText, "textSubtle");
    set(QPalette::Button, "surface");
    set(QPalette::ButtonText, "text");
    set(QPalette::ToolTipBase, "inverse");
    set(QPalette::ToolTipText, "onInverse");
    set(QPalette::Highlight, "accent");
    set(QPalette::HighlightedText, "onAccent");
    set(QPalette::Link, "accentText");
    // Set after the all-group entries so that disabled widgets take them.
    const QColor disabled = color(QStringLiteral("disabledText"));
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, disabled);
    QApplication::setPalette(palette);
}

QPixmap UiStyleManager::glyphPixmap(const QString& kind, const QString& token, int size) const
{
    const qreal s = size;
    const int side = qRound(2.0 * s);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(2.0, 2.0);
        const QColor c = color(token);
        QPen pen(c, std::max(s / 7.0, 1.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if (kind == QLatin1String("check")) {
            p.setPen(pen);
            const QPointF points[] = {{0.20 * s, 0.53 * s}, {0.42 * s, 0.74 * s}, {0.80 * s, 0.30 * s}};
            p.drawPolyline(points, 3);
        } else if (kind == QLatin1String("cross")) {
            p.setPen(pen);
            p.drawLine(QPointF(0.27 * s, 0.27 * s), QPointF(0.73 * s, 0.73 * s));
            p.drawLine(QPointF(0.73 * s, 0.27 * s), QPointF(0.27 * s, 0.73 * s));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            for (const qreal x : {0.25, 0.5, 0.75})
                p.drawEllipse(QPointF(x * s, 0.5 * s), 0.07 * s, 0.07 * s);
        }
    }
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}
