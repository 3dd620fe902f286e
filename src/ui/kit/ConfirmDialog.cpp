#include "ui/kit/ConfirmDialog.h"

#include "ui/kit/AccessibleText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct VariantLook {
    const char* name;
    const char* glyph;
    const char* tone;
};

VariantLook lookOf(ConfirmDialog::Variant variant)
{
    switch (variant) {
    case ConfirmDialog::Danger:
        return {"danger", "!", "danger"};
    case ConfirmDialog::Warning:
        return {"warning", "!", "warning"};
    case ConfirmDialog::Info:
        return {"info", "i", ""};
    case ConfirmDialog::Default:
        break;
    }
    return {"default", "?", ""};
}

} // namespace

ConfirmDialog::ConfirmDialog(const QString& title, const QString& message, Variant variant, QWidget* parent)
    : BaseDialog(parent)
{
    setWindowTitle(title);
    const VariantLook look = lookOf(variant);
    setProperty("variant", QString::fromLatin1(look.name));
    setHeader(title, QString::fromLatin1(look.glyph), QString::fromLatin1(look.tone));

    m_messageLabel = new QLabel(message, this);
    m_messageLabel->setObjectName(QStringLiteral("DialogMessage"));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setMinimumWidth(320);
    contentLayout()->addWidget(m_messageLabel);
    // Announced as the dialog opens: its title, then what it says.
    accessibletext::describe(this, title, message);

    m_cancelButton = new QPushButton(tr("Annuler"), this);
    m_cancelButton->setAutoDefault(false);
    m_confirmButton = new QPushButton(tr("Confirmer"), this);
    m_confirmButton->setProperty("qstyle", variant == Danger ? QStringLiteral("danger") : QStringLiteral("primary"));
    m_confirmButton->setDefault(true);
    m_confirmButton->setAutoDefault(true);

    connect(m_confirmButton, &QPushButton::clicked, this, &ConfirmDialog::onAccept);
    connect(m_cancelButton, &QPushButton::clicked, this, &ConfirmDialog::onReject);
    actionsLayout()->addWidget(m_cancelButton);
    actionsLayout()->addWidget(m_confirmButton);
}

void ConfirmDialog::setConfirmText(const QString& text)
{
    m_confirmButton->setText(text);
}

void ConfirmDialog::setCancelText(const QString& text)
{
    m_cancelButton->setText(text);
    m_cancelButton->setVisible(!text.isEmpty() && !m_singleButton);
}

void ConfirmDialog::setSingleButton(bool single)
{
    m_singleButton = single;
    m_cancelButton->setVisible(!single && !m_cancelButton->text().isEmpty());
}

void ConfirmDialog::onAccept()
{
    accept();
    if (onResult)
        onResult(true);
}

void ConfirmDialog::onReject()
{
    reject();
    if (onResult)
        onResult(false);
}
