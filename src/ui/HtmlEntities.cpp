/*
 * Decodes character references in a single left-to-right regex scan. Text between matches is
 * copied unchanged, and a numeric reference that is not a valid character is copied as written.
 */
#include "ui/HtmlEntities.h"

#include <QRegularExpression>

QString decodeHtmlEntities(const QString& text)
{
    // Without an '&' nothing can match, so the input is returned as is.
    if (text.isEmpty() || !text.contains(QLatin1Char('&')))
        return text;

    // The semicolon is required: "&amp" without one stays as written.
    static const QRegularExpression reference(
        QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|amp|lt|gt|quot|apos|nbsp);"));

    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString body = match.captured(1);

        if (body.startsWith(QLatin1Char('#'))) {
            const bool hex = body.size() > 1 && (body.at(1) == QLatin1Char('x') || body.at(1) == QLatin1Char('X'));
            bool ok = false;
            // Seven decimal digits allow values like 9999999, which the range check below rejects.
            const uint codePoint = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
            // NUL, surrogate halves and values past Unicode are not characters.
            if (!ok || codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
                // A rejected reference, e.g. "&#0;", is kept verbatim.
                out += match.captured(0);
                continue;
            }
            const char32_t one[] = {char32_t(codePoint)};
            // fromUcs4 produces a surrogate pair above 0xFFFF: &#128512; becomes two UTF-16 units.
            out += QString::fromUcs4(one, 1);
        } else if (body == QLatin1String("amp")) {
            out += QLatin1Char('&');
        } else if (body == QLatin1String("lt")) {
            out += QLatin1Char('<');
        } else if (body == QLatin1String("gt")) {
            out += QLatin1Char('>');
        } else if (body == QLatin1String("quot")) {
            out += QLatin1Char('"');
        } else if (body == QLatin1String("apos")) {
            out += QLatin1Char('\'');
        } else {
            // nbsp is the only remaining alternative of the pattern.
            out += QChar(0x00A0);
        }
    }
    out += QStringView(text).mid(last);
    return out;
}
