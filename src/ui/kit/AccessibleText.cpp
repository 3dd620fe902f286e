#include "ui/kit/AccessibleText.h"

#include <QAccessibleWidget>
#include <QDialog>
#include <QTextDocument>
#include <QWidget>

namespace accessibletext {

namespace {

bool isDecoration(uint codePoint)
{
    // Pictographs, dingbats and the joiners and selectors that shape them.
    if (codePoint == 0x200d || codePoint == 0xfe0f || codePoint == 0xfe0e || codePoint == 0x20e3)
        return true;
    // Emoji blocks, arrows, miscellaneous symbols and dingbats; not "©" or letters.
    return (codePoint >= 0x1f000 && codePoint <= 0x1faff) || (codePoint >= 0x2190 && codePoint <= 0x21ff) ||
           (codePoint >= 0x2600 && codePoint <= 0x27bf) || (codePoint >= 0x2b00 && codePoint <= 0x2bff);
}

class DialogAccessible : public QAccessibleWidget {
public:
    explicit DialogAccessible(QWidget* dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->isModal())
            state.modal = true;
        return state;
    }
};

// Asked for each class of an object's hierarchy in turn, most derived first:
// the widget kinds Qt describes more precisely (message boxes...) keep theirs.
QAccessibleInterface* dialogFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QDialog") && object && object->isWidgetType())
        return new DialogAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

bool startsWithDecoration(const QString& text)
{
    const QList<uint> codePoints = text.trimmed().left(2).toUcs4();
    return !codePoints.isEmpty() && isDecoration(codePoints.first());
}

QString plain(const QString& text, int cap)
{
    QString source = text;
    // A cap well past the name length keeps a huge server text from being laid out whole.
    if (source.size() > cap * 64)
        source.truncate(cap * 64);
    if (Qt::mightBeRichText(source)) {
        QTextDocument document;
        document.setHtml(source);
        source = document.toPlainText();
    }

    QString out;
    out.reserve(std::min<qsizetype>(source.size(), cap + 1));
    bool pendingSpace = false;
    bool leading = true;
    const QList<uint> codePoints = source.toUcs4();
    for (const uint codePoint : codePoints) {
        if (out.size() > cap)
            break;
        const QChar::Category category = QChar::category(codePoint);
        if (QChar::isSpace(codePoint) || category == QChar::Other_Control || category == QChar::Other_Format) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (leading && isDecoration(codePoint))
            continue;
        leading = false;
        if (pendingSpace)
            out += QLatin1Char(' ');
        pendingSpace = false;
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
    }
    if (out.size() > cap) {
        out.truncate(cap - 1);
        // Never split a surrogate pair.
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out = out.trimmed() + QChar(0x2026);
    }
    return out;
}

void describe(QWidget* widget, const QString& name, const QString& description)
{
    widget->setAccessibleName(plain(name));
    if (!description.isEmpty())
        widget->setAccessibleDescription(plain(description, kMaxNameLength * 4));
}

void installDialogStates()
{
    static bool installed = false;
    if (!installed)
        QAccessible::installFactory(dialogFactory);
    installed = true;
}

} // namespace accessibletext
