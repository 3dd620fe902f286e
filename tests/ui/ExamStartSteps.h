#pragma once

#include "ModalDriver.h"
#include "support/TestServer.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/LoginDialog.h"
#include "ui/kit/ConfirmDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// The demo candidate signs in through the login dialog.
inline void signInAsDemo(QWidget* dialog)
{
    auto* login = static_cast<LoginDialog*>(dialog);
    login->emailField()->setText(TestServer::demoEmail());
    login->passwordField()->setText(TestServer::demoPassword());
    login->loginButton()->click();
}

// Both consent boxes ticked, then "J'accepte".
inline void giveConsent(QWidget* dialog)
{
    auto* disclaimer = static_cast<ExamDisclaimerDialog*>(dialog);
    disclaimer->dataProcessingBox()->setChecked(true);
    disclaimer->rulesBox()->setChecked(true);
    disclaimer->acceptButton()->click();
}

// The two dialogs between a card's start button and the exam: consent, then
// the start confirmation (clicked once its own event loop runs).
inline void expectExamStart(ModalDriver& driver)
{
    driver.expect("ExamDisclaimerDialog", giveConsent);
    driver.expect("ConfirmDialog", [](QWidget* widget) {
        QTimer::singleShot(0, static_cast<ConfirmDialog*>(widget)->confirmButton(), &QPushButton::click);
    });
}
