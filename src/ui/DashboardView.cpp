/*
 * A list-based exam dashboard: it fills a QListWidget from the NetworkManager's assigned-QCM
 * answer, lets the user pick an enabled entry and, after a confirmation dialog, emits
 * startExamRequested with that entry's id. Logout goes through its own confirmation before
 * logoutRequested is emitted. Each list item keeps its exam id under Qt::UserRole, and the start
 * button state, isListed and the start dialog all read it back from there. Dialogs are non-modal
 * and held in QPointer slots, so a second click raises the open dialog instead of stacking a new
 * one.
 */
#include "ui/DashboardView.h"

#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "ui/HtmlEntities.h"
#include "ui/PublisherInfo.h"
#include "ui/kit/ConfirmDialog.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kComp = QStringLiteral("ui");
// Grey used for completed entries, which are disabled and cannot be started.
const QColor kCompletedText(0x95, 0xa5, 0xa6);

// This view predates the theme: its whole surface keeps the light colours its
// texts were chosen for, also when the rest of the client is dark.
const char kViewStyle[] = "DashboardView { background-color: #f5f7fa; }";
const char kListStyle[] = "QListWidget { background-color: white; color: #2c3e50; border: 1px solid #dcdde1; "
                          "border-radius: 5px; padding: 0px; font-size: 14px; }"
                          "QListWidget::item { padding: 10px; border-bottom: 1px solid #ecf0f1; border-radius: 0px; }"
                          "QListWidget::item:hover { background-color: #f2f6fa; }"
                          "QListWidget::item:selected { background-color: #d6eaf8; color: #2c3e50; }";
const char kStartStyle[] = "QPushButton { background-color: #2ecc71; color: white; border: none; border-radius: 5px; "
                           "padding: 12px 30px; font-size: 16px; font-weight: bold; }"
                           "QPushButton:hover { background-color: #27ae60; }"
                           "QPushButton:disabled { background-color: #bdc3c7; color: #ecf0f1; }";
const char kLogoutStyle[] = "QPushButton { background-color: #e74c3c; color: white; border: none; border-radius: 5px; "
                            "padding: 8px 15px; } QPushButton:hover { background-color: #c0392b; }";

// Plain-text label with its own stylesheet, so exam titles and names never get rendered as markup.
QLabel* styledLabel(const QString& text, const char* style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

} // namespace

