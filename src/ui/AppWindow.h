#pragma once

#include <QMainWindow>

class ConfigManager;
class QAction;

// The client's only main window: it owns the configuration and drives the
// candidate's journey from start-up to the end of the program.
class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);

    ConfigManager* configManager() const { return m_configManager; }
    QAction* reloadAction() const { return m_reloadAction; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void onReloadConfigRequested();

    ConfigManager* m_configManager = nullptr;
    QAction* m_reloadAction = nullptr;
};
