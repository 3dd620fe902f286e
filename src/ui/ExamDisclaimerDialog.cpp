/*
 * Builds the consent dialog shown before a proctored exam: a scrolling HTML notice, two consent
 * boxes and a Cancel / Commencer bar. The Commencer button stays disabled until both boxes are
 * ticked, and onTogglesChanged re-checks this on every toggle. Pressing Commencer sets m_accepted
 * and closes the dialog as accepted; Cancel rejects it and leaves m_accepted false. noticeHtml
 * assembles the notice from translated strings and the publisher details, escaping each piece
 * before it becomes HTML, and the constructor stamps the notice with the time the dialog was
 * built.
 */
#include "ui/ExamDisclaimerDialog.h"

#include "ui/PublisherInfo.h"
#include "ui/kit/BaseDialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

ExamDisclaimerDialog::ExamDisclaimerDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VeltraDialog"));
    setWindowTitle(tr("Conditions d'examen et consentement"));
    resize(620, 520);

    // The outer layout has no margins or spacing, so the body and the action bar from
    // addDialogActionBar sit edge to edge; the padding lives on the inner body layout instead.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);

    auto* title = new QLabel(tr("Charte d'intégrité et protection des données"), body);
    title->setObjectName(QStringLiteral("DialogTitle"));
    layout->addWidget(title);
    auto* intro = new QLabel(tr("Avant de commencer, lisez attentivement ce qui suit."), body);
    intro->setObjectName(QStringLiteral("DialogMessage"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_browser = new QTextBrowser(body);
    // Links in the notice, such as the privacy policy address, open in the system browser rather
    // than inside the text view.
    m_browser->setOpenExternalLinks(true);
    // Reached by Tab and read by arrows: named after the charter it holds.
    m_browser->setAccessibleName(title->text());
    // The time stamp is taken once, when the dialog is built, as local time in ISO 8601 form. It
    // is not refreshed while the dialog stays open.
    m_browser->setHtml(noticeHtml(QDateTime::currentDateTime().toString(Qt::ISODate)));
    // Stretch factor 1 gives the notice all the spare height, so the two boxes and the buttons
    // keep their natural size when the dialog grows.
    layout->addWidget(m_browser, 1);
    layout->addSpacing(4);

    m_dataBox = new QCheckBox(tr("J'accepte le traitement de mes données aux fins indiquées"), body);
    m_rulesBox = new QCheckBox(tr("Je confirme avoir lu et compris les règles"), body);
    layout->addWidget(m_dataBox);
    layout->addWidget(m_rulesBox);
    root->addWidget(body, 1);

    QHBoxLayout* actionsLayout = addDialogActionBar(this, root);
    // The leading stretch pushes Annuler and Commencer to the right end of the action bar.
    actionsLayout->addStretch();
    auto* cancel = new QPushButton(tr("Annuler"), this);
    // Not auto-default, so giving Cancel focus does not make it the button that Enter presses;
    // Commencer keeps the default role.
    cancel->setAutoDefault(false);
    actionsLayout->addWidget(cancel);
    m_acceptButton = new QPushButton(tr("Commencer"), this);
    // Starts disabled because both boxes start unticked; only onTogglesChanged enables it.
    m_acceptButton->setEnabled(false);
    m_acceptButton->setProperty("qstyle", QStringLiteral("primary"));
    m_acceptButton->setDefault(true);
    actionsLayout->addWidget(m_acceptButton);

    // Both boxes go to the same slot, and that slot reads both states, so the order of the ticks
    // does not matter.
    connect(m_dataBox, &QCheckBox::toggled, this, &ExamDisclaimerDialog::onTogglesChanged);
    connect(m_rulesBox, &QCheckBox::toggled, this, &ExamDisclaimerDialog::onTogglesChanged);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_acceptButton, &QPushButton::clicked, this, &ExamDisclaimerDialog::onAcceptClicked);
}

void ExamDisclaimerDialog::onTogglesChanged()
{
    // Both boxes are required. Ticking only one, or unticking either after both were ticked,
    // disables the button again.
    m_acceptButton->setEnabled(m_dataBox->isChecked() && m_rulesBox->isChecked());
}

