/*
 * Shows a supervisor's page with a status banner, a sign-out button and three tabs: a table of
 * active exams, the details of the selected exam, and the exam configuration. Each refresh,
 * whether from the timer, the button or a finished exam, asks the NetworkManager for the list. Its
 * answer rebuilds m_activeExams, keyed by exam id, and the table, keeping each exam's in-memory
 * photos. Choosing a row sets m_selectedExamId and fetches details and photos, whose answers
 * arrive through signals and are dropped if they concern another exam. m_followNewest and
 * m_viewedPhoto decide which photo stays on screen as new ones arrive, and the configuration tab
 * is filled by applyConfig and sent back as the object built by configObject.
 */
#include "ui/AdminView.h"

#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "ui/kit/AccessibleText.h"
#include "ui/kit/ConfirmDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Component name passed to each JsonLogger warning from this view.
const QString kComp = QStringLiteral("ui");
// Background for every cell of a row whose exam reports at least one security issue; it is always
// paired with kIssueRowText.
const QColor kIssueRowBackground(0xff, 0xc8, 0xc8);
// The pale red row keeps dark text whatever the theme.
const QColor kIssueRowText(0x20, 0x20, 0x40);

// An id sent as text or as an integral number; anything else has none.
QString idOf(const QJsonValue& value)
{
    // Worked cases: "42" gives "42", 42.0 gives "42", 42.5 gives an empty string, and null or a
    // boolean also give an empty string. An empty id makes updateExamsList skip the row and
    // updateExamDetails ignore the answer.
    if (value.isString())
        return value.toString();
    if (value.isDouble() && value.toDouble() == std::floor(value.toDouble()))
        return QString::number(qint64(value.toDouble()));
    return {};
}

// Plain text format, so names, titles and issues from the server are shown as written rather than
// read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Missing keys give empty strings, zero, false or an invalid time. Negative durations are clamped
// to zero, so a remaining_time of -5 becomes 0. photos is left empty here; updateExamsList carries
// it over from the previous list.
ActiveExam ActiveExam::fromJson(const QJsonObject& o)
{
    ActiveExam exam;
    exam.id = idOf(o.value(QStringLiteral("id")));
    exam.status = o.value(QStringLiteral("status")).toString();
    exam.endedBy = o.value(QStringLiteral("ended_by")).toString();
    exam.studentName = o.value(QStringLiteral("student_name")).toString();
    exam.studentEmail = o.value(QStringLiteral("student_email")).toString();
    exam.examTitle = o.value(QStringLiteral("qcm_title")).toString();
    // An absent or unparsable start_time stays invalid, and the table then shows a dash for it.
    exam.startTime = QDateTime::fromString(o.value(QStringLiteral("start_time")).toString(), Qt::ISODate);
    exam.timeLimit = qMax(0, o.value(QStringLiteral("time_limit")).toInt());
    exam.remainingTime = qMax(0, o.value(QStringLiteral("remaining_time")).toInt());
    exam.securityEnabled = o.value(QStringLiteral("security_enabled")).toBool();
    // A security_issues value that is not an array reads as an empty array; entries that are not
    // strings are dropped.
    if (o.contains(QStringLiteral("security_issues"))) {
        const QJsonArray issues = o.value(QStringLiteral("security_issues")).toArray();
        for (const QJsonValue& issue : issues) {
            if (issue.isString())
                exam.securityIssues << issue.toString();
        }
    }
    return exam;
}

