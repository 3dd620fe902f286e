// The admin view of AppWindow: shown instead of the dashboard when the window
// was asked for it and the signed-in account is a supervisor's.
#include "ui/AppWindow.h"

#include "core/JsonLogger.h"
#include "ui/AdminView.h"
#include "ui/kit/ConfirmDialog.h"

#include <QStackedWidget>

namespace {

const QString kComp = QStringLiteral("ui");

} // namespace

AdminView* AppWindow::adminView() const
{
    return m_adminView;
}

// Does nothing unless the options asked for the admin view and the screens exist. A supervisor
// gets the one AdminView, built on the first such answer and kept in the stack, so later calls
// only switch to it.
void AppWindow::onUserRoleKnown(const QJsonObject& userInfo)
{
    if (!m_options.showAdminView || !m_stack)
        return;
    const QString role = userInfo.value(QStringLiteral("role")).toString();
    if (role == QLatin1String("supervisor")) {
        if (!m_adminView) {
            m_adminView = new AdminView(m_networkManager, m_stack);
            connect(m_adminView, &AdminView::logoutRequested, this, &AppWindow::onLogout);
            m_stack->addWidget(m_adminView);
        }
        m_stack->setCurrentWidget(m_adminView);
        JsonLogger::info(kComp, QStringLiteral("adminViewShown"));
        return;
    }
    // The refusal dialog appears at most once per window; later answers with another role leave
    // the dashboard without a word.
    if (m_adminViewRefused)
        return;
    m_adminViewRefused = true;
    JsonLogger::info(kComp, QStringLiteral("adminViewRefused"), {{QStringLiteral("role"), role}});
    // An empty userInfo means the role could not be read at all, which gets its own wording.
    const QString message =
        userInfo.isEmpty()
            ? tr("Le rôle de ce compte n'a pas pu être vérifié : la vue de supervision n'est pas disponible. "
                 "Le tableau de bord s'affiche à la place.")
            : tr("Ce compte n'est pas un compte de superviseur : la vue de supervision n'est pas disponible. "
                 "Le tableau de bord s'affiche à la place.");
    auto* dialog = new ConfirmDialog(tr("Vue de supervision indisponible"), message, ConfirmDialog::Warning, this);
    dialog->setConfirmText(tr("Ok"));
    dialog->setSingleButton(true);
    dialog->open();
}
