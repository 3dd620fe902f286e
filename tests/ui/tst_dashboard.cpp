/*
 * Drives the signed-in AppWindow dashboard end to end against a local https TestServer: exam
 * cards, the state card shown for an empty or failed list, the user's name and avatar, the exam
 * start flow, full-screen lockdown and logout. initTestCase makes certificates, starts the server,
 * trusts its root, writes config.ini and signs in once. Most tests then share that one window, and
 * init clears the server's armed faults before each test. Several tests arm a fault or feed data
 * straight into the window's slots, then end with restoreCards so the next test starts from a full
 * card list. Modal dialogs are answered by ModalDriver callbacks registered before the click that
 * opens them.
 */
#include "DemoAttempt.h"
#include "ExamStartSteps.h"
#include "ModalDriver.h"

#include "core/JsonLogger.h"
#include "lockdown/FullscreenEnforcer.h"
#include "support/TestCerts.h"
#include "support/LogCapture.h"
#include "support/SecondHost.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "ui/AppWindow.h"
#include "ui/ExamDisclaimerDialog.h"
#include "ui/ExamResultsView.h"
#include "ui/HtmlEntities.h"
#include "ui/QcmCardWidget.h"
#include "ui/kit/ConfirmDialog.h"
#include "ui/kit/FlowLayout.h"
#include "ui/WidgetTestSupport.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// JSON written with single quotes, which keeps it readable in C++ strings.
QByteArray jsonText(QByteArray text)
{
    // Every single quote is replaced, so a value that itself needs an apostrophe cannot be written
    // this way; for example {'a':1} becomes {"a":1}.
    return text.replace('\'', '"');
}

// Only these four outcome events are kept by avatarRecords, so each avatar test can compare the
// whole list of records and ignore any other logging.
const QStringList kAvatarEvents{QStringLiteral("avatarUrlRejected"), QStringLiteral("avatarLoadFailed"),
                                QStringLiteral("avatarDecodeFailed"), QStringLiteral("avatarLoaded")};

// Entries are in layout order; an item that holds a layout or spacer rather than a widget would
// add a null entry.
QList<QWidget*> cardWidgets(const AppWindow& window)
{
    QList<QWidget*> widgets;
    for (int i = 0; i < window.cardsLayout()->count(); ++i)
        widgets << window.cardsLayout()->itemAt(i)->widget();
    return widgets;
}

int examCardCount(const AppWindow& window)
{
    int n = 0;
    for (QWidget* widget : cardWidgets(window))
        n += qobject_cast<QcmCardWidget*>(widget) != nullptr;
    return n;
}

// The title of the state card on the dashboard, empty when there is none.
QString stateCardTitle(const AppWindow& window)
{
    const QList<QWidget*> widgets = cardWidgets(window);
    // A state card is recognised as the only widget in the layout with a true 'card' property; any
    // other layout gives an empty title.
    if (widgets.size() != 1 || !widgets.first()->property("card").toBool())
        return QString();
    // The card's first QLabel in findChildren order is taken as the title; the tests read the
    // label at index 1 as the detail text below it.
    return widgets.first()->findChildren<QLabel*>().constFirst()->text();
}

QPushButton* buttonNamed(const QWidget* root, const QString& text)
{
    // findChildren searches all descendants, not only direct children, and the first exact text
    // match wins; nullptr when none matches.
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Avatar records written while the capture ran: event name and level.
QList<QPair<QString, int>> avatarRecords(const testenv::LogCapture& log)
{
    QList<QPair<QString, int>> found;
    for (const testenv::LogRecord& record : log.all()) {
        if (kAvatarEvents.contains(record.event))
            found.append({record.event, int(record.level)});
    }
    return found;
}

} // namespace

class TestDashboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        // The temporary directory holds the generated certificates and config.ini for the whole
        // run.
        QVERIFY(m_dir.isValid());
        // The second host gives the redirect row of avatarRefused a target whose connections can
        // be counted.
        QVERIFY(m_secondHost.listen());

        // The avatar is fetched over https only: the server runs with a
        // certificate chain made here, whose root the client trusts.
        QVERIFY(m_certs.generate(m_dir.filePath(QStringLiteral("certs"))));
        TestServer::Options options = TestServer::Options::https(m_certs.chainCert, m_certs.leafKey);
        // Room for the oversized avatar answer armed as a fault.
        options.extraArgs = {QStringLiteral("--max-body-bytes"), QStringLiteral("16777216")};
        QVERIFY(m_server.start(options));
        // The generated root is added to the system roots in the process-wide default
        // configuration, which has to be set before the window makes its first request at sign-in.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                              QSslCertificate::fromPath(m_certs.rootCert, QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(ssl);

        QVERIFY(testenv::writeServerConfig(m_dir.filePath(QStringLiteral("config.ini")), m_server.apiUrl()));

        // Opened before sign-in so the first avatar record is captured; the capture ends with this
        // method, so the records are copied into m_loginAvatarRecords for identityAndAvatar.
        testenv::LogCapture log;
        m_window = logIn(windowOptions());
        QVERIFY(m_window);
        // Both waits allow up to 20 s: first for exam cards, then for any avatar outcome.
        QTRY_VERIFY_WITH_TIMEOUT(examCardCount(*m_window) > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!avatarRecords(log).isEmpty(), 20000);
        m_loginAvatarRecords = avatarRecords(log);
    }

    void cleanupTestCase()
    {
        // The window is destroyed while the server is still running.
        m_window.reset();
        m_server.stop();
    }

    void init()
    {
        // m_quits counts calls of the quit callback set in windowOptions.
        m_quits = 0;
        // Faults left armed by an earlier test would otherwise change this test's answers.
        QVERIFY(m_server.clearFaults());
    }

    // A keyboard-only candidate starts on the first exam after signing in.
    void focusAfterSignIn()
    {
        // Assumes the first layout entry is an exam card, which the waits in initTestCase and
        // restoreCards leave in place.
        auto* first = static_cast<QcmCardWidget*>(cardWidgets(*m_window).first());
        QVERIFY(first->startButton());
        // QTRY because focus may be given only after the event loop runs.
        QTRY_COMPARE(m_window->focusWidget(), static_cast<QWidget*>(first->startButton()));
    }

    void identityAndAvatar()
    {
        // Exactly one record from sign-in: avatarLoaded at Info level.
        QCOMPARE(m_loginAvatarRecords,
                 (QList<QPair<QString, int>>{{QStringLiteral("avatarLoaded"), JsonLogger::Info}}));
        QCOMPARE(m_window->nameLabel()->text(), QStringLiteral("Camille Durand"));
        QCOMPARE(m_window->emailLabel()->text(), TestServer::demoEmail());
        const QLabel* avatar = m_window->avatarLabel();
        QVERIFY(avatar->property("photo").toBool());
        QVERIFY(avatar->text().isEmpty());
        // 36x36 in device-independent pixels, whatever the screen's pixel ratio.
        QCOMPARE(avatar->pixmap().deviceIndependentSize().toSize(), QSize(36, 36));
        // Round: the corners are transparent, the centre is not.
        const QImage image = avatar->pixmap().toImage();
        // The corner pixel lies outside the inscribed circle, so its alpha is 0; the centre is
        // fully opaque.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    }

    void cardsAndCount()
    {
        const int cards = examCardCount(*m_window);
        QVERIFY(cards > 0);
        QVERIFY(!m_window->countPill()->isHidden());
        // The pill shows the number of exam cards as plain digits.
        QCOMPARE(m_window->countPill()->text(), QString::number(cards));
        QVERIFY(m_window->loadingLabel()->isHidden());
        // Every entry the window keeps as completed has the status 'completed' exactly.
        for (const QJsonValue& done : m_window->completedQcms())
            QCOMPARE(done.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    }

    void emptyList()
    {
        // The next list request gets a valid answer with both lists empty.
        QVERIFY(m_server.setFault(
            QStringLiteral("qcm/assigned"),
            {{QStringLiteral("body"),
              QString::fromUtf8(jsonText("{'success':true,'assignedQcms':[],'completedQcms':[]}"))}}));
        buttonNamed(m_window->dashboardPage(), QStringLiteral("Actualiser"))->click();
        // Checked right after the click, before any answer arrives, so the loading text is set
        // synchronously.
        QCOMPARE(m_window->loadingLabel()->text(), QStringLiteral("Chargement des examens…"));
        QTRY_COMPARE_WITH_TIMEOUT(stateCardTitle(*m_window), QStringLiteral("Aucun examen pour le moment"), 20000);
        QVERIFY(m_window->countPill()->isHidden());
        QVERIFY(m_window->loadingLabel()->isHidden());
        // The empty state offers no button at all, unlike the failure card with its retry.
        QVERIFY(!cardWidgets(*m_window).first()->findChild<QPushButton*>());
        restoreCards();
    }

    void garbageAnswer()
    {
        QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"),
                                  {{QStringLiteral("body"), QStringLiteral("<html>Service indisponible</html>")}}));
        buttonNamed(m_window->dashboardPage(), QStringLiteral("Actualiser"))->click();
        // Unreadable is not empty: the candidate is offered a retry, never told there is nothing to take.
        QTRY_COMPARE_WITH_TIMEOUT(stateCardTitle(*m_window), QStringLiteral("Les examens n'ont pas pu être chargés"),
                                  20000);
        // The retry button is found by its object name, StateAction.
        auto* retry = cardWidgets(*m_window).first()->findChild<QPushButton*>(QStringLiteral("StateAction"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Réessayer"));
        restoreCards();
    }

    void failureOffersRetry()
    {
        // A 404 status makes the list request fail.
        QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"), {{QStringLiteral("status"), 404}}));
        buttonNamed(m_window->dashboardPage(), QStringLiteral("Actualiser"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(stateCardTitle(*m_window), QStringLiteral("Les examens n'ont pas pu être chargés"),
                                  20000);
        QVERIFY(m_window->countPill()->isHidden());
        QWidget* card = cardWidgets(*m_window).first();
        // The detail label under the title carries some text explaining the failure.
        QVERIFY(!card->findChildren<QLabel*>().at(1)->text().isEmpty());
        auto* retry = card->findChild<QPushButton*>(QStringLiteral("StateAction"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Réessayer"));
        // No restoreCards here: the wait after the retry is what leaves exam cards for the next
        // test.
        retry->click();
        QTRY_VERIFY_WITH_TIMEOUT(examCardCount(*m_window) > 0, 20000);
    }

    void completedInOtherCaseIsAvailable()
    {
        // Fed straight to the slot, with no request. Only id 1 with lowercase 'completed' goes to
        // completedQcms; id 2 ('Completed') and id 3 (no status) stay available, so the pill reads
        // 2 and two cards appear.
        m_window->onAssignedQcmsReady(QJsonDocument::fromJson(jsonText("[{'id':1,'status':'completed','title':'A'},"
                                                                       "{'id':2,'status':'Completed','title':'B'},"
                                                                       "{'id':3,'title':'C'}]"))
                                          .array());
        QCOMPARE(m_window->completedQcms().size(), 1);
        QCOMPARE(m_window->countPill()->text(), QStringLiteral("2"));
        QTRY_COMPARE(examCardCount(*m_window), 2);
        // With id 1 filtered out, the first card is B, whose 'Completed' status the card itself
        // treats as finished.
        const auto* card = static_cast<QcmCardWidget*>(cardWidgets(*m_window).first());
        // On the card itself the status is compared without case.
        QVERIFY(!card->startButton());
        // An empty array switches to the empty state card at once, with no wait.
        m_window->onAssignedQcmsReady(QJsonArray());
        QCOMPARE(stateCardTitle(*m_window), QStringLiteral("Aucun examen pour le moment"));
        QVERIFY(m_window->countPill()->isHidden());
        restoreCards();
    }

    void completedDetailsMerged()
    {
        // completedQuizzes entries are joined to completedQcms where quizId equals id, and
        // renamed: completedAt to completed_at, timeSpent to time_spent, score to best_score,
        // percentage to best_percentage. The entry without an id gets none of them.
        m_window->onQcmDataReady(
            QJsonDocument::fromJson(jsonText("{'completedQcms':[{'id':4,'title':'A'},{'title':'B'}],"
                                             "'completedQuizzes':[{'quizId':4,'completedAt':'2026-01-02',"
                                             "'timeSpent':310,'score':7,'percentage':70}]}"))
                .object());
        const QJsonArray done = m_window->completedQcms();
        QCOMPARE(done.size(), 2);
        const QJsonObject first = done.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("completed_at")).toString(), QStringLiteral("2026-01-02"));
        QCOMPARE(first.value(QStringLiteral("time_spent")).toInt(), 310);
        QCOMPARE(first.value(QStringLiteral("best_score")).toInt(), 7);
        QCOMPARE(first.value(QStringLiteral("best_percentage")).toInt(), 70);
        QVERIFY(!done.at(1).toObject().contains(QStringLiteral("completed_at")));

        // The card list of the same answer follows: the history keeps the
        // details (the cards carry only score and percentage).
        m_window->onAssignedQcmsReady(
            QJsonDocument::fromJson(jsonText("[{'id':4,'title':'A','status':'completed',"
                                             "'score':7,'percentage':70,'questions_count':10},"
                                             "{'id':9,'title':'C','status':'completed',"
                                             "'score':1,'percentage':50}]"))
                .array());
        // Row 4 keeps the details merged above and also takes questions_count from the card list.
        const QJsonArray rows = m_window->completedQcms();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("completed_at")).toString(), QStringLiteral("2026-01-02"));
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("time_spent")).toInt(), 310);
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("best_percentage")).toInt(), 70);
        QCOMPARE(rows.at(0).toObject().value(QStringLiteral("questions_count")).toInt(), 10);
        // Without details, the card's own marks.
        QCOMPARE(rows.at(1).toObject().value(QStringLiteral("best_score")).toInt(), 1);
        QCOMPARE(rows.at(1).toObject().value(QStringLiteral("best_percentage")).toInt(), 50);
        restoreCards();
    }

    void userNameFromServer()
    {
        // The name is trimmed and its character references decoded: '&#233;' becomes é and '&amp;'
        // becomes &.
        m_window->onUserInfoReady({{QStringLiteral("name"), QStringLiteral("  Am&#233;lie &amp; Co ")}});
        QCOMPARE(m_window->nameLabel()->text(), QStringLiteral("Amélie & Co"));
        QCOMPARE(m_window->userName(), QStringLiteral("Amélie & Co"));
        // A name that is blank after trimming leaves the previous name shown.
        m_window->onUserInfoReady({{QStringLiteral("name"), QStringLiteral("   ")}});
        QCOMPARE(m_window->nameLabel()->text(), QStringLiteral("Amélie & Co"));
        // Puts back the demo name that later tests and the avatar fallback rely on.
        m_window->onUserInfoReady({{QStringLiteral("name"), QStringLiteral("Camille Durand")}});
    }

    // The user's name (its character references decoded) and a failure
    // message as the server sent them, never read as markup.
    void serverText_data() { widgettest::addServerTextRows(); }
    void serverText()
    {
        QFETCH(QString, text);
        m_window->onUserInfoReady({{QStringLiteral("name"), text}});
        // shownText is compared, so the label must display the decoded, trimmed string literally,
        // never rendered as rich text.
        QCOMPARE(widgettest::shownText(m_window->nameLabel()), decodeHtmlEntities(text.trimmed()));
        // The failure message reaches the state card unchanged, with no decoding or trimming, and
        // label 1 shows it exactly.
        m_window->onAssignedQcmsFailed(text);
        QCOMPARE(stateCardTitle(*m_window), QStringLiteral("Les examens n'ont pas pu être chargés"));
        const QList<QLabel*> labels = cardWidgets(*m_window).first()->findChildren<QLabel*>();
        QCOMPARE(widgettest::shownText(labels.at(1)), text);
        m_window->onUserInfoReady({{QStringLiteral("name"), QStringLiteral("Camille Durand")}});
        restoreCards();
    }

    void avatarRefused_data()
    {
        // Each row gives the avatar URL, an optional fault for static/avatar.png, and the one
        // event expected in the log.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("event");
        // URLs on the test server itself, each row with its own query value.
        const QString own = m_server.baseUrl().toString() + QStringLiteral("static/avatar.png?case=");
        QTest::addRow("other host") << "https://elsewhere.example/static/avatar.png" << QJsonObject()
                                    << "avatarUrlRejected";
        QTest::addRow("look-alike host") << "https://127.0.0.1.elsewhere.example/a.png" << QJsonObject()
                                         << "avatarUrlRejected";
        QTest::addRow("plain http") << QString(QStringLiteral("http://127.0.0.1:") + QString::number(m_server.port()) +
                                               QStringLiteral("/static/avatar.png"))
                                    << QJsonObject() << "avatarUrlRejected";
        QTest::addRow("not an address") << "https://" << QJsonObject() << "avatarUrlRejected";
        // The server answers 302 pointing at the second host; the load fails and the second host's
        // connection count must not move.
        QTest::addRow("redirected to another host")
            << QString(own + QStringLiteral("redirect"))
            << QJsonObject{{QStringLiteral("status"), 302},
                           {QStringLiteral("location"),
                            m_secondHost.url(QStringLiteral("https"), QStringLiteral("static/avatar.png"))}}
            << "avatarLoadFailed";
        QTest::addRow("missing") << QString(own + QStringLiteral("missing"))
                                 << QJsonObject{{QStringLiteral("status"), 404}} << "avatarLoadFailed";
        // 6 MiB of 'A' labelled image/png is expected to end as a load failure rather than a
        // decode failure.
        QTest::addRow("too large") << QString(own + QStringLiteral("large"))
                                   << QJsonObject{{QStringLiteral("body"), QString(6 * 1024 * 1024, QLatin1Char('A'))},
                                                  {QStringLiteral("contentType"), QStringLiteral("image/png")}}
                                   << "avatarLoadFailed";
        // Labelled as PNG but not decodable, so the request succeeds and decoding fails.
        QTest::addRow("not an image") << QString(own + QStringLiteral("garbage"))
                                      << QJsonObject{{QStringLiteral("body"), QStringLiteral("GIF89a, or not")},
                                                     {QStringLiteral("contentType"), QStringLiteral("image/png")}}
                                      << "avatarDecodeFailed";
    }
    void avatarRefused()
    {
        QFETCH(QString, url);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, event);
        // Rows without a fault need no server setup, as their URLs are refused before any request.
        if (!fault.isEmpty())
            QVERIFY(m_server.setFault(QStringLiteral("static/avatar.png"), fault));
        const QImage before = m_window->avatarLabel()->pixmap().toImage();
        const int elsewhere = m_secondHost.connections();
        testenv::LogCapture log;
        // Only avatar_url is given, so the name stays as it was.
        m_window->onUserInfoReady({{QStringLiteral("avatar_url"), url}});
        QTRY_VERIFY_WITH_TIMEOUT(!avatarRecords(log).isEmpty(), 20000);
        // Exactly one record, the row's event, at Warn level.
        QCOMPARE(avatarRecords(log), (QList<QPair<QString, int>>{{event, JsonLogger::Warn}}));
        // No redirect was followed to the other host.
        QCoreApplication::processEvents();
        QCOMPARE(m_secondHost.connections(), elsewhere);
        // Whatever was shown stays.
        QCOMPARE(m_window->avatarLabel()->pixmap().toImage(), before);
    }

    void circularCrop()
    {
        // A wide image: only its centred square (blue) may show.
        QImage wide(300, 100, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        // Blue covers x 100 to 199, the middle third; a centred square of a 300x100 image is
        // exactly that part.
        QPainter(&wide).fillRect(100, 0, 100, 100, Qt::blue);
        // 72 is taken in device pixels at ratio 2.0: the pixmap is 72x72 and keeps the ratio.
        const QPixmap round = AppWindow::circularAvatar(wide, 72, 2.0);
        QCOMPARE(round.size(), QSize(72, 72));
        QCOMPARE(round.devicePixelRatio(), 2.0);
        const QImage image = round.toImage();
        // Both corners fall outside the circle.
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(image.pixel(70, 70)), 0);
        // Points near the left, right and top edges of the circle must still be blue, so the sides
        // are cut off rather than the whole image squeezed into the square.
        for (const QPoint& p : {QPoint(36, 36), QPoint(3, 36), QPoint(68, 36), QPoint(36, 2)}) {
            const QColor c = image.pixelColor(p);
            QVERIFY2(c.blue() > 200 && c.red() < 60, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
        }
    }

    void startDeclinedThenConfirmed()
    {
        auto* card = static_cast<QcmCardWidget*>(cardWidgets(*m_window).first());
        QVERIFY(card->startButton());
        testenv::LogCapture log;

        ModalDriver driver;
        // Ticking the consent box and then cancelling still counts as declining.
        driver.expect("ExamDisclaimerDialog", [](QWidget* dialog) {
            auto* disclaimer = static_cast<ExamDisclaimerDialog*>(dialog);
            disclaimer->dataProcessingBox()->setChecked(true);
            buttonNamed(disclaimer, QStringLiteral("Annuler"))->click();
        });
        // The click returns only after the modal dialog is closed by the callback, so done() is
        // checked without waiting.
        card->startButton()->click();
        QVERIFY(driver.done());
        QVERIFY(log.has(QStringLiteral("disclaimerDeclined")));

        QString message;
        QStringList buttons;
        // giveConsent is the shared step that accepts the disclaimer.
        driver.expect("ExamDisclaimerDialog", giveConsent);
        driver.expect("ConfirmDialog", [&](QWidget* widget) {
            auto* confirm = static_cast<ConfirmDialog*>(widget);
            message = confirm->messageLabel()->text();
            buttons << confirm->cancelButton()->text() << confirm->confirmButton()->text();
            QCOMPARE(confirm->property("variant").toString(), QStringLiteral("info"));
            // Clicked from the event loop: the presence check that follows opens
            // its own modal box, which the driver must be free to answer.
            QTimer::singleShot(0, confirm->confirmButton(), &QPushButton::click);
        });
        QString noCamera;
        driver.expect("QMessageBox", [&](QWidget* box) {
            noCamera = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        });
        // Cleared so has() and last() below see only this second attempt.
        log.clear();
        // A score left from an earlier exam is cleared when the next one opens.
        m_window->resultsView()->showResults({{QStringLiteral("score"), 3}, {QStringLiteral("totalQuestions"), 4}});
        card->startButton()->click();
        QTRY_VERIFY(log.has(QStringLiteral("exam_view_start_exam")));
        // An en dash (U+2013) stands in the score label while no score is known.
        QCOMPARE(m_window->resultsView()->scoreLabel()->text(), QString(QChar(0x2013)));
        QCOMPARE(message, QStringLiteral("Voulez-vous commencer l'examen %1 ?\nUne fois commencé, vous ne pourrez plus "
                                         "revenir au tableau de bord jusqu'à la fin.")
                              .arg(card->title()));
        QCOMPARE(buttons, QStringList({QStringLiteral("Annuler"), QStringLiteral("Commencer")}));
        // The exam view opens on the chosen exam and starts the presence check.
        QCOMPARE(log.last(QStringLiteral("exam_view_start_exam")).data.value(QStringLiteral("qcmId")).toString(),
                 card->qcmId());
        QVERIFY(
            log.last(QStringLiteral("exam_view_start_exam")).data.value(QStringLiteral("disclaimerAccepted")).toBool());
        // The exam view is current as soon as the start is logged, before the camera check
        // answers.
        QCOMPARE(m_window->stack()->currentWidget(), m_window->examView());
        // No webcam on this machine: the candidate is told, and the exam
        // cannot start; the window goes back to the dashboard.
        QTRY_VERIFY(driver.done());
        QCOMPARE(noCamera, QStringLiteral("Impossible d'accéder à la webcam. L'examen ne peut pas démarrer sans "
                                          "vérification anti-bot."));
        QTRY_COMPARE(m_window->stack()->currentWidget(), m_window->dashboardPage());
        QVERIFY(log.has(QStringLiteral("examCancelledFromPrep")));

        // The failed check released the camera: the next start tries it again.
        QTRY_VERIFY_WITH_TIMEOUT(examCardCount(*m_window) > 0, 20000);
        // The card is looked up again after the cards come back instead of reusing the earlier
        // pointer.
        card = static_cast<QcmCardWidget*>(cardWidgets(*m_window).first());
        // The keyboard is back on the dashboard, not left on the hidden exam view.
        QTRY_COMPARE(m_window->focusWidget(), static_cast<QWidget*>(card->startButton()));
        noCamera.clear();
        // The second attempt registers its start steps through expectExamStart, then expects the
        // same camera message.
        expectExamStart(driver);
        driver.expect("QMessageBox", [&](QWidget* box) {
            noCamera = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        });
        card->startButton()->click();
        QTRY_VERIFY(driver.done());
        QVERIFY(!noCamera.isEmpty());
        QTRY_COMPARE(m_window->stack()->currentWidget(), m_window->dashboardPage());
        restoreCards();
    }

    // A list answer arriving while the consent dialog is open rebuilds the
    // cards and frees the one that was clicked; what follows must still name
    // the exam the candidate chose.
    void reloadDuringConsentKeepsTheChosenExam()
    {
        // QPointer becomes null when the rebuild deletes the card, which the dialog callback waits
        // for.
        QPointer<QcmCardWidget> card = static_cast<QcmCardWidget*>(cardWidgets(*m_window).first());
        const QString chosenId = card->qcmId();
        const QString chosenTitle = card->title();
        // The reload answer holds only a different exam with a longer title, so the old card
        // cannot be found again in the new list.
        QVERIFY(m_server.setFault(
            QStringLiteral("qcm/assigned"),
            {{QStringLiteral("body"),
              QString::fromUtf8(jsonText("{'success':true,'assignedQcms':[{'id':'other-exam','title':'Un tout autre "
                                         "examen au titre bien plus long que le premier'}],'completedQcms':[]}"))}}));
        testenv::LogCapture log;
        QString message;
        ModalDriver driver;
        driver.expect("ExamDisclaimerDialog", [&](QWidget* dialog) {
            // Reloads from inside the open dialog; the wait below runs the event loop within the
            // dialog until the clicked card is freed.
            m_window->networkManager()->fetchAssignedQcms();
            QTRY_VERIFY_WITH_TIMEOUT(!card, 20000);
            giveConsent(dialog);
        });
        driver.expect("ConfirmDialog", [&](QWidget* widget) {
            auto* confirm = static_cast<ConfirmDialog*>(widget);
            message = confirm->messageLabel()->text();
            QTimer::singleShot(0, confirm->confirmButton(), &QPushButton::click);
        });
        driver.expect("QMessageBox", [](QWidget* box) { static_cast<QMessageBox*>(box)->accept(); });
        card->startButton()->click();
        QTRY_VERIFY(driver.done());
        QVERIFY(!card);
        // The confirm text still names the exam chosen before the reload.
        QVERIFY2(message.contains(chosenTitle), qPrintable(message));
        QCOMPARE(log.last(QStringLiteral("exam_view_start_exam")).data.value(QStringLiteral("qcmId")).toString(),
                 chosenId);
        QTRY_COMPARE(m_window->stack()->currentWidget(), m_window->dashboardPage());
        restoreCards();
    }

    void fullScreenAndLockdownReports()
    {
        // DemoAttempt supplies a running attempt whose controller receives the window's reports.
        DemoAttempt attempt;
        QVERIFY(attempt.start());
        ExamController* controller = attempt.controller();
        m_window->setExamControllerForTesting(controller);
        const int escapesBefore = m_window->escapeCount();

        m_window->onFullscreenModeRequested(true);
        QVERIFY(m_window->isFullscreenActive());
        QVERIFY(!m_window->menuBar()->isEnabled());
        QVERIFY(m_window->fullscreenEnforcer()->isLockdownActive());

        // Two reports, but only the exit attempt adds to escapeCount.
        emit m_window->fullscreenEnforcer()->exitAttempted(QStringLiteral("Alt+Tab"));
        emit m_window->fullscreenEnforcer()->screenshotAttempt(QStringLiteral("PrintScreen"));
        QCOMPARE(m_window->escapeCount(), escapesBefore + 1);
        // The controller takes the hook's reports from the event loop.
        QTRY_COMPARE(controller->blockedShortcutCount(), 1);
        QTRY_COMPARE(controller->screenshotAttemptCount(), 1);

        m_window->onFullscreenModeRequested(false);
        QVERIFY(!m_window->isFullscreenActive());
        QVERIFY(m_window->menuBar()->isEnabled());
        QVERIFY(!m_window->fullscreenEnforcer()->isLockdownActive());
        // Leaving full screen by request counts as one exit on the controller.
        QCOMPARE(controller->fullscreenExitCount(), 1);

        // Cancelling an exam from its preparation also leaves full screen.
        m_window->onFullscreenModeRequested(true);
        // After attempt.finish(), cancelling leaves full screen and returns to the dashboard, yet
        // the controller's exit count stays at 1.
        attempt.finish();
        m_window->onExamCancelled();
        QVERIFY(!m_window->isFullscreenActive());
        QCOMPARE(controller->fullscreenExitCount(), 1);
        QCOMPARE(m_window->stack()->currentWidget(), m_window->dashboardPage());
        // The controller came from attempt, which goes out of scope at the end of this method, so
        // the window is detached from it first.
        m_window->setExamControllerForTesting(nullptr);
        // Waits for exam cards again before the next test uses the first card.
        QTRY_VERIFY_WITH_TIMEOUT(examCardCount(*m_window) > 0, 20000);
    }

    void logoutAsksFirst()
    {
        ModalDriver driver;
        QString variant;
        driver.expect("ConfirmDialog", [&](QWidget* widget) {
            auto* confirm = static_cast<ConfirmDialog*>(widget);
            variant = confirm->property("variant").toString();
            QCOMPARE(confirm->confirmButton()->text(), QStringLiteral("Oui"));
            // Cancelling the danger dialog must not call the quit callback.
            confirm->cancelButton()->click();
        });
        buttonNamed(m_window->dashboardPage(), QStringLiteral("Déconnexion"))->click();
        QTRY_VERIFY(driver.done());
        QCOMPARE(variant, QStringLiteral("danger"));
        QCOMPARE(m_quits, 0);

        driver.expect("ConfirmDialog",
                      [](QWidget* widget) { static_cast<ConfirmDialog*>(widget)->confirmButton()->click(); });
        buttonNamed(m_window->dashboardPage(), QStringLiteral("Déconnexion"))->click();
        // Confirming calls quit once, through the callback counted in m_quits.
        QTRY_COMPARE(m_quits, 1);
    }

    // Runs last: its own window, whose first exam list never comes in time and
    // whose avatar cannot be decoded.
    void serverSilentAtLogin()
    {
        // A 4000 ms delay on the list, well past the 600 ms loading timeout set below.
        QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"), {{QStringLiteral("delayMs"), 4000}}));
        // A one-byte body that cannot be decoded as an image.
        QVERIFY(
            m_server.setFault(QStringLiteral("static/avatar.png"), {{QStringLiteral("body"), QStringLiteral("x")}}));
        AppWindowOptions options = windowOptions();
        options.loadingTimeoutMs = 600;
        testenv::LogCapture log;
        // A second window with its own options; m_window is untouched.
        auto window = logIn(options);
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(stateCardTitle(*window), QStringLiteral("Les examens n'ont pas pu être chargés"),
                                  20000);
        // The timeout shows a fixed connection message in the detail label, not a server text.
        QCOMPARE(cardWidgets(*window).first()->findChildren<QLabel*>().at(1)->text(),
                 QStringLiteral("Impossible de charger les examens. Vérifiez votre connexion internet."));
        // The late answer still replaces the error card.
        QTRY_VERIFY_WITH_TIMEOUT(examCardCount(*window) > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!avatarRecords(log).isEmpty(), 20000);
        QCOMPARE(avatarRecords(log),
                 (QList<QPair<QString, int>>{{QStringLiteral("avatarDecodeFailed"), JsonLogger::Warn}}));
        // With no photo the label falls back to the single letter C, matching the demo name shown
        // in identityAndAvatar.
        QCOMPARE(window->avatarLabel()->text(), QStringLiteral("C"));
        QVERIFY(!window->avatarLabel()->property("photo").toBool());
    }

private:
    AppWindowOptions windowOptions()
    {
        AppWindowOptions options;
        options.configPath = m_dir.filePath(QStringLiteral("config.ini"));
        // The only host an avatar URL may name; the data rows of avatarRefused rely on it.
        options.avatarHosts = {QStringLiteral("127.0.0.1")};
        // Logout calls this counter instead of quitting the test application.
        options.quit = [this]() { ++m_quits; };
        return options;
    }

    std::unique_ptr<AppWindow> logIn(const AppWindowOptions& options)
    {
        ModalDriver driver;
        // Registered before the window is built so the login dialog is answered whenever it opens.
        driver.expect("LoginDialog", signInAsDemo);
        auto window = std::make_unique<AppWindow>(options);
        // nullptr when the window is not visible within 20 s; the driver is destroyed on return
        // either way.
        if (!QTest::qWaitFor([&]() { return window->isVisible(); }, 20000))
            return nullptr;
        return window;
    }

    void restoreCards()
    {
        // Clears every armed fault, reloads, and waits for exam cards, so the next test finds the
        // first entry to be a card.
        QVERIFY(m_server.clearFaults());
        buttonNamed(m_window->dashboardPage(), QStringLiteral("Actualiser"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(examCardCount(*m_window) > 0, 20000);
    }

    QTemporaryDir m_dir;
    TestCerts m_certs;
    TestServer m_server;
    SecondHost m_secondHost;
    // Declared after m_server, so on destruction the window goes before the server and the
    // temporary directory.
    std::unique_ptr<AppWindow> m_window;
    QList<QPair<QString, int>> m_loginAvatarRecords;
    int m_quits = 0;
};

// Creates the application object and runs the private slots in declaration order, which
// serverSilentAtLogin relies on to run last.
QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