// A null networkManager leaves the list empty and the welcome text generic; nothing is ever
// connected to fill them.
DashboardView::DashboardView(NetworkManager* networkManager, QWidget* parent)
    : QWidget(parent), m_networkManager(networkManager)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString::fromLatin1(kViewStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->addWidget(styledLabel(tr("Veltra Exam"), "font-size: 28px; font-weight: bold; color: #2c3e50;", this));
    header->addStretch();
    m_logoutButton = new QPushButton(tr("Déconnexion"), this);
    m_logoutButton->setStyleSheet(QString::fromLatin1(kLogoutStyle));
    header->addWidget(m_logoutButton);
    layout->addLayout(header);

    m_welcomeLabel =
        styledLabel(tr("Bienvenue, utilisateur"), "font-size: 20px; color: #34495e; margin-bottom: 10px;", this);
    layout->addWidget(m_welcomeLabel);

    m_introLabel = styledLabel(tr("Voici les QCM qui vous ont été assignés. Sélectionnez un QCM et cliquez sur "
                                  "\"Commencer\" pour démarrer l'examen."),
                               "font-size: 16px; color: #7f8c8d; margin-bottom: 20px;", this);
    m_introLabel->setWordWrap(true);
    layout->addWidget(m_introLabel);

    layout->addWidget(
        styledLabel(tr("QCM assignés"), "font-size: 18px; font-weight: bold; color: #2c3e50; margin-top: 20px;", this));

    m_examList = new QListWidget(this);
    m_examList->setStyleSheet(QString::fromLatin1(kListStyle));
    m_examList->setMinimumHeight(200);
    m_examList->setAccessibleName(tr("QCM assignés"));
    layout->addWidget(m_examList);

    m_startButton = new QPushButton(tr("Commencer l'examen"), this);
    m_startButton->setStyleSheet(QString::fromLatin1(kStartStyle));
    // The button starts disabled and follows the current item through updateStartButton.
    m_startButton->setEnabled(false);
    layout->addWidget(m_startButton, 0, Qt::AlignHCenter);

    layout->addStretch();
    auto* footer =
        styledLabel(tr("© %1. Tous droits réservés.").arg(publisher::name()), "font-size: 12px; color: #95a5a6;", this);
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer);

    connect(m_logoutButton, &QPushButton::clicked, this, &DashboardView::onLogoutClicked);
    connect(m_startButton, &QPushButton::clicked, this, &DashboardView::onStartExamClicked);
    // Both signals are watched, since keyboard navigation can move the current item without
    // changing the selection.
    connect(m_examList, &QListWidget::itemSelectionChanged, this, &DashboardView::updateStartButton);
    connect(m_examList, &QListWidget::currentItemChanged, this, &DashboardView::updateStartButton);
    if (m_networkManager) {
        connect(m_networkManager, &NetworkManager::assignedQcmsReady, this, &DashboardView::updateAssignedQcms);
        // Sets the welcome text again from the name already stored; it stays generic until a name
        // is known.
        connect(m_networkManager, &NetworkManager::userDataReady, this, [this](int) {
            if (!m_displayName.isEmpty())
                m_welcomeLabel->setText(tr("Bienvenue, %1").arg(m_displayName));
        });
        // The name comes with the user's information, as on the card dashboard.
        connect(m_networkManager, &NetworkManager::userInfoReady, this, [this](const QJsonObject& user) {
            // An empty or missing name is ignored by setDisplayName, so a userInfo answer without
            // a name keeps the earlier greeting.
            setDisplayName(decodeHtmlEntities(user.value(QStringLiteral("name")).toString().trimmed()));
        });
    }
}

void DashboardView::setDisplayName(const QString& name)
{
    if (name.isEmpty())
        return;
    m_displayName = name;
    m_welcomeLabel->setText(tr("Bienvenue, %1").arg(name));
}

// Prefers a non-empty qcm_id. After that comes id as text, or as a whole number without decimals:
// 17.0 gives "17", while 17.5 gives an empty id that isListed never matches.
QString DashboardView::examIdOf(const QJsonObject& qcm)
{
    const QString qcmId = qcm.value(QStringLiteral("qcm_id")).toString();
    if (!qcmId.isEmpty())
        return qcmId;
    const QJsonValue id = qcm.value(QStringLiteral("id"));
    if (id.isString())
        return id.toString();
    if (id.isDouble() && id.toDouble() == std::floor(id.toDouble()))
        return QString::number(qint64(id.toDouble()));
    return {};
}

// The list is rebuilt in full, which drops the current item. An empty answer shows one disabled
// placeholder and disables the button.
void DashboardView::updateAssignedQcms(const QJsonArray& qcms)
{
    m_assignedQcms = qcms;
    m_examList->clear();
    if (qcms.isEmpty()) {
        auto* empty = new QListWidgetItem(tr("Aucun QCM assigné pour le moment"), m_examList);
        empty->setFlags(empty->flags() & ~Qt::ItemIsEnabled);
        m_startButton->setEnabled(false);
        return;
    }
    for (const QJsonValue& value : qcms) {
        const QJsonObject qcm = value.toObject();
        const QString status = qcm.value(QStringLiteral("status")).toString();
        QString text = qcm.value(QStringLiteral("title")).toString();
        if (!status.isEmpty())
            text += QStringLiteral(" (%1 %2)").arg(tr("Statut:"), status);
        auto* item = new QListWidgetItem(text, m_examList);
        item->setData(Qt::UserRole, examIdOf(qcm));
        // Both the English and the French completed status disable the entry. The status is still
        // shown in its text.
        if (status == QLatin1String("completed") || status == QStringLiteral("terminé")) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setForeground(kCompletedText);
        }
    }
    updateStartButton();
}

