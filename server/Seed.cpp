/*
 * Fills a new database with demonstration content and draws the two PNG files that content points
 * to. populate walks a fixed in-memory table of exams, questions and answers. Inside one
 * transaction it inserts two users, each exam with its questions (answers stored as compact JSON
 * text), assignments, one finished submission, the forbidden-process list and a settings row, and
 * it rolls everything back on the first failed statement. ensureStaticFiles does not touch the
 * database: it writes each image under the media directory's static folder only when that file is
 * absent, at the same relative paths the user and question rows store.
 */
#include "Seed.h"

#include "Crypto.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QBuffer>

namespace seed {

namespace {

// One answer choice; correct marks it as part of the key, and several answers may be correct on a
// multiple-choice question.
struct Answer {
    const char* text;
    bool correct;
};

// seconds becomes the question's time_limit column; multiple selects the type "multiple" over
// "single"; image defaults to null, is a path relative to the media directory, and a null image is
// stored as SQL NULL.
struct Question {
    const char* text;
    bool multiple;
    int seconds;
    QList<Answer> answers;
    const char* explanation;
    const char* image = nullptr;
};

// id is inserted explicitly rather than generated, so the assignments and the submission in
// populate can name exams by these literal numbers; minutes becomes the exam's time_limit.
struct Exam {
    int id;
    const char* title;
    const char* description;
    const char* difficulty;
    int minutes;
    QList<Question> questions;
};

// Builds the seed table anew on each call; the order of questions inside an exam fixes their
// stored position, counted from 0.
QList<Exam> exams()
{
    return {
        {1,
         "Réseaux informatiques : les bases",
         "Adresses, protocoles et matériel des réseaux locaux.",
         "Débutant",
         20,
         {
             {"Quel protocole attribue automatiquement une adresse IP à un poste ?",
              false,
              45,
              {{"DNS", false}, {"DHCP", true}, {"ARP", false}, {"SMTP", false}},
              "DHCP distribue les adresses et les paramètres réseau."},
             {"Quel équipement relie les postes du schéma ci-dessous ?",
              false,
              60,
              {{"Un routeur", false}, {"Un commutateur", true}, {"Un pare-feu", false}, {"Un modem", false}},
              "Les postes d'un même réseau local sont reliés par un commutateur.",
              "static/question-network.png"},
             {"Combien de bits compte une adresse IPv4 ?",
              false,
              30,
              {{"16", false}, {"32", true}, {"64", false}, {"128", false}},
              "Une adresse IPv4 compte quatre octets."},
             {"Quel port utilise HTTPS par défaut ?",
              false,
              30,
              {{"80", false}, {"21", false}, {"443", true}, {"8080", false}},
              "HTTPS écoute par défaut sur le port 443."},
         }},
        {2,
         "Sécurité des systèmes",
         "Bonnes pratiques de sécurité du poste de travail et des comptes.",
         "Intermédiaire",
         30,
         {
             {"Quelles pratiques renforcent un mot de passe ?",
              true,
              60,
              {{"Le rendre long", true},
               {"Le réutiliser partout", false},
               {"Utiliser un gestionnaire de mots de passe", true},
               {"Le noter sur l'écran", false}},
              "Longueur et unicité, confiées à un gestionnaire."},
             {"Que signifie l'abréviation 2FA ?",
              false,
              30,
              {{"Deux pare-feu actifs", false},
               {"Authentification à deux facteurs", true},
               {"Deux fichiers d'audit", false},
               {"Double format d'archive", false}},
              "Un second facteur s'ajoute au mot de passe."},
             {"Lesquels sont des logiciels malveillants ?",
              true,
              45,
              {{"Rançongiciel", true}, {"Cheval de Troie", true}, {"Pare-feu", false}, {"Ver", true}},
              "Le pare-feu protège ; les trois autres attaquent."},
             {"Quel est le premier réflexe face à un courriel d'hameçonnage ?",
              false,
              40,
              {{"Cliquer pour vérifier", false},
               {"Le signaler sans ouvrir les liens", true},
               {"Répondre à l'expéditeur", false},
               {"Le transférer à ses collègues", false}},
              "On signale sans interagir."},
             {"Quelles données faut-il chiffrer sur un ordinateur portable ?",
              true,
              45,
              {{"Le disque entier", true}, {"Les sauvegardes", true}, {"Le fond d'écran", false}},
              "Tout ce qui peut quitter le bureau."},
         }},
        {3,
         "Programmation C++",
         "Notions essentielles du langage C++ moderne.",
         "Avancé",
         25,
         {
             {"Quels pointeurs intelligents fournit la bibliothèque standard ?",
              true,
              45,
              {{"std::unique_ptr", true},
               {"std::shared_ptr", true},
               {"std::auto_vector", false},
               {"std::weak_ptr", true}},
              "unique_ptr, shared_ptr et weak_ptr."},
             {"Que garantit le mot-clé constexpr sur une fonction ?",
              false,
              40,
              {{"Qu'elle est toujours inline", false},
               {"Qu'elle peut être évaluée à la compilation", true},
               {"Qu'elle ne lève pas d'exception", false},
               {"Qu'elle est virtuelle", false}},
              "Elle peut être évaluée à la compilation."},
             {"Quels conteneurs gardent leurs éléments contigus en mémoire ?",
              true,
              45,
              {{"std::vector", true}, {"std::list", false}, {"std::array", true}, {"std::map", false}},
              "vector et array sont contigus."},
             {"Quelle règle décrit la gestion des ressources par les objets ?",
              false,
              30,
              {{"SOLID", false}, {"RAII", true}, {"DRY", false}, {"KISS", false}},
              "RAII lie une ressource à la durée de vie d'un objet."},
         }},
        {4,
         "Culture numérique",
         "Histoire et notions générales de l'informatique.",
         "Débutant",
         15,
         {
             {"Que signifie l'abréviation URL ?",
              false,
              30,
              {{"Uniform Resource Locator", true}, {"Universal Routing Link", false}, {"User Remote Login", false}},
              "Uniform Resource Locator."},
             {"Quelle unité vaut 1024 octets ?",
              false,
              30,
              {{"Un kilooctet", false}, {"Un kibioctet", true}, {"Un mégaoctet", false}},
              "Le kibioctet vaut 1024 octets ; le kilooctet en vaut 1000."},
             {"Quels formats sont des formats d'image ?",
              true,
              45,
              {{"PNG", true}, {"JPEG", true}, {"CSV", false}},
              "PNG et JPEG."},
         }},
        {5,
         "Bases de données relationnelles",
         "Modèle relationnel, SQL et transactions.",
         "Intermédiaire",
         30,
         {
             {"Quelle clause filtre les lignes d'une requête SELECT ?",
              false,
              30,
              {{"ORDER BY", false}, {"WHERE", true}, {"GROUP BY", false}},
              "WHERE filtre les lignes."},
             {"Quelles propriétés forment l'acronyme ACID ?",
              true,
              60,
              {{"Atomicité", true}, {"Cohérence", true}, {"Isolation", true}, {"Disponibilité", false}},
              "Atomicité, cohérence, isolation, durabilité."},
         }},
    };
}

// Numbers answers from 1 in list order and restarts at 1 for every question; for the DHCP question
// the objects get ids 1 to 4 and only id 2 has is_correct true.
QJsonArray answersJson(const QList<Answer>& answers)
{
    QJsonArray out;
    int id = 1;
    for (const Answer& a : answers) {
        out.append(QJsonObject{{QStringLiteral("id"), id++},
                               {QStringLiteral("text"), QString::fromUtf8(a.text)},
                               {QStringLiteral("is_correct"), a.correct}});
    }
    return out;
}

// Both seeded users receive a hash of the same configured demo password; on a failed insert the
// database's last error goes into *error, which populate's fail handler then keeps.
bool insertUser(ServerContext* context, const QString& email, const QString& name, const QString& avatar, int tokens,
                QString* error)
{
    const crypto::StoredPassword hash = crypto::hashPassword(context->options->demoPassword);
    // The proctoring key is drawn separately for each user: 32 random bytes written as 64 hex
    // characters.
    const qint64 id = context->db->insert(
        QStringLiteral("INSERT INTO users(email, name, password_hash, password_salt, password_iterations, "
                       "avatar_path, tokens, proctoring_key) VALUES(?,?,?,?,?,?,?,?)"),
        {email, name, hash.hash, hash.salt, hash.iterations, avatar, tokens,
         QString::fromLatin1(crypto::randomBytes(32).toHex())});
    if (id < 0) {
        *error = context->db->lastError();
        return false;
    }
    return true;
}

// QSaveFile writes to a temporary file and replaces path only on commit, so a failed open, encode
// or commit leaves no half-written PNG; all three failures give the same message.
bool writeImage(const QImage& image, const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// Draws a 256 by 256 placeholder portrait: a diagonal two-colour gradient square, then a
// translucent white circle of radius 46 for the head and a closed curve for the shoulders.
QImage avatarImage()
{
    // Starts transparent, though the gradient rectangle drawn next covers every pixel.
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 256, 256);
    bg.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    bg.setColorAt(1, QColor(0x8b, 0x5c, 0xf6));
    p.setBrush(bg);
    // No pen, so every shape below is filled without an outline.
    p.setPen(Qt::NoPen);
    p.drawRect(0, 0, 256, 256);
    // A stylised head and shoulders, no text: the server has no fonts.
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawEllipse(QPointF(128, 100), 46, 46);
    QPainterPath shoulders;
    shoulders.moveTo(44, 256);
    // With both control points at height 170 the curve rises from the bottom edge between x 44 and
    // 212; closeSubpath returns along the bottom edge so the filled area forms the shoulders.
    shoulders.cubicTo(44, 170, 212, 170, 212, 256);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    return img;
}

// Draws the diagram for the network question: a wide box at the centre joined by lines to five
// smaller boxes.
QImage networkImage()
{
    QImage img(640, 360, QImage::Format_RGB32);
    img.fill(QColor(0xf8, 0xfa, 0xfc));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF hub(320, 180);
    const QList<QPointF> hosts{{100, 70}, {540, 70}, {100, 290}, {540, 290}, {320, 320}};
    p.setPen(QPen(QColor(0x64, 0x74, 0x8b), 4));
    // All lines are drawn before any box, so each box hides the ends of its lines at the hub and
    // at the host.
    for (const QPointF& h : hosts)
        p.drawLine(hub, h);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0e, 0xa5, 0xe9));
    // Boxes are centred on their points: the hub box spans x 250 to 390 and y 158 to 202.
    p.drawRoundedRect(QRectF(hub.x() - 70, hub.y() - 22, 140, 44), 8, 8);
    p.setBrush(QColor(0x22, 0xc5, 0x5e));
    for (const QPointF& h : hosts)
        p.drawRoundedRect(QRectF(h.x() - 40, h.y() - 28, 80, 56), 6, 6);
    return img;
}

} // namespace