// The tab builders run before the connect calls below, because they create the buttons, table and
// selector being connected; connecting first would use null pointers.
AdminView::AdminView(NetworkManager* networkManager, QWidget* parent)
    : QWidget(parent), m_networkManager(networkManager)
{
    // Every timeout re-fetches the active exams; the answer comes back through activeExamsReady or
    // activeExamsFailed.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(kRefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &AdminView::refreshExams);

    auto* root = new QVBoxLayout(this);
    // Above the tabs: a stale list is stale on every tab.
    m_refreshBanner = plainLabel(QString(), this);
    m_refreshBanner->setWordWrap(true);
    m_refreshBanner->setObjectName(QStringLiteral("AdminRefreshBanner"));
    m_refreshBanner->hide();
    root->addWidget(m_refreshBanner);
    // A supervisor signs out from here as a candidate does from the dashboard,
    // with the keyboard too: the window's close box is not enough.
    auto* header = new QHBoxLayout;
    header->addStretch();
    m_logoutButton = new QPushButton(tr("Déconnexion"), this);
    m_logoutButton->setProperty("qstyle", QStringLiteral("ghost"));
    m_logoutButton->setProperty("qsize", QStringLiteral("sm"));
    connect(m_logoutButton, &QPushButton::clicked, this, &AdminView::logoutRequested);
    header->addWidget(m_logoutButton);
    root->addLayout(header);
    m_tabWidget = new QTabWidget(this);
    // Focusable (it hands the focus to its tabs), so a screen reader lists it by name.
    m_tabWidget->setAccessibleName(tr("Supervision"));
    m_tabWidget->addTab(buildActiveExamsTab(), tr("Examens actifs"));
    m_tabWidget->addTab(buildDetailsTab(), tr("Détails"));
    m_tabWidget->addTab(buildConfigTab(), tr("Configuration"));
    // The tabs take the focus like any control (Tab), not only through the arrows of a focused bar.
    m_tabWidget->tabBar()->setFocusPolicy(Qt::StrongFocus);
    root->addWidget(m_tabWidget);
    // Down the page: the tabs, then the open page's controls; signing out
    // comes last, after whichever page is open.
    setTabOrder(m_saveButton, m_logoutButton);

    connect(m_refreshButton, &QPushButton::clicked, this, &AdminView::onRefreshClicked);
    connect(m_examsTable, &QTableWidget::itemSelectionChanged, this, &AdminView::onExamSelected);
    connect(m_messageButton, &QPushButton::clicked, this, &AdminView::onMessageClicked);
    connect(m_forceFinishButton, &QPushButton::clicked, this, &AdminView::onForceFinishClicked);
    connect(m_saveButton, &QPushButton::clicked, this, &AdminView::onConfigChanged);
    // qOverload picks the int overload of currentIndexChanged, which is the one onPhotoChosen
    // takes.
    connect(m_photoSelector, qOverload<int>(&QComboBox::currentIndexChanged), this, &AdminView::onPhotoChosen);

    // With no NetworkManager the page still builds, but no fetches are made and actions only emit
    // this view's own signals.
    if (m_networkManager) {
        NetworkManager* network = m_networkManager;
        connect(network, &NetworkManager::activeExamsReady, this, &AdminView::updateExamsList);
        connect(network, &NetworkManager::activeExamsFailed, this, &AdminView::onExamsRefreshFailed);
        connect(network, &NetworkManager::examDetailsReady, this, &AdminView::updateExamDetails);
        // The result boxes ignore the server's text; showResult picks the title and message from
        // the success flag alone.
        connect(network, &NetworkManager::messageToStudentSent, this, [this](bool success, const QString&) {
            showResult(success, tr("Message envoyé"), tr("Le message a été envoyé avec succès à l'étudiant."),
                       tr("Impossible d'envoyer le message à l'étudiant."));
        });
        // After a successful finish, confirming the box re-fetches the list so the table reflects
        // the ended exam.
        connect(network, &NetworkManager::examFinished, this, [this](bool success, const QString&) {
            showResult(success, tr("Examen terminé"), tr("L'examen a été terminé avec succès."),
                       tr("Impossible de terminer l'examen."), [this]() { refreshExams(); });
        });
        connect(network, &NetworkManager::adminConfigSaved, this, [this](bool success) {
            showResult(success, tr("Configuration enregistrée"), tr("La configuration a été enregistrée avec succès."),
                       tr("Impossible d'enregistrer la configuration."));
        });
        connect(network, &NetworkManager::surveillancePhotoReady, this, &AdminView::insertPhoto);
        connect(network, &NetworkManager::adminConfigReady, this, &AdminView::applyConfig);
    }

    // The timer starts and one fetch is made at once, so the table does not stay empty for a whole
    // interval; the config fetch fills the configuration tab through applyConfig.
    m_refreshTimer->start();
    refreshExams();
    if (m_networkManager)
        m_networkManager->fetchAdminConfig();
}

QWidget* AdminView::buildActiveExamsTab()
{
    m_activeExamsTab = new QWidget(this);
    auto* layout = new QVBoxLayout(m_activeExamsTab);
    // Five columns, in the same order as the cells built in updateExamsList; column 0 holds the
    // exam id, which selection and reselection read back.
    m_examsTable = new QTableWidget(0, 5, m_activeExamsTab);
    m_examsTable->setHorizontalHeaderLabels(
        {tr("ID"), tr("Étudiant"), tr("Examen"), tr("Démarré à"), tr("Temps restant")});
    m_examsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Single whole-row selection means onExamSelected always reads one row.
    m_examsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_examsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_examsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Arrows move between rows; Tab leaves the table instead of cycling its cells.
    m_examsTable->setTabKeyNavigation(false);
    // The first column already names each row.
    m_examsTable->verticalHeader()->hide();
    m_examsTable->setAccessibleName(tr("Examens en cours"));
    layout->addWidget(m_examsTable);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_refreshButton =
        new QPushButton(QIcon::fromTheme(QStringLiteral("view-refresh")), tr("Rafraîchir"), m_activeExamsTab);
    buttons->addWidget(m_refreshButton);
    layout->addLayout(buttons);
    return m_activeExamsTab;
}