void ExamDisclaimerDialog::onAcceptClicked()
{
    // Set before accept(), so a caller reading isAccepted() after exec() sees true. A rejected or
    // closed dialog keeps the false it started with.
    m_accepted = true;
    accept();
}

QString ExamDisclaimerDialog::noticeHtml(const QString& timestamp)
{
    // Wraps items in a bullet list and inserts them as they are, so every caller escapes its text
    // first. The negative left margin pulls the bullets back toward the edge of the view.
    const auto list = [](const QStringList& items) -> QString {
        QString html = QStringLiteral("<ul style=\"margin-left:-14px\">");
        for (const QString& item : items)
            html += QStringLiteral("<li style=\"margin-bottom:6px\">") + item + QStringLiteral("</li>");
        return html + QStringLiteral("</ul>");
    };
    // Escaped once here and reused, both in the controller line and in the rights item, without
    // being escaped again.
    const QString email = publisher::contactEmail().toHtmlEscaped();
    const QString controller =
        tr("%1 (%2), %3").arg(publisher::name().toHtmlEscaped(), publisher::tradeName().toHtmlEscaped(), email);
    const QString authority = publisher::authorityUrl().toHtmlEscaped();
    // The path is appended to the website address before escaping. The result is used at the end
    // both as the link target and as the visible link text.
    const QString privacy = QString(publisher::websiteUrl() + QStringLiteral("/legal/privacy")).toHtmlEscaped();

    QString html = list({
        tr("La webcam reste active pendant toute la durée de l'examen.").toHtmlEscaped(),
        tr("Des captures d'écran et des images de la webcam sont prises périodiquement, à chaque réponse que vous "
           "donnez, et lors d'événements suspects (perte de focus, logiciel interdit, etc.).")
            .toHtmlEscaped(),
        tr("Les données collectées (images, événements techniques, journaux) servent uniquement à garantir "
           "l'intégrité, la sécurité et l'équité de l'examen.")
            .toHtmlEscaped(),
        tr("Sont interdits : les applications non autorisées, la consultation de ressources externes, la "
           "communication avec des tiers, toute tentative de désactiver les contrôles.")
            .toHtmlEscaped(),
        tr("Toute tentative de contournement peut entraîner l'invalidation de l'examen.").toHtmlEscaped(),
    });
    html += QStringLiteral("<p><b>") + tr("Vos données").toHtmlEscaped() + QStringLiteral("</b></p>");
    // Each translated sentence is escaped on its own and then joined with values that were already
    // escaped above, so no piece is escaped twice.
    html += list({
        tr("Responsable du traitement : ").toHtmlEscaped() + controller,
        tr("Base légale : votre consentement, recueilli ici avant chaque session surveillée. Vous pouvez le "
           "refuser : l'examen surveillé ne pourra alors pas avoir lieu.")
            .toHtmlEscaped(),
        tr("Destinataire : l'organisateur de l'examen (recruteur, formateur ou école) qui vous l'a proposé.")
            .toHtmlEscaped(),
        tr("Conservation des images et captures : 90 jours après la fin de la session, sauf contestation en cours.")
            .toHtmlEscaped(),
        tr("Vous disposez des droits d'accès, de rectification, d'effacement, de limitation et d'opposition, à "
           "exercer à ")
                .toHtmlEscaped() +
            email + tr(". Vous pouvez aussi saisir la CNIL").toHtmlEscaped() + QStringLiteral(" (") + authority +
            QStringLiteral(")."),
    });
    html += QStringLiteral("<p>") + tr("Le détail figure dans la politique de confidentialité : ").toHtmlEscaped() +
            QStringLiteral("<a href=\"%1\">%1</a></p>").arg(privacy);
    html += QStringLiteral("<p>") +
            tr("En poursuivant, vous consentez à ce traitement et confirmez avoir pris connaissance des règles.")
                .toHtmlEscaped() +
            QStringLiteral("</p>");
    // The argument is filled in first and the whole line is escaped afterwards, so the time stamp
    // is escaped along with the label.
    html += QStringLiteral("<p><small>") + tr("Horodatage : %1").arg(timestamp).toHtmlEscaped() +
            QStringLiteral("</small></p>");
    return html;
}
