#pragma once

#include "ui/kit/BaseDialog.h"

#include <functional>

class QLabel;
class QPushButton;

// Confirmation and alert dialog. The answer reaches the caller through onResult
// whether the dialog was opened with open(), exec() or show(); closing it any
// other way (Escape, the window's close button) calls nothing.
class ConfirmDialog : public BaseDialog {
    Q_OBJECT
public:
    enum Variant { Default = 0, Danger = 1, Warning = 2, Info = 3 };
    Q_ENUM(Variant)

    ConfirmDialog(const QString& title, const QString& message, Variant variant = Default, QWidget* parent = nullptr);

    void setConfirmText(const QString& text);
    void setCancelText(const QString& text);
    void setSingleButton(bool single);

    QPushButton* confirmButton() const { return m_confirmButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* messageLabel() const { return m_messageLabel; }

    std::function<void(bool)> onResult;

public slots:
    void onAccept();
    void onReject();

private:
    QPushButton* m_confirmButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_messageLabel = nullptr;
    bool m_singleButton = false;
};
