// What a screen reader and a keyboard-only candidate get from each screen:
// names, roles and states through Qt's accessibility interfaces, and where
// Tab and Shift+Tab lead.
#include "WidgetTestSupport.h"
#include "net/NetworkManager.h"
#include "presence/HumanValidationPage.h"
#include "ui/AboutDialog.h"
#include "ui/AdminView.h"
#include "ui/DashboardView.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/ExamResultsView.h"
#include "ui/ExamView.h"
#include "ui/HistoryView.h"
#include "ui/LoginDialog.h"
#include "ui/QcmCardWidget.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/UiStyleManager.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QMessageBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

QString nameOf(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Every control the keyboard can reach on a screen, as its class and object name.
QStringList unnamedFocusable(QWidget* root)
{
    QStringList unnamed;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // The root is added in front because findChildren returns only descendants, so a screen that
    // can itself take Tab focus is checked too.
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        // A widget is checked only if it is visible relative to root, enabled, and has the
        // TabFocus bit. StrongFocus and WheelFocus include that bit. Hidden stack pages and
        // controls reached only by clicking are skipped.
        if (!widget->isVisibleTo(root) || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // The viewports and scroll bars of item views are parts of the view, named by it.
        if (widget->inherits("QScrollBar") || widget->objectName() == QLatin1String("qt_scrollarea_viewport"))
            continue;
        // The name is trimmed before the test, so a name made only of spaces counts as missing.
        const QString name = nameOf(widget);
        // Each widget without a name is recorded as its class and object name, e.g. QPushButton
        // "okButton", so the failure message points at the widget. An empty result means every
        // checked control has a name.
        if (name.trimmed().isEmpty())
            unnamed << QStringLiteral("%1 \"%2\"")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
    }
    return unnamed;
}

// Builds the JSON object a QcmCardWidget is given. Only the id and title vary; the description and
// the duration of 20 are the same on every card.
QJsonObject card(const QString& id, const QString& title)
{
    return QJsonObject{{"qcm_id", id}, {"title", title}, {"description", "Un QCM"}, {"duration", 20}};
}

// The widgets Tab visits from `start`, in order, until it comes back or after `limit` steps.
QList<QWidget*> tabWalk(QWidget* start, bool backwards, int limit)
{
    QList<QWidget*> visited;
    // Focus is set with TabFocusReason, as when a user tabs into the widget.
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < limit; ++i) {
        // Whatever widget holds focus receives the next key. If none does, the walk ends early and
        // the list is shorter than limit.
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            break;
        // The loop does not stop when focus returns to start. It always runs limit steps, so a
        // cycle shows up repeated in the list. Shift+Tab is sent as Key_Backtab with
        // ShiftModifier.
        QTest::keyClick(focused, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        // The starting widget is never recorded, only where each key press leads. With limit 1 the
        // list holds just the first destination, and it can hold nullptr if focus is lost.
        visited << QApplication::focusWidget();
    }
    return visited;
}

} // namespace

using ScreenFactory = std::function<QWidget*()>;

