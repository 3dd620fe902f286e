/*
 * Builds the client's shared modal dialog frame: a body row with a hidden icon beside a column
 * holding a plain-text title above the content layout subclasses fill, then the action bar from
 * addDialogActionBar. setHeader fills the title and icon afterwards.
 */
#include "ui/kit/BaseDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

QHBoxLayout* addDialogActionBar(QWidget* dialog, QBoxLayout* root)
{
    auto* actions = new QFrame(dialog);
    actions->setObjectName(QStringLiteral("DialogActions"));
    auto* layout = new QHBoxLayout(actions);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(8);
    root->addWidget(actions);
    return layout;
}

BaseDialog::BaseDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VeltraDialog"));
    setModal(true);
    // Closing deletes the dialog, so a pointer kept past close dangles.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(440);
    setMaximumWidth(560);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(24, 22, 24, 20);
    bodyLayout->setSpacing(14);

    m_iconLabel = new QLabel(body);
    m_iconLabel->setObjectName(QStringLiteral("DialogIcon"));
    m_iconLabel->setAlignment(Qt::AlignCenter);
    // Hidden until setHeader gives a non-empty glyph; while hidden it takes no room in the row.
    m_iconLabel->hide();
    bodyLayout->addWidget(m_iconLabel, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    m_titleLabel = new QLabel(body);
    m_titleLabel->setObjectName(QStringLiteral("DialogTitle"));
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_titleLabel);
    m_contentLayout = new QVBoxLayout;
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(10);
    column->addLayout(m_contentLayout);
    // Stretch 1 gives the text column all the width left beside the icon.
    bodyLayout->addLayout(column, 1);
    root->addWidget(body);

    m_actionsLayout = addDialogActionBar(this, root);
    m_actionsLayout->addStretch();
}

void BaseDialog::setHeader(const QString& title, const QString& iconGlyph, const QString& tone)
{
    m_titleLabel->setText(title);
    m_iconLabel->setText(iconGlyph);
    m_iconLabel->setVisible(!iconGlyph.isEmpty());
    // An empty tone still replaces the previous one.
    m_iconLabel->setProperty("tone", tone);
    // The sheet keys on the tone: it only takes effect after a re-polish.
    m_iconLabel->style()->unpolish(m_iconLabel);
    m_iconLabel->style()->polish(m_iconLabel);
}
