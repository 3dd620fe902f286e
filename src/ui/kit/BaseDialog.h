#pragma once

#include <QDialog>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// Appends the dialogs' shared action bar (a "DialogActions" frame) to the
// dialog's root layout and returns the bar's layout for the buttons.
QHBoxLayout* addDialogActionBar(QWidget* dialog, QBoxLayout* root);

// The one modal dialog look of the client: an optional round icon, a title, a
// body that subclasses fill, and an action bar with the buttons on the right.
class BaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit BaseDialog(QWidget* parent = nullptr);

    void setHeader(const QString& title, const QString& iconGlyph, const QString& tone);

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* iconLabel() const { return m_iconLabel; }

protected:
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    // Starts with a stretch: buttons added here sit at the right.
    QHBoxLayout* actionsLayout() const { return m_actionsLayout; }

private:
    QLabel* m_titleLabel = nullptr;
    QLabel* m_iconLabel = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
};