// A single and a multiple choice, one option without text.
static ExamView* twoQuestionExam()
{
    auto* view = new ExamView;
    // The exam page is made the current page of the main stack before questions are added. The
    // checks that follow skip widgets that are not visible.
    view->mainStack()->setCurrentWidget(view->examPage());
    // The first question has no "type" key; optionsCarryTheirTextAndState shows such a question
    // rendered as radio buttons. The second carries bold markup and an empty answer, which the
    // naming checks must still handle.
    view->displayQuestions(
        QJsonArray{QJsonObject{{"question_text", "Quel protocole ?"},
                               {"answers", QJsonArray{QJsonObject{{"text", "TCP"}}, QJsonObject{{"text", "UDP"}}}}},
                   QJsonObject{{"question_text", "<b>Lesquels</b> ?"},
                               {"type", "multiple"},
                               {"answers", QJsonArray{QJsonObject{{"text", "A"}}, QJsonObject{{"text", ""}}}}}});
    return view;
}
// Registers the std::function type with Qt's meta-type system so QTest::addColumn and QFETCH can
// store and read it. The viewsWriteNoColour rows use the same type spelled out.
Q_DECLARE_METATYPE(ScreenFactory)

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    // The whole test run fails at the start if the shared themed setup reports failure.
    void initTestCase() { QVERIFY(widgettest::initThemedTest()); }
    // Runs after every test function and every data row, through the shared helper for top-level
    // dialogs.
    void cleanup() { widgettest::deleteTopLevelDialogs(); }

    // These rows show how accessibletext::plain behaves. It drops leading pictograms and the
    // spaces after them, and keeps pictograms inside the text. It strips tags and decodes
    // entities. It turns line breaks and tabs into spaces and removes control and invisible format
    // characters.
    void plainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("plain") << "Adresse e-mail"
                               << "Adresse e-mail";
        QTest::addRow("emoji and spaces first") << "📚  Examens"
                                                << "Examens";
        QTest::addRow("emoji with selector") << "⚠️ Problèmes de sécurité détectés:"
                                             << "Problèmes de sécurité détectés:";
        QTest::addRow("pictograms inside stay") << "Réseaux ✅ 2"
                                                << "Réseaux ✅ 2";
        QTest::addRow("markup") << "<b>Réseaux</b> &amp; <i>protocoles</i>"
                                << "Réseaux & protocoles";
        // Traced: the newline and the tab each become one space, and the bell, the zero-width
        // space and the bidi override vanish. That gives "Ligne 1 Ligne 2 fin".
        QTest::addRow("control and format characters") << "Ligne 1\nLigne 2\t\u0007fin\u200b\u202e"
                                                       << "Ligne 1 Ligne 2 fin";
        QTest::addRow("empty") << ""
                               << "";
        // Text made only of pictograms and spaces comes back empty, so a caller must supply its
        // own fallback name.
        QTest::addRow("only pictograms") << "🟢 ✅"
                                         << "";
    }
    void plainText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(accessibletext::plain(text), expected);
    }

    // The rows come from the shared helper, and each carries a "text" column of server-like input.
    void longServerTextsAreCapped_data() { widgettest::addServerTextRows(); }
    // For any such input the name must be non-empty, no longer than kMaxNameLength, and free of
    // control characters.
    void longServerTextsAreCapped()
    {
        QFETCH(QString, text);
        const QString name = accessibletext::plain(text);
        QVERIFY(!name.isEmpty());
        QVERIFY(name.size() <= accessibletext::kMaxNameLength);
        // A '<' left in the name fails only when the input contained an <img tag. For other inputs
        // a literal '<', such as a comparison sign, is allowed.
        QVERIFY(!name.contains(QLatin1Char('<')) || !text.contains(QLatin1String("<img")));
        for (const QChar c : name)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(name));
    }

    // Each screen built in code: no control the keyboard reaches without a name.
    void everyFocusableControlIsNamed_data()
    {
        // Each row builds a fresh top-level widget; the test function takes ownership of it.
        QTest::addColumn<ScreenFactory>("make");
        QTest::addRow("login") << ScreenFactory([] { return new LoginDialog; });
        QTest::addRow("exam card") << ScreenFactory([] { return new QcmCardWidget(card("7", "Réseaux")); });
        QTest::addRow("confirmation") << ScreenFactory([] {
            return new ConfirmDialog(QStringLiteral("Déconnexion"), QStringLiteral("Êtes-vous sûr ?"),
                                     ConfirmDialog::Danger);
        });
        QTest::addRow("about") << ScreenFactory([] { return new AboutDialog; });
        QTest::addRow("consent") << ScreenFactory([] { return new ExamDisclaimerDialog; });
        QTest::addRow("results") << ScreenFactory([] { return new ExamResultsView; });
        QTest::addRow("history") << ScreenFactory([] {
            auto* view = new HistoryView;
            // One filled row gives the history table real cells to check.
            view->updateHistory(QJsonArray{QJsonObject{{"title", "Réseaux"},
                                                       {"best_score", 17},
                                                       {"questions_count", 20},
                                                       {"best_percentage", 85.0},
                                                       {"time_spent", 3600},
                                                       {"attempts", 2}}});
            return view;
        });
        QTest::addRow("exam questions") << ScreenFactory([] {
            ExamView* view = twoQuestionExam();
            view->displayQuestion(0);
            return view;
        });
        QTest::addRow("review") << ScreenFactory([] {
            ExamView* view = twoQuestionExam();
            view->showReview();
            return view;
        });
        QTest::addRow("preparation checks") << ScreenFactory([] {
            auto* view = new ExamView;
            // The preparation page is shown instead of the exam page, so its checks get their own
            // row.
            view->mainStack()->setCurrentWidget(view->preparationPage());
            return view;
        });
        QTest::addRow("presence check") << ScreenFactory([] { return new HumanValidationPage; });
        QTest::addRow("legacy dashboard") << ScreenFactory([] {
            auto* offline = new NetworkManager;
            // The manager is created, then given the view as parent, so deleting the view through
            // the unique_ptr deletes the manager too. Nothing connects it here.
            auto* view = new DashboardView(offline);
            offline->setParent(view);
            return view;
        });
    }
    void everyFocusableControlIsNamed()
    {
        QFETCH(ScreenFactory, make);
        // The unique_ptr deletes the screen even when a QVERIFY returns early.
        std::unique_ptr<QWidget> screen(make());
        // A fixed size gives every row the same layout before visibility is tested.
        screen->resize(1000, 760);
        screen->show();
        // Visibility and accessible names are read only after the window is on screen; on timeout
        // the test stops here.
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        const QStringList unnamed = unnamedFocusable(screen.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        // This second pass covers every visible widget, labels included, not only focusable ones.
        // None may have a name that begins with a decoration such as a pictogram.
        for (QWidget* widget : screen->findChildren<QWidget*>()) {
            if (widget->isVisibleTo(screen.get()))
                QVERIFY2(!accessibletext::startsWithDecoration(nameOf(widget)), qPrintable(nameOf(widget)));
        }
    }

    void loginFieldsAreNamedAfterTheirLabels()
    {
        LoginDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(nameOf(dialog.emailField()), QStringLiteral("Adresse e-mail"));
        QCOMPARE(nameOf(dialog.passwordField()), QStringLiteral("Mot de passe"));
        QAccessibleInterface* password = QAccessible::queryAccessibleInterface(dialog.passwordField());
        // The password field must report EditableText with the passwordEdit state, so assistive
        // tools know the characters are hidden.
        QCOMPARE(password->role(), QAccessible::EditableText);
        QVERIFY(password->state().passwordEdit);
        // The eye: a button named by what it does, renamed when it did it.
        QToolButton* eye = nullptr;
        // The eye is found among the QToolButtons inside the line edit, matched by its default
        // action being the reveal action.
        for (QToolButton* button : dialog.passwordField()->findChildren<QToolButton*>()) {
            if (button->defaultAction() == dialog.revealAction())
                eye = button;
        }
        QVERIFY(eye);
        QCOMPARE(QAccessible::queryAccessibleInterface(eye)->role(), QAccessible::Button);
        QCOMPARE(nameOf(eye), QStringLiteral("Afficher le mot de passe"));
        // Triggering the action must both rename the button and switch the field to Normal echo.
        dialog.revealAction()->trigger();
        QCOMPARE(nameOf(eye), QStringLiteral("Masquer le mot de passe"));
        QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Normal);
    }

    void startButtonsNameTheirExam()
    {
        // "<b>Réseaux</b> " followed by 50 copies of "très long " is over 500 characters. The
        // markup must go before the name is built, and the cap must still hold.
        const QString longTitle = QStringLiteral("<b>Réseaux</b> ") + QStringLiteral("très long ").repeated(50);
        for (const QString& title : {QStringLiteral("Réseaux"), longTitle}) {
            QcmCardWidget widget(card(QStringLiteral("3"), title));
            const QString name = nameOf(widget.startButton());
            // Only the start of the name is compared, because a long title is cut to fit.
            QVERIFY2(name.startsWith(QStringLiteral("Commencer l'examen Réseaux")), qPrintable(name));
            QVERIFY(name.size() <= accessibletext::kMaxNameLength);
            QCOMPARE(QAccessible::queryAccessibleInterface(widget.startButton())->role(), QAccessible::Button);
        }
    }

    void dialogsAnnounceTitleAndText()
    {
        ConfirmDialog dialog(QStringLiteral("Avertissement"), QStringLiteral("Restez sur la fenêtre."),
                             ConfirmDialog::Warning);
        dialog.show();
        // The title becomes the dialog's Name and the message its Description, so both are read
        // when it opens.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&dialog);
        QCOMPARE(iface->role(), QAccessible::Dialog);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Avertissement"));
        QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Restez sur la fenêtre."));
    }

    void modalDialogsSayTheyAreModal()
    {
        // This call comes before the dialog is built and queried; the modal state checked below
        // depends on it.
        accessibletext::installDialogStates();
        ConfirmDialog modal(QStringLiteral("Avertissement"), QStringLiteral("Restez sur la fenêtre."),
                            ConfirmDialog::Warning);
        // open() shows the dialog window-modal and returns at once, unlike exec(), so the test
        // keeps running.
        modal.open();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&modal);
        QCOMPARE(iface->role(), QAccessible::Dialog);
        QVERIFY(iface->state().modal);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Avertissement"));

        QDialog modeless;
        modeless.show();
        // A dialog shown with show() is modeless and must not report the modal state.
        QVERIFY(!QAccessible::queryAccessibleInterface(&modeless)->state().modal);
        // Qt's own, more precise interfaces stay theirs.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Titre"), QStringLiteral("Texte"));
        // A message box keeps Qt's AlertMessage role rather than the generic Dialog role.
        QCOMPARE(QAccessible::queryAccessibleInterface(&box)->role(), QAccessible::AlertMessage);
    }

    void optionsCarryTheirTextAndState()
    {
        ExamView view;
        view.mainStack()->setCurrentWidget(view.examPage());
        // Plain text of this is "Option " repeated 2000 times. The name must start "Option Option"
        // and stay under the cap, so tags are removed before cutting.
        const QString huge = QStringLiteral("<i>Option</i> ").repeated(2000);
        // The first question has empty text and is "multiple"; the second has no type and text
        // repeated 500 times.
        view.displayQuestions(QJsonArray{
            QJsonObject{{"question_text", ""},
                        {"type", "multiple"},
                        {"answers", QJsonArray{QJsonObject{{"text", "TCP"}}, QJsonObject{{"text", huge}}}}},
            QJsonObject{{"question_text", QStringLiteral("Quel <b>protocole</b> ? ").repeated(500)},
                        {"answers", QJsonArray{QJsonObject{{"text", "TCP"}}, QJsonObject{{"text", "UDP"}}}}}});
        view.resize(1000, 700);
        view.show();
        view.displayQuestion(0);
        // An empty question text still reads as a question.
        QVERIFY(nameOf(view.questionTextLabel()).startsWith(QStringLiteral("Question 1")));
        QList<QAbstractButton*> options = view.optionButtons();
        QCOMPARE(options.size(), 2);
        QAccessibleInterface* first = QAccessible::queryAccessibleInterface(options.at(0));
        // Options of a multiple-choice question report the CheckBox role.
        QCOMPARE(first->role(), QAccessible::CheckBox);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("TCP"));
        QVERIFY(first->state().checkable);
        QVERIFY(!first->state().checked);
        {
            // The controller of a view that never started refuses answers: the state is set as a choice shows it.
            const QSignalBlocker quiet(options.at(0));
            // The blocker silences the button's signals only inside this scope, so nothing else is
            // told of the change. The accessible state is then read from the button itself.
            options.at(0)->setChecked(true);
        }
        QVERIFY(QAccessible::queryAccessibleInterface(options.at(0))->state().checked);
        const QString capped = nameOf(options.at(1));
        QVERIFY(capped.size() <= accessibletext::kMaxNameLength);
        QVERIFY2(capped.startsWith(QStringLiteral("Option Option")), qPrintable(capped));

        view.displayQuestion(1);
        options = view.optionButtons();
        // The question without a "type" gives RadioButton roles.
        QCOMPARE(QAccessible::queryAccessibleInterface(options.at(1))->role(), QAccessible::RadioButton);
        QCOMPARE(nameOf(options.at(1)), QStringLiteral("UDP"));
        const QString question = nameOf(view.questionTextLabel());
        QVERIFY(question.startsWith(QStringLiteral("Quel protocole ?")));
        QVERIFY(question.size() <= accessibletext::kMaxNameLength);
    }

    // The timer is read on its thresholds, not every second: a fixed name, a
    // description that changes when the tone does.
    void timerAnnouncesItsThresholdsOnly()
    {
        ExamView view;
        QAccessibleInterface* timer = QAccessible::queryAccessibleInterface(view.timerLabel());
        const auto description = [timer]() { return timer->text(QAccessible::Description); };
        // 605 seconds is 10:05, above both thresholds, so the description is still the tool tip.
        view.updateTimerDisplay(605);
        QCOMPARE(timer->text(QAccessible::Name), QStringLiteral("Temps restant"));
        // Without an announcement the tool tip describes it.
        QCOMPARE(description(), QStringLiteral("Temps restant"));
        view.updateTimerDisplay(599);
        // 599 is the first value under 600, so the ten-minute notice appears with the time at that
        // moment, 00:09:59.
        QCOMPARE(description(), QStringLiteral("Moins de 10 minutes restantes (00:09:59)"));
        // Counting down from 598 to 300 stays inside the same band. The description keeps
        // 00:09:59, so it changes only on a threshold.
        for (int s = 598; s >= 300; --s)
            view.updateTimerDisplay(s);
        QCOMPARE(description(), QStringLiteral("Moins de 10 minutes restantes (00:09:59)"));
        view.updateTimerDisplay(299);
        // 299 crosses under 300 and gives the five-minute warning.
        QCOMPARE(description(), QStringLiteral("Attention : moins de 5 minutes restantes (00:04:59)"));
        // At 12 seconds no further threshold is crossed, so the description still carries 00:04:59
        // and the name is unchanged.
        view.updateTimerDisplay(12);
        QCOMPARE(timer->text(QAccessible::Name), QStringLiteral("Temps restant"));
        QCOMPARE(description(), QStringLiteral("Attention : moins de 5 minutes restantes (00:04:59)"));
        // 600 seconds gives no announcement, so the ten-minute threshold starts strictly below
        // 600.
        QCOMPARE(ExamView::timerAnnouncement(600), QString());
    }

    // Tab and Shift+Tab leave the history table instead of cycling its cells.
    void historyTableIsNoTrap_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::addRow("Tab") << false;
        QTest::addRow("Shift+Tab") << true;
    }
    void historyTableIsNoTrap()
    {
        QFETCH(bool, backwards);
        HistoryView view;
        QJsonArray rows;
        for (int i = 0; i < 3; ++i)
            rows.append(QJsonObject{{"title", QStringLiteral("QCM %1").arg(i)},
                                    {"best_score", 1},
                                    {"questions_count", 2},
                                    {"best_percentage", 50.0}});
        view.updateHistory(rows);
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A current cell is set so the table holds a cell Tab could move between if it kept the
        // key.
        view.table()->setCurrentCell(0, 0);
        // One key press from the table. Focus must leave both the table and any widget inside it,
        // such as a cell editor.
        const QList<QWidget*> visited = tabWalk(view.table(), backwards, 1);
        QCOMPARE(visited.size(), 1);
        QVERIFY(visited.first() != view.table());
        QVERIFY(!view.table()->isAncestorOf(visited.first()));
    }

    // The supervisor reaches the tabs with Tab and moves between them from there.
    void supervisorTabsAreReachable()
    {
        NetworkManager offline;
        AdminView view(&offline);
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTabBar* bar = view.findChild<QTabWidget*>()->tabBar();
        // StrongFocus lets the tab bar take focus by Tab as well as by click.
        QCOMPARE(bar->focusPolicy(), Qt::StrongFocus);
        // Up to 20 presses of Tab from the refresh button, and of Shift+Tab from the exams table,
        // must each pass through the tab bar.
        const QList<QWidget*> forward = tabWalk(view.refreshButton(), false, 20);
        QVERIFY(forward.contains(bar));
        const QList<QWidget*> backward = tabWalk(view.examsTable(), true, 20);
        QVERIFY(backward.contains(bar));
        // With tab-key navigation off, Tab leaves the exams table instead of moving between its
        // cells.
        QVERIFY(!view.examsTable()->tabKeyNavigation());
        bar->setFocus(Qt::TabFocusReason);
        // From the focused bar, the Right arrow must move from the first tab to the second.
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(bar->currentIndex(), 1);
        QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(tabs->childCount() >= 3);
        // The accessible tab bar has one child per tab; either the selected or the focused state
        // on the second child is accepted.
        QVERIFY(tabs->child(1)->state().selected || tabs->child(1)->state().focused);
    }

    // Every page of the supervisor's screen ends on "Déconnexion", which asks the main window to sign out.
    void supervisorSignsOutLast_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("lastControl");
        // Tab pages 0 and 2, each with the text of the button expected to come just before
        // sign-out.
        QTest::addRow("exams") << 0 << QStringLiteral("Rafraîchir");
        QTest::addRow("configuration") << 2 << QStringLiteral("Enregistrer la configuration");
    }
    void supervisorSignsOutLast()
    {
        QFETCH(int, page);
        QFETCH(QString, lastControl);
        NetworkManager offline;
        AdminView view(&offline);
        view.resize(1000, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.tabs()->setCurrentIndex(page);
        QPushButton* last = nullptr;
        // The button is found by its visible text; if several match, the last in findChildren
        // order is kept.
        for (QPushButton* button : view.findChildren<QPushButton*>()) {
            if (button->text() == lastControl)
                last = button;
        }
        QVERIFY(last);
        const QList<QWidget*> visited = tabWalk(last, false, 1);
        // value(0) returns nullptr on an empty list, so a walk that went nowhere fails the
        // comparison instead of crashing.
        QCOMPARE(visited.value(0), view.logoutButton());
        QSignalSpy logout(&view, &AdminView::logoutRequested);
        // Space clicks a focused push button; the spy must see exactly one logoutRequested.
        QTest::keyClick(view.logoutButton(), Qt::Key_Space);
        QCOMPARE(logout.count(), 1);
    }

    // The supervisor's table, spin box and progress say what they are; a
    // selector is read by its current entry and, on Linux, by the label that
    // labels it.
    void supervisorControlsAreNamed()
    {
        NetworkManager offline;
        AdminView view(&offline);
        // The widgets and their expected names are parallel lists, matched by index.
        const QList<QWidget*> widgets{view.examsTable(), view.defaultDurationSpin(), view.timeProgress()};
        const QStringList names{QStringLiteral("Examens en cours"),
                                QStringLiteral("Durée par défaut des examens, en minutes"),
                                QStringLiteral("Part du temps écoulée")};
        for (int i = 0; i < widgets.size(); ++i) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widgets.at(i));
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), names.at(i));
        }
        QAccessibleInterface* interval = QAccessible::queryAccessibleInterface(view.photoIntervalSelector());
        QStringList labels;
        // Each Label relation is a pair of an interface and a relation flag; the names of all
        // labelling objects are collected.
        for (const auto& relation : interval->relations(QAccessible::Label))
            labels << relation.first->text(QAccessible::Name);
        // Its group box labels it too.
        QVERIFY2(labels.contains(QStringLiteral("Intervalle entre les photos :")), qPrintable(labels.join(u'|')));
        // The photo selector is read by its current entry, so its name must not be empty.
        QVERIFY(!QAccessible::queryAccessibleInterface(view.photoSelector())->text(QAccessible::Name).isEmpty());
    }

    // The supervisor's screen and the history take the theme's colours, not colours of their own.
    void viewsWriteNoColour_data()
    {
        // Spelled as std::function<QWidget*()>, the same type as ScreenFactory, so the
        // registration above covers it.
        QTest::addColumn<std::function<QWidget*()>>("make");
        QTest::addRow("admin") << std::function<QWidget*()>([] {
            auto* offline = new NetworkManager;
            auto* view = new AdminView(offline);
            offline->setParent(view);
            return view;
        });
        QTest::addRow("history") << std::function<QWidget*()>([] {
            auto* view = new HistoryView;
            view->updateHistory(QJsonArray{QJsonObject{{"title", "Réseaux"}, {"best_percentage", 12.5}}});
            return view;
        });
    }
    void viewsWriteNoColour()
    {
        QFETCH(std::function<QWidget*()>, make);
        std::unique_ptr<QWidget> view(make());
        // Every descendant's style sheet is searched by substring. "background-color" or
        // "border-color" fails just as "color" does, and so does any '#' or rgb value. A sheet
        // with only sizes and spacing passes.
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            const QString sheet = widget->styleSheet();
            QVERIFY2(!sheet.contains(QLatin1String("color")) && !sheet.contains(QLatin1String("background")) &&
                         !sheet.contains(QLatin1Char('#')) && !sheet.contains(QLatin1String("rgb")),
                     qPrintable(widget->objectName() + QLatin1Char(' ') + sheet));
        }
    }

    // Coloured item by item, the percentage cells follow a change of theme.
    void historyTonesFollowTheTheme()
    {
        HistoryView view;
        // One row with only best_percentage 90. The percentage sits in column 3, and a value this
        // high takes the success tones.
        view.updateHistory(QJsonArray{QJsonObject{{"best_percentage", 90.0}}});
        QTableWidgetItem* percent = view.table()->item(0, 3);
        // Dark and then light are applied to the same live item. Its colours must match each
        // theme's successSoft and success tokens, so they are set again on a change of theme, not
        // only when the row is made.
        for (const char* variant : {"dark", "light"}) {
            QVERIFY(UiStyleManager::instance().applyTheme(QLatin1String(variant)));
            const auto tokens = UiStyleManager::tokens(QLatin1String(variant) == QLatin1String("dark"));
            QCOMPARE(percent->background().color(), QColor(tokens.value(QStringLiteral("successSoft"))));
            QCOMPARE(percent->foreground().color(), QColor(tokens.value(QStringLiteral("success"))));
        }
    }

    // The history's buttons take the theme's colours too.
    void historyButtonsWriteNoColour()
    {
        HistoryView view;
        // Empty style sheets plus the qstyle property show that the look comes from the theme by
        // role: primary for back, danger for sign-out.
        QVERIFY(view.backButton()->styleSheet().isEmpty());
        QVERIFY(view.logoutButton()->styleSheet().isEmpty());
        QCOMPARE(view.backButton()->property("qstyle").toString(), QStringLiteral("primary"));
        QCOMPARE(view.logoutButton()->property("qstyle").toString(), QStringLiteral("danger"));
    }

    // The legal links are reached with Tab like the buttons.
    void aboutLinksReachableByKeyboard()
    {
        AboutDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel* links = nullptr;
        // The label whose text holds an href is taken; if several do, the last one found wins.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().contains(QLatin1String("href=")))
                links = label;
        }
        QVERIFY(links);
        // LinksAccessibleByKeyboard lets Tab move through the links inside the label, and the
        // TabFocus policy lets Tab enter it.
        QVERIFY(links->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
        QVERIFY(links->focusPolicy() & Qt::TabFocus);
        // The last QPushButton in findChildren order is taken as the close button; up to 10 Tabs
        // from it must reach the links.
        auto* close = dialog.findChildren<QPushButton*>().last();
        const QList<QWidget*> visited = tabWalk(close, false, 10);
        QVERIFY(visited.contains(links));
    }
};

// QTEST_MAIN builds main(), creating the application object and running every private slot in
// order. The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
