#pragma once

#include <QJsonArray>
#include <QPointer>
#include <QString>
#include <QWidget>

class ConfirmDialog;
class NetworkManager;
class QLabel;
class QListWidget;
class QPushButton;

// The earlier, list-style form of the exam list: the assigned exams with a
// start button and a logout button. It keeps its own fixed colours in both
// themes.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardView(NetworkManager* networkManager, QWidget* parent = nullptr);

    // The name the welcome line greets; the signed-in user's name by default.
    void setDisplayName(const QString& name);
    QString displayName() const { return m_displayName; }
    QJsonArray assignedQcms() const { return m_assignedQcms; }

    // "qcm_id", or the normalised card's "id" (text or integral number).
    static QString examIdOf(const QJsonObject& qcm);

    QLabel* welcomeLabel() const { return m_welcomeLabel; }
    QLabel* introLabel() const { return m_introLabel; }
    QListWidget* examList() const { return m_examList; }
    QPushButton* startButton() const { return m_startButton; }
    QPushButton* logoutButton() const { return m_logoutButton; }

signals:
    void startExamRequested(const QString& qcmId);
    void logoutRequested();

public slots:
    void onStartExamClicked();
    void onLogoutClicked();
    void updateAssignedQcms(const QJsonArray& qcms);

private:
    void updateStartButton();
    bool isListed(const QString& qcmId) const;
    // Shows a dialog of this view without blocking; while one of a kind is
    // open, asking again brings it forward instead of opening another.
    void showDialog(QPointer<ConfirmDialog>& slot, ConfirmDialog* dialog);

    QPointer<NetworkManager> m_networkManager;
    QString m_displayName;
    QJsonArray m_assignedQcms;
    QLabel* m_welcomeLabel = nullptr;
    QLabel* m_introLabel = nullptr;
    QListWidget* m_examList = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_logoutButton = nullptr;
    QPointer<ConfirmDialog> m_selectionDialog;
    QPointer<ConfirmDialog> m_startDialog;
    QPointer<ConfirmDialog> m_logoutDialog;
};