// Enabled only when a current item exists and that item is itself enabled.
void DashboardView::updateStartButton()
{
    const QListWidgetItem* current = m_examList->currentItem();
    m_startButton->setEnabled(current && (current->flags() & Qt::ItemIsEnabled));
}

// Matches enabled entries only, so an exam that turned completed or was removed since the dialog
// opened counts as gone.
bool DashboardView::isListed(const QString& qcmId) const
{
    for (int i = 0; i < m_examList->count(); ++i) {
        const QListWidgetItem* item = m_examList->item(i);
        if ((item->flags() & Qt::ItemIsEnabled) && item->data(Qt::UserRole).toString() == qcmId)
            return true;
    }
    return false;
}

// Dialogs are shown non-modal. The QPointer slot becomes null when the dialog is destroyed, which
// the isVisible checks rely on.
void DashboardView::showDialog(QPointer<ConfirmDialog>& slot, ConfirmDialog* dialog)
{
    slot = dialog;
    dialog->setModal(false);
    dialog->show();
}

void DashboardView::onStartExamClicked()
{
    const QListWidgetItem* current = m_examList->currentItem();
    if (!current || !(current->flags() & Qt::ItemIsEnabled)) {
        // The warning shown when no usable entry is selected is not duplicated; a second click
        // brings the open one forward.
        if (m_selectionDialog && m_selectionDialog->isVisible()) {
            m_selectionDialog->raise();
            return;
        }
        auto* dialog =
            new ConfirmDialog(tr("Sélection requise"), tr("Veuillez sélectionner un QCM pour commencer l'examen."),
                              ConfirmDialog::Warning, this);
        dialog->setConfirmText(tr("OK"));
        dialog->setCancelText(tr("Fermer"));
        showDialog(m_selectionDialog, dialog);
        return;
    }
    if (m_startDialog && m_startDialog->isVisible()) {
        m_startDialog->raise();
        return;
    }
    // Taken now: a refresh of the list while the dialog is open replaces its entries.
    const QString qcmId = current->data(Qt::UserRole).toString();
    auto* dialog =
        new ConfirmDialog(tr("Commencer l'examen"),
                          tr("Êtes-vous prêt à commencer l'examen ? Assurez-vous d'avoir suffisamment de temps."),
                          ConfirmDialog::Default, this);
    dialog->setConfirmText(tr("Commencer"));
    dialog->setCancelText(tr("Annuler"));
    dialog->onResult = [this, qcmId](bool confirmed) {
        if (!confirmed)
            return;
        // The id is checked again when the dialog is confirmed, against the list as it is now. A
        // missing entry gets a warning in the selection slot instead of a start.
        if (qcmId.isEmpty() || !isListed(qcmId)) {
            JsonLogger::warn(kComp, QStringLiteral("legacyStartExamGone"), {{QStringLiteral("qcmId"), qcmId}});
            auto* gone = new ConfirmDialog(tr("QCM indisponible"),
                                           tr("Ce QCM n'est plus disponible. Veuillez en sélectionner un autre."),
                                           ConfirmDialog::Warning, this);
            gone->setConfirmText(tr("OK"));
            gone->setSingleButton(true);
            showDialog(m_selectionDialog, gone);
            return;
        }
        emit startExamRequested(qcmId);
    };
    showDialog(m_startDialog, dialog);
}

void DashboardView::onLogoutClicked()
{
    if (m_logoutDialog && m_logoutDialog->isVisible()) {
        m_logoutDialog->raise();
        return;
    }
    auto* dialog = new ConfirmDialog(tr("Déconnexion"), tr("Êtes-vous sûr de vouloir vous déconnecter ?"),
                                     ConfirmDialog::Danger, this);
    dialog->setConfirmText(tr("Déconnexion"));
    dialog->setCancelText(tr("Annuler"));
    // Only a confirmed dialog emits logoutRequested; cancelling does nothing.
    dialog->onResult = [this](bool confirmed) {
        if (confirmed)
            emit logoutRequested();
    };
    showDialog(m_logoutDialog, dialog);
}