// The security group's layout is emptied and refilled by showDetails on every update, and
// showIntegrityPolicy later inserts its line right after that group.
QWidget* AdminView::buildDetailsTab()
{
    m_detailsTab = new QWidget(this);
    auto* layout = new QVBoxLayout(m_detailsTab);

    m_examTitleLabel = plainLabel(tr("Aucun examen sélectionné"), m_detailsTab);
    m_examTitleLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(m_examTitleLabel);
    m_studentLabel = plainLabel(QString(), m_detailsTab);
    m_studentLabel->setWordWrap(true);
    layout->addWidget(m_studentLabel);
    m_timeLabel = plainLabel(QString(), m_detailsTab);
    layout->addWidget(m_timeLabel);
    m_timeProgress = new QProgressBar(m_detailsTab);
    // The 0 to 100 range matches what progressPercent returns when a time limit exists.
    m_timeProgress->setRange(0, 100);
    m_timeProgress->setValue(0);
    m_timeProgress->setTextVisible(true);
    m_timeProgress->setAccessibleName(tr("Part du temps écoulée"));
    // The theme's bars are thin lines; this one carries its percentage.
    m_timeProgress->setStyleSheet(QStringLiteral("QProgressBar { min-height: 16px; max-height: 16px; }"));
    layout->addWidget(m_timeProgress);

    m_securityGroup = new QGroupBox(tr("Statut de sécurité"), m_detailsTab);
    m_securityLayout = new QVBoxLayout(m_securityGroup);
    layout->addWidget(m_securityGroup);

    auto* surveillance = new QGroupBox(tr("Surveillance"), m_detailsTab);
    auto* surveillanceLayout = new QVBoxLayout(surveillance);
    m_photoLabel = new QLabel(surveillance);
    m_photoLabel->setAlignment(Qt::AlignCenter);
    m_photoLabel->setMinimumSize(320, 240);
    // Unscaled, because showPhoto scales each image itself while keeping its aspect ratio.
    m_photoLabel->setScaledContents(false);
    // Themed (light and dark) rather than a fixed pale grey.
    m_photoLabel->setObjectName(QStringLiteral("SurveillancePhoto"));
    m_photoLabel->setAccessibleName(tr("Photo de surveillance"));
    auto* scroll = new QScrollArea(surveillance);
    scroll->setAccessibleName(tr("Photo de surveillance"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_photoLabel);
    surveillanceLayout->addWidget(scroll);
    m_photoSelector = new QComboBox(surveillance);
    // Placeholder until fillPhotoSelector rebuilds the list for an exam.
    m_photoSelector->addItem(tr("Aucune photo disponible"));
    m_photoSelector->setAccessibleName(tr("Photo affichée"));
    surveillanceLayout->addWidget(m_photoSelector);
    // Stretch factor 1 gives the photo area the spare height of the tab.
    layout->addWidget(surveillance, 1);

    auto* messages = new QGroupBox(tr("Messages envoyés"), m_detailsTab);
    auto* messagesLayout = new QVBoxLayout(messages);
    m_messagesLabel = plainLabel(tr("Aucun message envoyé"), messages);
    m_messagesLabel->setWordWrap(true);
    messagesLayout->addWidget(m_messagesLabel);
    layout->addWidget(messages);

    m_actionsGroup = new QGroupBox(tr("Actions"), m_detailsTab);
    auto* actions = new QHBoxLayout(m_actionsGroup);
    m_messageButton = new QPushButton(tr("Envoyer un message"), m_actionsGroup);
    actions->addWidget(m_messageButton);
    m_forceFinishButton = new QPushButton(tr("Forcer la fin de l'examen"), m_actionsGroup);
    m_forceFinishButton->setProperty("qstyle", QStringLiteral("danger"));
    actions->addWidget(m_forceFinishButton);
    layout->addWidget(m_actionsGroup);
    return m_detailsTab;
}

// The values set here are defaults shown until applyConfig replaces them with the server's
// configuration.
QWidget* AdminView::buildConfigTab()
{
    m_configTab = new QWidget(this);
    auto* layout = new QVBoxLayout(m_configTab);
    auto checkBox = [](const QString& text, bool checked, QWidget* parent) {
        auto* box = new QCheckBox(text, parent);
        box->setChecked(checked);
        return box;
    };

    m_securityConfigGroup = new QGroupBox(tr("Sécurité"), m_configTab);
    auto* security = new QVBoxLayout(m_securityConfigGroup);
    m_checkProcessesBox = checkBox(tr("Vérifier les processus interdits"), true, m_securityConfigGroup);
    m_forceFullscreenBox = checkBox(tr("Forcer le mode plein écran"), true, m_securityConfigGroup);
    m_useHooksBox = checkBox(tr("Activer les protections système (Alt+Tab, etc.)"), true, m_securityConfigGroup);
    security->addWidget(m_checkProcessesBox);
    security->addWidget(m_forceFullscreenBox);
    security->addWidget(m_useHooksBox);
    layout->addWidget(m_securityConfigGroup);

    m_surveillanceConfigGroup = new QGroupBox(tr("Surveillance"), m_configTab);
    auto* surveillance = new QVBoxLayout(m_surveillanceConfigGroup);
    m_enablePhotosBox = checkBox(tr("Activer la prise de photos"), true, m_surveillanceConfigGroup);
    surveillance->addWidget(m_enablePhotosBox);
    auto* interval = new QHBoxLayout;
    auto* intervalLabel = new QLabel(tr("Intervalle entre les photos :"), m_surveillanceConfigGroup);
    interval->addWidget(intervalLabel);
    m_photoIntervalSelector = new QComboBox(m_surveillanceConfigGroup);
    // The label names the selector for assistive technology too.
    intervalLabel->setBuddy(m_photoIntervalSelector);
    m_photoIntervalSelector->setAccessibleName(tr("Intervalle entre les photos"));
    // Each item's data is its interval in seconds; configObject sends that value and applyConfig
    // finds the item by it.
    m_photoIntervalSelector->addItem(tr("30 secondes"), 30);
    m_photoIntervalSelector->addItem(tr("1 minute"), 60);
    m_photoIntervalSelector->addItem(tr("2 minutes"), 120);
    m_photoIntervalSelector->addItem(tr("5 minutes"), 300);
    // Index 1 is the 60-second entry.
    m_photoIntervalSelector->setCurrentIndex(1);
    interval->addWidget(m_photoIntervalSelector);
    interval->addStretch();
    surveillance->addLayout(interval);
    m_enableAudioBox = checkBox(tr("Activer l'enregistrement audio (expérimental)"), false, m_surveillanceConfigGroup);
    surveillance->addWidget(m_enableAudioBox);
    layout->addWidget(m_surveillanceConfigGroup);

    m_timeConfigGroup = new QGroupBox(tr("Temps"), m_configTab);
    auto* time = new QVBoxLayout(m_timeConfigGroup);
    m_enableTimeLimitBox = checkBox(tr("Activer la limite de temps"), true, m_timeConfigGroup);
    time->addWidget(m_enableTimeLimitBox);
    auto* duration = new QHBoxLayout;
    auto* durationLabel = new QLabel(tr("Durée par défaut des examens :"), m_timeConfigGroup);
    duration->addWidget(durationLabel);
    m_defaultDurationSpin = new QSpinBox(m_timeConfigGroup);
    durationLabel->setBuddy(m_defaultDurationSpin);
    m_defaultDurationSpin->setAccessibleName(tr("Durée par défaut des examens, en minutes"));
    // setValue clamps to this range, so a server default of 500 minutes is shown as 240 and 0 as
    // 1.
    m_defaultDurationSpin->setRange(1, 240);
    m_defaultDurationSpin->setValue(60);
    m_defaultDurationSpin->setSuffix(tr(" minutes"));
    duration->addWidget(m_defaultDurationSpin);
    duration->addStretch();
    time->addLayout(duration);
    layout->addWidget(m_timeConfigGroup);

    auto* save = new QHBoxLayout;
    save->addStretch();
    m_saveButton = new QPushButton(tr("Enregistrer la configuration"), m_configTab);
    // The theme's colours: white on the former green read at 2.1:1.
    m_saveButton->setProperty("qstyle", QStringLiteral("primary"));
    save->addWidget(m_saveButton);
    layout->addLayout(save);
    layout->addStretch();
    return m_configTab;
}

// Minutes and seconds, with minutes not wrapped into hours: 125 gives "02:05", 3725 gives "62:05",
// and any negative value gives "00:00".
QString AdminView::formatRemaining(int seconds)
{
    const int s = qMax(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The share of time already used, or -1 when there is no limit. Example: a 30-minute limit is 1800
// s, so 450 s remaining gives 100 - 450*100/1800 = 75. More time remaining than the limit gives a
// negative result, clamped to 0. The 64-bit arithmetic keeps seconds*100 from overflowing.
int AdminView::progressPercent(int remainingSeconds, int timeLimitMinutes)
{
    if (timeLimitMinutes <= 0)
        return -1;
    const qint64 percent = 100 - qint64(qMax(0, remainingSeconds)) * 100 / (qint64(timeLimitMinutes) * 60);
    return int(qBound(qint64(0), percent, qint64(100)));
}

// The single path for a list fetch, used by the timer, the refresh button and a confirmed forced
// finish.
void AdminView::refreshExams()
{
    if (m_networkManager)
        m_networkManager->fetchActiveExams();
}

void AdminView::onRefreshClicked()
{
    refreshExams();
}

// m_lastRefresh is set only by a successful updateExamsList, so before the first success the
// banner says the list could not be loaded at all.
void AdminView::onExamsRefreshFailed(int httpStatus)
{
    // What was known stays on screen: rows, selection, photos. Only the banner changes.
    QString text = m_lastRefresh.isValid()
                       ? tr("La liste des examens n'a pas pu être actualisée. Dernière actualisation à %1.")
                             .arg(m_lastRefresh.toLocalTime().toString(QStringLiteral("HH:mm:ss")))
                       : tr("La liste des examens n'a pas pu être chargée.");
    // Expired sessions and refused access get their own advice; any other status, including
    // network failures, promises the automatic retry.
    if (httpStatus == 401)
        text += QLatin1Char(' ') + tr("Votre session a expiré : reconnectez-vous.");
    else if (httpStatus == 403)
        text += QLatin1Char(' ') + tr("Ce compte n'a pas accès à la surveillance.");
    else
        text += QLatin1Char(' ') + tr("Nouvel essai automatique dans 30 secondes.");
    m_refreshBanner->setText(text);
    m_refreshBanner->show();
    JsonLogger::warn(kComp, QStringLiteral("activeExamsRefreshFailed"), {{QStringLiteral("httpCode"), httpStatus}});
}

// Clears the banner and swaps the old map into previous, so m_activeExams starts empty and its
// contains check below only catches repeats within this answer.
void AdminView::updateExamsList(const QJsonArray& exams)
{
    m_lastRefresh = QDateTime::currentDateTimeUtc();
    m_refreshBanner->hide();
    QHash<QString, ActiveExam> previous;
    previous.swap(m_activeExams);
    // clearContents deletes the old items and setRowCount(0) removes the rows before the table is
    // rebuilt in server order.
    m_examsTable->clearContents();
    m_examsTable->setRowCount(0);

    // Rows with an empty id, or an id already seen in this answer, are counted and left out; the
    // first occurrence of a duplicate wins.
    int skipped = 0;
    for (const QJsonValue& value : exams) {
        ActiveExam exam = ActiveExam::fromJson(value.toObject());
        if (exam.id.isEmpty() || m_activeExams.contains(exam.id)) {
            ++skipped;
            continue;
        }
        // Photos live in memory only: a refresh must not lose those of an exam still running.
        exam.photos = previous.value(exam.id).photos;
        m_activeExams.insert(exam.id, exam);

        const int row = m_examsTable->rowCount();
        m_examsTable->insertRow(row);
        const QStringList cells{exam.id, exam.studentName, exam.examTitle,
                                exam.startTime.isValid()
                                    ? exam.startTime.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                                    : QStringLiteral("—"),
                                exam.isEnded() ? tr("Terminé") : formatRemaining(exam.remainingTime)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            // Row colouring follows the reported issues alone, whether or not security is enabled
            // for the exam.
            if (!exam.securityIssues.isEmpty()) {
                item->setBackground(kIssueRowBackground);
                item->setForeground(kIssueRowText);
            }
            m_examsTable->setItem(row, column, item);
        }
    }
    if (skipped > 0)
        JsonLogger::warn(kComp, QStringLiteral("activeExamsSkipped"), {{QStringLiteral("count"), skipped}});

    // With nothing selected there is nothing to restore; a selected exam that is no longer listed
    // clears the details page.
    if (m_selectedExamId.isEmpty())
        return;
    if (!m_activeExams.contains(m_selectedExamId)) {
        clearDetails();
        return;
    }
    // The selected exam stays selected in the rebuilt table.
    for (int row = 0; row < m_examsTable->rowCount(); ++row) {
        if (m_examsTable->item(row, 0) && m_examsTable->item(row, 0)->text() == m_selectedExamId) {
            // Signals are blocked so reselecting the row does not run onExamSelected, which would
            // reset nothing but repeat the fetches made just below.
            const QSignalBlocker blocker(m_examsTable);
            m_examsTable->selectRow(row);
            break;
        }
    }
    // Each successful refresh also re-fetches the selected exam's details and photos, keeping the
    // details tab current with the timer.
    showDetails(m_activeExams.value(m_selectedExamId));
    if (m_networkManager) {
        m_networkManager->fetchExamDetails(m_selectedExamId);
        m_networkManager->fetchSurveillancePhotos(m_selectedExamId);
    }
}

// An empty selection leaves the details page as it is; otherwise the id is read from column 0 of
// the selected row.
void AdminView::onExamSelected()
{
    const QModelIndexList rows = m_examsTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // item can return null for a cell without an item.
    const QTableWidgetItem* idItem = m_examsTable->item(rows.first().row(), 0);
    if (idItem)
        showExamDetails(idItem->text());
}

// Ids not in the current list are ignored. Switching to another exam resets photo following and
// clears the old exam's messages; re-choosing the same exam keeps them.
void AdminView::showExamDetails(const QString& examId)
{
    if (!m_activeExams.contains(examId))
        return;
    if (examId != m_selectedExamId) {
        m_followNewest = true;
        m_viewedPhoto = 0;
        showMessages({});
    }
    m_selectedExamId = examId;
    const ActiveExam& exam = m_activeExams[examId];
    // Until the details arrive the title names the new exam, not the previous one.
    m_examTitleLabel->setText(tr("Examen: %1").arg(exam.examTitle));
    showDetails(exam);
    if (m_networkManager) {
        m_networkManager->fetchExamDetails(examId);
        m_networkManager->fetchSurveillancePhotos(examId);
    }
}

// Answers without a usable id, or about an exam that is no longer selected or listed, are dropped.
void AdminView::updateExamDetails(const QJsonObject& details)
{
    const QString id = idOf(details.value(QStringLiteral("id")));
    // A late answer about an exam no longer selected must not retitle the page.
    if (id.isEmpty() || id != m_selectedExamId || !m_activeExams.contains(id))
        return;
    const ActiveExam& exam = m_activeExams[id];
    // Missing question counts read as 0, giving "0/0".
    m_examTitleLabel->setText(tr("Examen: %1\nQuestions: %2/%3 répondues")
                                  .arg(exam.examTitle)
                                  .arg(details.value(QStringLiteral("questions_answered")).toInt())
                                  .arg(details.value(QStringLiteral("questions_total")).toInt()));
    // Messages and the integrity line come only from this answer; showDetails then refreshes the
    // rest from the listed exam.
    showMessages(details.value(QStringLiteral("messages")).toArray());
    showDetails(exam);
    showIntegrityPolicy(details.value(QStringLiteral("integrity_policy")).toObject());
}

// The label is found by object name, so it is created once per details tab and reused afterwards.
void AdminView::showIntegrityPolicy(const QJsonObject& policy)
{
    // One line under the security status, made on first use.
    auto* label = m_detailsTab->findChild<QLabel*>(QStringLiteral("IntegrityPolicy"));
    if (!label) {
        label = plainLabel(QString(), m_detailsTab);
        label->setObjectName(QStringLiteral("IntegrityPolicy"));
        label->setWordWrap(true);
        // Inserted right after the security group; if the tab's layout is not a vertical box, the
        // label is created but not placed.
        if (auto* layout = qobject_cast<QVBoxLayout*>(m_detailsTab->layout()))
            layout->insertWidget(layout->indexOf(m_securityGroup) + 1, label);
    }
    // Servers without workstation checks send nothing: nothing to show.
    label->setVisible(!policy.isEmpty());
    // Each check shows "bloque" for "block", "désactivé" for "off", and "signale" for anything
    // else, absent included. For example {"screens":"block"} shows screens as blocking and the
    // three others as reporting.
    const QList<QPair<QString, QString>> checks{{QStringLiteral("virtualMachine"), tr("machine virtuelle")},
                                                {QStringLiteral("remoteSession"), tr("session à distance")},
                                                {QStringLiteral("screens"), tr("écrans")},
                                                {QStringLiteral("clipboard"), tr("presse-papiers")}};
    QStringList parts;
    for (const auto& [key, name] : checks) {
        const QString mode = policy.value(key).toString();
        const QString shown = mode == QLatin1String("block") ? tr("bloque")
                              : mode == QLatin1String("off") ? tr("désactivé")
                                                             : tr("signale");
        parts << QStringLiteral("%1 : %2").arg(name, shown);
    }
    label->setText(tr("Poste de travail — %1").arg(parts.join(QStringLiteral(", "))));
}

// Rebuilds the student, time, progress, security and photo parts from the listed exam; the title
// is left to showExamDetails and updateExamDetails.
void AdminView::showDetails(const ActiveExam& exam)
{
    m_studentLabel->setText(QStringLiteral("%1 (%2)").arg(exam.studentName, exam.studentEmail));
    if (exam.isEnded())
        m_timeLabel->setText(exam.endedBy.isEmpty() ? tr("Examen terminé par un surveillant")
                                                    : tr("Examen terminé par %1").arg(exam.endedBy));
    else
        m_timeLabel->setText(tr("Temps restant: %1").arg(formatRemaining(exam.remainingTime)));
    // Messaging and forcing the end are offered only while the exam is still running.
    m_messageButton->setEnabled(!exam.isEnded());
    m_forceFinishButton->setEnabled(!exam.isEnded());
    // A result of -1 means no time limit: the bar is set to 0 and shows a dash instead of a
    // percentage.
    const int percent = progressPercent(exam.remainingTime, exam.timeLimit);
    // Without a time limit there is no share to show.
    m_timeProgress->setValue(qMax(0, percent));
    m_timeProgress->setFormat(percent < 0 ? QStringLiteral("—") : QStringLiteral("%p%"));

    // The lines are rebuilt on every call, so old issues never pile up.
    clearSecurityLines();
    // Coloured by the theme's tones, which keep 4.5:1 on the surface in both variants.
    auto addLine = [this](const QString& text, const char* tone, bool strong) {
        QLabel* label = plainLabel(text, m_securityGroup);
        label->setWordWrap(true);
        label->setProperty("tone", QString::fromLatin1(tone));
        QFont font = label->font();
        font.setBold(strong);
        label->setFont(font);
        accessibletext::describe(label, text);
        m_securityLayout->addWidget(label);
    };
    // Issues are listed only when security is enabled; an exam with security off gets the warning
    // line even if issues were reported.
    if (exam.securityEnabled && !exam.securityIssues.isEmpty()) {
        addLine(tr("⚠️ Problèmes de sécurité détectés:"), "danger", true);
        for (const QString& issue : exam.securityIssues)
            addLine(QStringLiteral("• ") + issue, "danger", false);
    } else if (exam.securityEnabled) {
        addLine(tr("✅ Aucun problème de sécurité détecté"), "success", true);
    } else {
        addLine(tr("⚠️ Sécurité désactivée pour cet examen"), "warning", true);
    }

    fillPhotoSelector(exam.photos);
}

// takeAt(0) empties the layout from the front; widget() is null for non-widget items, and deleting
// null does nothing.
void AdminView::clearSecurityLines()
{
    while (QLayoutItem* item = m_securityLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Photos are held newest first, so index 0 is the latest one.
void AdminView::fillPhotoSelector(const QList<ActiveExam::Photo>& photos)
{
    // Rebuilt without signals: the index passes through -1 on the way.
    {
        // clear() moves the index to -1; unblocked, that would reach onPhotoChosen and switch
        // photo following back on.
        const QSignalBlocker blocker(m_photoSelector);
        m_photoSelector->clear();
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < photos.size(); ++i) {
            // The server's time, in the supervisor's own time zone; a photo
            // handed over without one gets an estimate from its position.
            const QDateTime takenAt = photos.at(i).takenAt;
            // A photo without a time is shown as one minute older per position: the third (i = 2)
            // appears two minutes before now.
            const QDateTime shown = takenAt.isValid() ? takenAt.toLocalTime() : now.addSecs(-60 * i);
            m_photoSelector->addItem(tr("Photo #%1 (%2)").arg(i + 1).arg(shown.toString(QStringLiteral("HH:mm:ss"))));
        }
        if (photos.isEmpty())
            m_photoSelector->addItem(tr("Aucune photo disponible"));
        m_photoSelector->setCurrentIndex(0);
    }
    if (photos.isEmpty()) {
        m_photoLabel->clear();
        return;
    }
    // When following the newest photo, index 0 is used; otherwise the photo with the remembered
    // cache key is used, falling back to 0 if it has been dropped.
    int index = 0;
    if (!m_followNewest) {
        for (int i = 0; i < photos.size(); ++i) {
            if (photos.at(i).image.cacheKey() == m_viewedPhoto) {
                index = i;
                break;
            }
        }
    }
    {
        // Blocked again so restoring the index does not count as the supervisor's choice; the
        // photo is shown directly instead.
        const QSignalBlocker blocker(m_photoSelector);
        m_photoSelector->setCurrentIndex(index);
    }
    showPhoto(index);
}

// Choosing the newest entry (0), or the -1 of an emptied list, resumes following new photos; any
// other entry pins the current one.
void AdminView::onPhotoChosen(int index)
{
    m_followNewest = index <= 0;
    showPhoto(index);
}

// Rebuilds the whole messages label from the array; an empty array shows the "none sent" text.
void AdminView::showMessages(const QJsonArray& messages)
{
    const auto time = [](const QJsonValue& value) {
        const QDateTime at = QDateTime::fromString(value.toString(), Qt::ISODate);
        return at.isValid() ? at.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QString();
    };
    QStringList lines;
    for (const QJsonValue& value : messages) {
        const QJsonObject m = value.toObject();
        QString text = m.value(QStringLiteral("message")).toString().simplified();
        // Whitespace is collapsed first, then anything over 60 characters keeps 59 plus an
        // ellipsis, for 60 in all.
        if (text.size() > 60)
            text = text.left(59) + QChar(0x2026);
        // A missing or unparsable time reads as empty, so the state falls through to the next
        // case: read beats delivered, and delivered beats not yet delivered.
        const QString delivered = time(m.value(QStringLiteral("delivered_at")));
        const QString read = time(m.value(QStringLiteral("read_at")));
        QString state;
        if (!read.isEmpty())
            state = tr("lu à %1").arg(read);
        else if (!delivered.isEmpty())
            state = tr("remis à %1, pas encore lu").arg(delivered);
        else
            state = tr("pas encore remis");
        lines << tr("%1 « %2 » : %3").arg(time(m.value(QStringLiteral("sent_at"))), text, state);
    }
    m_messagesLabel->setText(lines.isEmpty() ? tr("Aucun message envoyé") : lines.join(QLatin1Char('\n')));
}

// Resets the selection state and every part of the details page; both action buttons are
// re-enabled, and their handlers do nothing while no exam is selected.
void AdminView::clearDetails()
{
    m_selectedExamId.clear();
    m_followNewest = true;
    m_viewedPhoto = 0;
    showMessages({});
    m_messageButton->setEnabled(true);
    m_forceFinishButton->setEnabled(true);
    m_examTitleLabel->setText(tr("Aucun examen sélectionné"));
    m_studentLabel->clear();
    m_timeLabel->clear();
    m_timeProgress->setValue(0);
    m_timeProgress->setFormat(QStringLiteral("%p%"));
    clearSecurityLines();
    fillPhotoSelector({});
}

// Out-of-range indexes, including the -1 of an empty selector, and a missing exam leave the
// current picture.
void AdminView::showPhoto(int index)
{
    const auto exam = m_activeExams.constFind(m_selectedExamId);
    if (m_selectedExamId.isEmpty() || exam == m_activeExams.constEnd() || index < 0 || index >= exam->photos.size())
        return;
    // The cache key identifies the shown image so fillPhotoSelector can find it again after photos
    // are added.
    m_viewedPhoto = exam->photos.at(index).image.cacheKey();
    // The image is scaled to the label's current size, so a later resize does not rescale it.
    m_photoLabel->setPixmap(QPixmap::fromImage(exam->photos.at(index).image)
                                .scaled(m_photoLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// A photo without an id is never matched as a duplicate, and its missing time makes the selector
// estimate one.
void AdminView::updateSurveillancePhoto(const QString& examId, const QImage& photo)
{
    insertPhoto(examId, QString(), photo, QDateTime());
}

// Photos for unlisted exams and null images are ignored.
void AdminView::insertPhoto(const QString& examId, const QString& photoId, const QImage& photo,
                            const QDateTime& takenAt)
{
    auto exam = m_activeExams.find(examId);
    if (exam == m_activeExams.end() || photo.isNull())
        return;
    // Each refresh fetches the latest photos again; those already held are kept once.
    if (!photoId.isEmpty()) {
        for (const ActiveExam::Photo& held : exam->photos) {
            if (held.id == photoId)
                return;
        }
    }
    // The newest goes in front; beyond kMaxPhotos the oldest are dropped from the back.
    exam->photos.prepend({photoId, photo, takenAt});
    while (exam->photos.size() > ActiveExam::kMaxPhotos)
        exam->photos.removeLast();
    // Only the selected exam's page is redrawn, through showDetails, which also refills the photo
    // selector.
    if (examId == m_selectedExamId)
        showDetails(*exam);
}

// getText blocks until the box closes; whitespace-only text is refused, but accepted text is sent
// as typed, untrimmed.
void AdminView::onMessageClicked()
{
    if (!m_activeExams.contains(m_selectedExamId))
        return;
    // The list may refresh while the box is open: the exam is the one chosen now.
    const QString examId = m_selectedExamId;
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Envoyer un message"), tr("Message pour l'étudiant:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || text.trimmed().isEmpty())
        return;
    // The signal goes out to listeners and the NetworkManager is also called directly; the reply
    // comes through messageToStudentSent.
    emit messageToStudent(examId, text);
    if (m_networkManager)
        m_networkManager->sendMessageToStudent(examId, text);
}

// One confirmation at a time: while one is visible, a second click raises that box instead of
// opening another.
void AdminView::onForceFinishClicked()
{
    if (!m_activeExams.contains(m_selectedExamId))
        return;
    if (m_forceFinishDialog && m_forceFinishDialog->isVisible()) {
        m_forceFinishDialog->raise();
        m_forceFinishDialog->activateWindow();
        return;
    }
    // The id is captured now, so the result callback acts on this exam even if the selection
    // changes while the box is open.
    const QString examId = m_selectedExamId;
    auto* dialog = new ConfirmDialog(
        tr("Confirmation"),
        tr("Êtes-vous sûr de vouloir forcer la fin de l'examen pour %1 ?").arg(m_activeExams[examId].studentName),
        ConfirmDialog::Danger, this);
    dialog->setConfirmText(tr("Forcer la fin"));
    dialog->setCancelText(tr("Annuler"));
    // open() returns at once; the choice arrives later through onResult, and cancelling does
    // nothing.
    dialog->onResult = [this, examId](bool confirmed) {
        if (!confirmed)
            return;
        emit forceFinishExam(examId);
        if (m_networkManager)
            m_networkManager->forceFinishExam(examId);
    };
    m_forceFinishDialog = dialog;
    dialog->open();
}

// The keys mirror those read by applyConfig: photo_interval is the selected item's seconds and
// default_time_limit the spin box minutes.
QJsonObject AdminView::configObject() const
{
    return QJsonObject{
        {QStringLiteral("security"),
         QJsonObject{{QStringLiteral("check_processes"), m_checkProcessesBox->isChecked()},
                     {QStringLiteral("force_fullscreen"), m_forceFullscreenBox->isChecked()},
                     {QStringLiteral("use_hooks"), m_useHooksBox->isChecked()}}},
        {QStringLiteral("surveillance"),
         QJsonObject{{QStringLiteral("enable_photos"), m_enablePhotosBox->isChecked()},
                     {QStringLiteral("photo_interval"), m_photoIntervalSelector->currentData().toInt()},
                     {QStringLiteral("enable_recording"), m_enableAudioBox->isChecked()}}},
        {QStringLiteral("time"), QJsonObject{{QStringLiteral("enable_time_limit"), m_enableTimeLimitBox->isChecked()},
                                             {QStringLiteral("default_time_limit"), m_defaultDurationSpin->value()}}},
    };
}

// Only values of the expected type are applied; missing or mistyped entries keep the widget's
// current value.
void AdminView::applyConfig(const QJsonObject& config)
{
    auto setBox = [](QCheckBox* box, const QJsonValue& value) {
        if (value.isBool())
            box->setChecked(value.toBool());
    };
    const QJsonObject security = config.value(QStringLiteral("security")).toObject();
    setBox(m_checkProcessesBox, security.value(QStringLiteral("check_processes")));
    setBox(m_forceFullscreenBox, security.value(QStringLiteral("force_fullscreen")));
    setBox(m_useHooksBox, security.value(QStringLiteral("use_hooks")));
    const QJsonObject surveillance = config.value(QStringLiteral("surveillance")).toObject();
    setBox(m_enablePhotosBox, surveillance.value(QStringLiteral("enable_photos")));
    setBox(m_enableAudioBox, surveillance.value(QStringLiteral("enable_recording")));
    const QJsonValue interval = surveillance.value(QStringLiteral("photo_interval"));
    // An interval not among the four items, such as 45, is ignored and the selection stays.
    const int intervalIndex = interval.isDouble() ? m_photoIntervalSelector->findData(interval.toInt()) : -1;
    if (intervalIndex >= 0)
        m_photoIntervalSelector->setCurrentIndex(intervalIndex);
    const QJsonObject time = config.value(QStringLiteral("time")).toObject();
    setBox(m_enableTimeLimitBox, time.value(QStringLiteral("enable_time_limit")));
    const QJsonValue duration = time.value(QStringLiteral("default_time_limit"));
    if (duration.isDouble())
        m_defaultDurationSpin->setValue(duration.toInt());
}

// Runs only from the save button; the outcome is shown by the adminConfigSaved handler.
void AdminView::onConfigChanged()
{
    if (m_networkManager)
        m_networkManager->saveAdminConfig(configObject());
}

// Success shows an information box with successText; failure shows a warning titled as an error
// with failureText.
void AdminView::showResult(bool success, const QString& title, const QString& successText, const QString& failureText,
                           const std::function<void()>& onConfirmed)
{
    auto* dialog = success ? new ConfirmDialog(title, successText, ConfirmDialog::Info, this)
                           : new ConfirmDialog(tr("Erreur"), failureText, ConfirmDialog::Warning, this);
    dialog->setConfirmText(tr("Ok"));
    dialog->setSingleButton(true);
    // The follow-up runs only after a success, and only when the box is confirmed.
    if (success && onConfirmed) {
        dialog->onResult = [onConfirmed](bool confirmed) {
            if (confirmed)
                onConfirmed();
        };
    }
    dialog->open();
}
