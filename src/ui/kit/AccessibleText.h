#pragma once

#include <QString>

class QWidget;

// What assistive technology reads: plain text, one line, capped, never opening
// with a decorative pictogram a screen reader would spell out.
namespace accessibletext {

constexpr int kMaxNameLength = 160;

// Markup rendered to its characters, control and format characters dropped,
// white space collapsed, leading emoji and symbols removed, then capped with
// an ellipsis.
QString plain(const QString& text, int cap = kMaxNameLength);

// Whether a text opens with a pictogram that plain() would remove.
bool startsWithDecoration(const QString& text);

// Sets the accessible name (and the description when not empty) as plain text.
void describe(QWidget* widget, const QString& name, const QString& description = QString());

// Dialogs tell assistive technology when they are modal (Qt's own interface
// for QDialog leaves that state out). Install once, before the first dialog.
void installDialogStates();

} // namespace accessibletext