// Existing files are never overwritten, so a changed drawing only reaches a media directory that
// lacks the file.
bool ensureStaticFiles(const QString& mediaDir, QString* error)
{
    QDir dir(mediaDir);
    // mkpath also succeeds when the folder already exists, so repeated starts pass here.
    if (!dir.mkpath(QStringLiteral("static"))) {
        *error = QStringLiteral("cannot create ") + dir.filePath(QStringLiteral("static"));
        return false;
    }
    const QString avatar = dir.filePath(QStringLiteral("static/avatar.png"));
    if (!QFileInfo::exists(avatar) && !writeImage(avatarImage(), avatar, error))
        return false;
    const QString network = dir.filePath(QStringLiteral("static/question-network.png"));
    if (!QFileInfo::exists(network) && !writeImage(networkImage(), network, error))
        return false;
    return true;
}

// Expects *error to start empty, because fail only fills it when nothing has set a message yet.
// The whole seed is one transaction: a failure anywhere rolls back every row inserted before it.
bool populate(ServerContext* context, QString* error)
{
    Database* db = context->db;
    if (!db->transaction()) {
        *error = db->lastError();
        return false;
    }
    // Keeps a message already set by insertUser, otherwise takes the database's last error, then
    // rolls back and returns false so each failure site can simply return fail().
    auto fail = [&]() {
        if (error->isEmpty())
            *error = db->lastError();
        db->rollback();
        return false;
    };

    // The rows below name users by the literal ids 1 and 2, matching the order of these two
    // inserts into an empty table; only the first user gets the avatar and 5 tokens.
    if (!insertUser(context, QString::fromLatin1(kDemoEmail), QStringLiteral("Camille Durand"),
                    QStringLiteral("static/avatar.png"), 5, error) ||
        !insertUser(context, QString::fromLatin1(kSecondEmail), QStringLiteral("Louis Martin"), QString(), 0, error))
        return fail();

    for (const Exam& exam : exams()) {
        // price is 3 for exam 5 and 0 for every other exam.
        if (db->insert(QStringLiteral("INSERT INTO exams(id, title, description, difficulty, time_limit, price) "
                                      "VALUES(?,?,?,?,?,?)"),
                       {exam.id, QString::fromUtf8(exam.title), QString::fromUtf8(exam.description),
                        QString::fromUtf8(exam.difficulty), exam.minutes, exam.id == 5 ? 3 : 0}) < 0)
            return fail();
        // Positions restart at 0 for each exam and follow the order of the table.
        int position = 0;
        for (const Question& q : exam.questions) {
            const QByteArray answers = QJsonDocument(answersJson(q.answers)).toJson(QJsonDocument::Compact);
            // A missing image is bound as a null QVariant of string type, so the column holds SQL
            // NULL rather than an empty path.
            if (db->insert(QStringLiteral("INSERT INTO questions(exam_id, position, question_text, type, time_limit, "
                                          "image_path, answers, explanation) VALUES(?,?,?,?,?,?,?,?)"),
                           {exam.id, position++, QString::fromUtf8(q.text),
                            q.multiple ? QStringLiteral("multiple") : QStringLiteral("single"), q.seconds,
                            q.image ? QString::fromLatin1(q.image) : QVariant(QMetaType(QMetaType::QString)),
                            QString::fromUtf8(answers), QString::fromUtf8(q.explanation)}) < 0)
                return fail();
        }
    }

    // Exam 1 twice, exams 2 and 3 once for the demo candidate; exam 4 is
    // already done; exam 5 is only on the marketplace.
    const qint64 now = ServerContext::nowMs();
    // Pairs are (user id, exam id); the repeated pair {1, 1} inserts two separate rows, each its
    // own assignment.
    const QList<QPair<int, int>> assignments{{1, 1}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 2}};
    for (const auto& a : assignments) {
        if (db->insert(QStringLiteral("INSERT INTO assignments(user_id, exam_id, assigned_at) VALUES(?,?,?)"),
                       {a.first, a.second, now}) < 0)
            return fail();
    }
    // Result document stored with the finished submission: 2 correct out of 3 gives 66.67 percent,
    // and the same figures are repeated in the submission's own columns.
    const QJsonObject result{{QStringLiteral("success"), true},
                             {QStringLiteral("score"), 2},
                             {QStringLiteral("percentage"), 66.67},
                             {QStringLiteral("correctAnswers"), 2},
                             {QStringLiteral("totalQuestions"), 3},
                             {QStringLiteral("timeSpent"), 412},
                             {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 0}}}};
    // created_at lies three days back: 86400000 ms per day times 3 is 259200000 ms before now; the
    // answers object is keyed by question position.
    const qint64 submissionId = db->insert(
        QStringLiteral("INSERT INTO submissions(user_id, exam_id, correlation_id, score, percentage, correct_answers, "
                       "total_questions, time_spent, answers, metrics, result, created_at) "
                       "VALUES(1, 4, NULL, 2, 66.67, 2, 3, 412, ?, ?, ?, ?)"),
        {QStringLiteral("{\"0\":0,\"1\":0,\"2\":3}"), QStringLiteral("{\"retriesCount\":0}"),
         QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)), now - 86400000LL * 3});
    // Links the assignment of user 1 to exam 4 to this submission, so that assignment is recorded
    // as used.
    if (submissionId < 0 || !db->exec(QStringLiteral("UPDATE assignments SET used_by_submission = ? "
                                                     "WHERE user_id = 1 AND exam_id = 4"),
                                      {submissionId}))
        return fail();

    // Each entry is a process name, a display label and a category, bound in that order.
    const QList<QStringList> forbidden{
        {QStringLiteral("obs64.exe"), QStringLiteral("OBS Studio"), QStringLiteral("screen_recording")},
        {QStringLiteral("anydesk.exe"), QStringLiteral("AnyDesk"), QStringLiteral("remote_access")},
        {QStringLiteral("teamviewer.exe"), QStringLiteral("TeamViewer"), QStringLiteral("remote_access")},
        {QStringLiteral("discord.exe"), QStringLiteral("Discord"), QStringLiteral("communication")},
        {QStringLiteral("slack.exe"), QStringLiteral("Slack"), QStringLiteral("communication")},
        {QStringLiteral("sharex.exe"), QStringLiteral("ShareX"), QStringLiteral("screen_capture")},
    };
    for (const QStringList& f : forbidden) {
        if (db->insert(QStringLiteral("INSERT INTO forbidden_processes(name, label, category) VALUES(?,?,?)"),
                       {f.at(0), f.at(1), f.at(2)}) < 0)
            return fail();
    }
    if (!db->exec(QStringLiteral("INSERT INTO settings(key, value) VALUES('forbidden_version', '2026.1')")))
        return fail();

    // A failed commit also goes through fail, which attempts a rollback and reports the database
    // error.
    if (!db->commit())
        return fail();
    return true;
}

} // namespace seed
