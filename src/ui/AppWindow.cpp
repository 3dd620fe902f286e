#include "ui/AppWindow.h"

#include "core/ConfigManager.h"
#include "core/JsonLogger.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kComp = QStringLiteral("ui");
}

AppWindow::AppWindow(QWidget* parent)
    : QMainWindow(parent)
{
    m_configManager = new ConfigManager(this, QStringLiteral("config.ini"));

    setWindowTitle(tr("Veltra - Examens"));
    setMinimumSize(920, 620);

    m_configManager->setAutoReloadInterval(30000);

    buildMenus();

    auto* placeholder = new QWidget(this);
    auto* layout = new QVBoxLayout(placeholder);
    auto* title = new QLabel(tr("Veltra Exam"), placeholder);
    title->setProperty("role", QStringLiteral("h1"));
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch();
    setCentralWidget(placeholder);
    show();
}

void AppWindow::buildMenus()
{
    m_reloadAction = new QAction(tr("Recharger la configuration"), this);
    m_reloadAction->setShortcut(QKeySequence(Qt::Key_F5));
    // Added to the window itself so that F5 works whatever has the focus.
    addAction(m_reloadAction);
    connect(m_reloadAction, &QAction::triggered, this, &AppWindow::onReloadConfigRequested);

    QMenu* help = menuBar()->addMenu(tr("Aide"));
    help->addAction(tr("À propos de Veltra Exam"));
    help->addSeparator();
    help->addAction(m_reloadAction);
}

void AppWindow::onReloadConfigRequested()
{
    JsonLogger::info(kComp, QStringLiteral("manualConfigReloadRequested"));
    m_configManager->reload();
}

void AppWindow::closeEvent(QCloseEvent* event)
{
    JsonLogger::info(kComp, QStringLiteral("appClosing"));
    QMainWindow::closeEvent(event);
}
