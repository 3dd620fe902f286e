// The entity decoder used on exam titles, questions and answers sent by the
// server: any text decodes in one pass, never grows, creates no NUL or broken
// surrogate, and undoes an HTML escape exactly.
#include "support/FuzzSupport.h"
#include "ui/HtmlEntities.h"

using fuzzsupport::check;

namespace {

bool wellFormedUtf16(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzsupport::bytes(data, size));
    const QString decoded = decodeHtmlEntities(text);
    check(decoded.size() <= text.size(), "decoding made the text longer");
    if (!text.contains(QLatin1Char('&')))
        check(decoded == text, "text without a reference changed");
    if (!text.contains(QChar(0)))
        check(!decoded.contains(QChar(0)), "a NUL character decoded");
    if (wellFormedUtf16(text))
        check(wellFormedUtf16(decoded), "a broken surrogate decoded");
    check(decodeHtmlEntities(text.toHtmlEscaped()) == text, "an escaped text does not decode to itself");
    return 0;
}
