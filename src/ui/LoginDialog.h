#pragma once

#include <QDialog>
#include <QIcon>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

// Collects the e-mail address and the password and checks them locally; the
// main window sends them and opens a new dialog with the server's message after
// a failed attempt.
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    QString email() const;
    QString password() const;
    void setEmail(const QString& email);
    void setError(const QString& message);

    QLineEdit* emailField() const { return m_emailEdit; }
    QLineEdit* passwordField() const { return m_passwordEdit; }
    QPushButton* loginButton() const { return m_loginButton; }
    QLabel* logoLabel() const { return m_logoLabel; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QAction* revealAction() const { return m_revealAction; }

    static QIcon eyeIcon(bool crossed);

public slots:
    void onLoginClicked();

private:
    void buildUi();
    void loadLogo();
    void toggleReveal();
    void setRevealText(const QString& text);
    void showError(const QString& message);

    QLineEdit* m_emailEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QPushButton* m_loginButton = nullptr;
    QLabel* m_logoLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QAction* m_revealAction = nullptr;
};
