<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="fr_FR">
<context>
    <name>AboutDialog</name>
    <message>
        <location filename="../src/ui/AboutDialog.cpp" line="+18"/>
        <source>À propos de Veltra Exam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+25"/>
        <source>Veltra Exam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Version %1 pour %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Veltra Exam est édité par %1, sous le nom commercial %2, immatriculée %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>© %1. Tous droits réservés. Ce logiciel est concédé sous licence ; les composants tiers qu&apos;il contient restent soumis à leurs propres licences.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Mentions légales</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Confidentialité</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Conditions d&apos;utilisation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Contact : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Licence et composants tiers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Fermer</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppWindow</name>
    <message>
        <location filename="../src/ui/AppWindow.cpp" line="+98"/>
        <source>Veltra - Examens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Utilisateur</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+38"/>
        <source>Recharger la configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Aide</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>À propos de Veltra Exam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Configuration rechargée</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+50"/>
        <source>Version obsolète</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Cette version de l&apos;application est obsolète et cessera bientôt d&apos;être acceptée. Pensez à la mettre à jour.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Continuer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Mise à jour requise</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Cette version de l&apos;application n&apos;est plus acceptée. Téléchargez la version à jour pour passer votre examen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Télécharger</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Quitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+47"/>
        <location line="+155"/>
        <source>Erreur</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-155"/>
        <source>Veuillez remplir tous les champs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+156"/>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-147"/>
        <source>Connexion impossible.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+19"/>
        <location line="+149"/>
        <source>Chargement des QCM...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-65"/>
        <source>Démarrer l&apos;examen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Voulez-vous commencer l&apos;examen %1 ?
Une fois commencé, vous ne pourrez plus revenir au tableau de bord jusqu&apos;à la fin.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Commencer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Annuler</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+36"/>
        <source>Erreur lors de la soumission: %1
Veuillez contacter votre administrateur.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+38"/>
        <location filename="../src/ui/AppWindowDashboard.cpp" line="+96"/>
        <source>Déconnexion</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Êtes-vous sûr de vouloir vous déconnecter ?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Oui</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Non</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+52"/>
        <source>Appui ESC ignoré (mode sécurisé)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Plusieurs tentatives ESC détectées</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Usage excessif ESC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/ui/AppWindowDashboard.cpp" line="-28"/>
        <source>Examens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Choisissez un examen pour commencer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+38"/>
        <source>Disponibles</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Actualiser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+8"/>
        <location line="+33"/>
        <source>Chargement des examens…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-18"/>
        <source>Impossible de charger les examens. Vérifiez votre connexion internet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+84"/>
        <source>Aucun examen pour le moment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Aucun examen n&apos;est assigné à votre compte. Lorsqu&apos;un recruteur ou un formateur vous en attribue un, il apparaîtra ici.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+19"/>
        <source>Erreur réseau lors du chargement des examens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Les examens n&apos;ont pas pu être chargés</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Réessayer</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <location filename="../src/ui/kit/ConfirmDialog.cpp" line="+48"/>
        <source>Annuler</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Confirmer</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExamDisclaimerDialog</name>
    <message>
        <location filename="../src/ui/ExamDisclaimerDialog.cpp" line="+17"/>
        <source>Conditions d&apos;examen et consentement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Charte d&apos;intégrité et protection des données</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Avant de commencer, lisez attentivement ce qui suit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>J&apos;accepte le traitement de mes données aux fins indiquées</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Je confirme avoir lu et compris les règles</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Annuler</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Commencer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+34"/>
        <source>%1 (%2), %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>La webcam reste active pendant toute la durée de l&apos;examen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Des captures d&apos;écran et des images de la webcam sont prises périodiquement, à chaque réponse que vous donnez, et lors d&apos;événements suspects (perte de focus, logiciel interdit, etc.).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Les données collectées (images, événements techniques, journaux) servent uniquement à garantir l&apos;intégrité, la sécurité et l&apos;équité de l&apos;examen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Sont interdits : les applications non autorisées, la consultation de ressources externes, la communication avec des tiers, toute tentative de désactiver les contrôles.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Toute tentative de contournement peut entraîner l&apos;invalidation de l&apos;examen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Vos données</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Responsable du traitement : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Base légale : votre consentement, recueilli ici avant chaque session surveillée. Vous pouvez le refuser : l&apos;examen surveillé ne pourra alors pas avoir lieu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Destinataire : l&apos;organisateur de l&apos;examen (recruteur, formateur ou école) qui vous l&apos;a proposé.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Conservation des images et captures : 90 jours après la fin de la session, sauf contestation en cours.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Vous disposez des droits d&apos;accès, de rectification, d&apos;effacement, de limitation et d&apos;opposition, à exercer à </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>. Vous pouvez aussi saisir la CNIL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Le détail figure dans la politique de confidentialité : </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>En poursuivant, vous consentez à ce traitement et confirmez avoir pris connaissance des règles.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Horodatage : %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicensesDialog</name>
    <message>
        <location filename="../src/ui/LicensesDialog.cpp" line="+16"/>
        <source>Licence et composants tiers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+37"/>
        <source>Fermer</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <location filename="../src/ui/LoginDialog.cpp" line="+44"/>
        <source>Connectez-vous pour passer vos examens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Adresse e-mail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+4"/>
        <source>vous@example.com</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Mot de passe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Votre mot de passe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+105"/>
        <source>Afficher le mot de passe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-93"/>
        <location line="+47"/>
        <source>Se connecter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+21"/>
        <source>Entrez votre adresse e-mail.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Entrez votre mot de passe.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Connexion…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Masquer le mot de passe</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NetworkManager</name>
    <message>
        <location filename="../src/net/NetworkManager.cpp" line="+324"/>
        <source>Erreur serveur (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Erreur réseau : %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/net/NetworkManagerAuth.cpp" line="+108"/>
        <source>Réponse serveur invalide</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+50"/>
        <source>Erreur réseau</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Erreur inconnue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/net/NetworkManagerCatalogue.cpp" line="+60"/>
        <location line="+48"/>
        <location filename="../src/net/NetworkManagerSession.cpp" line="+102"/>
        <source>Non authentifié</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="-27"/>
        <source>Réponse illisible</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+50"/>
        <source>Erreur lors du chargement des examens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/net/NetworkManagerSession.cpp" line="+32"/>
        <source>Impossible de démarrer la session d&apos;examen</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QcmCardWidget</name>
    <message>
        <location filename="../src/ui/QcmCardWidget.cpp" line="+140"/>
        <source>passages restants</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+27"/>
        <source>%1 min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>question</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+0"/>
        <source>questions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+15"/>
        <source>%1 % complété</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Commencer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Terminé</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <location filename="../src/app/Startup.cpp" line="+145"/>
        <source>Cette application doit être lancée depuis son icône, et non depuis un terminal.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
