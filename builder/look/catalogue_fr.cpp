// The built-in French texts (UTF-8 here; written in code page 1252).
#include "look/catalogue.h"

namespace kb {

namespace {

using Texts = std::string_view;

// The entries follow the English table index by index. The heading at index 2 carries its own size
// and bold tags, and every opening tag needs its closing one. "\n\n" in entry 3 leaves a blank
// line between the two paragraphs.
constexpr Texts WELCOME[] = {
    "Bienvenue",
    "Bienvenue dans l'assistant d'installation de {app}",
    "<fontsize=12><b>Bienvenue dans l'assistant d'installation de {app}</b></font>",
    "Cet assistant va vous guider tout au long de l'installation de {app}.\n\n"
    "Il est recommandé de fermer toutes les autres applications avant de commencer l'installation.",
    "Cliquez sur Suivant pour continuer, ou sur Annuler pour quitter l'installation.",
    "",
};

// Two rows of three entries: the second row starts at index 3 with the button caption. Count
// commas, not lines, when adding or moving a text here.
constexpr Texts INFORMATION[] = {
    "Informations", "Veuillez lire les informations importantes suivantes avant de continuer.", "",
    "&Suivant >",   "Lorsque vous êtes prêt à poursuivre l'installation, cliquez sur Suivant.", "",
};

// The mnemonics fall after an elision, "J'&accepte", and before one, "&n'accepte", giving A and N.
// Moving "&" to the first letter would give J to both answers.
constexpr Texts AGREEMENT[] = {
    "Contrat de licence",
    "Veuillez prendre connaissance des termes de la licence avant d'installer {app}.",
    "",
    "Acceptez-vous tous les termes du contrat de licence ? Vous devez l'accepter pour installer {app}.",
    "J'&accepte le contrat",
    "Je &n'accepte pas le contrat",
};

// The unit is translated but the conversion is not: 120 is shown as "120 Mo". Entry 3 spans two
// source lines, and the space before the closing quote of the first keeps "pour" and "le" apart.
constexpr Texts DESTINATION[] = {
    "Choix du dossier d'installation",
    "Choisissez le dossier dans lequel installer {app}.",
    "{app} sera installé dans le dossier suivant.",
    "Pour l'installer dans un autre dossier, saisissez son chemin ci-dessous ou cliquez sur le bouton à côté pour "
    "le choisir.",
    "Cliquez sur Suivant pour continuer.",
    "",
    "Espace requis :",
    "Espace disponible :",
    "%d Mo",
};

// In entry 3 the path takes the place of "%s" on the second line. Entry 2 names the Installer and
// Précédent buttons, so it depends on their captions in BUTTONS.
constexpr Texts READY[] = {
    "Prêt à installer",
    "L'assistant est prêt à installer {app} sur votre ordinateur.",
    "Cliquez sur Installer pour lancer l'installation, ou sur Précédent pour revoir ou modifier vos paramètres.",
    "Dossier de destination :\n%s",
    "",
    "",
};

// Entry 2 is a label, while 3 to 5 are status texts that stand alone; 5 does not name the package.
constexpr Texts PROGRESS[] = {
    "Installation en cours",
    "Veuillez patienter pendant l'installation de {app} sur votre ordinateur.",
    "Extraction :",
    "Copie des fichiers de {app} en cours.",
    "Veuillez patienter pendant le téléchargement des fichiers de {app}.",
    "Téléchargement des fichiers...",
};

// Entry 5 is a format whose "%s" becomes the reason for the failure, and its own length may not
// exceed 512 bytes. The two commands after it use A and L, so their mnemonics stay distinct.
constexpr Texts FINISH[] = {
    "Installation terminée",
    "L'installation de {app} est terminée.",
    "<fontsize=12><b>Fin de l'assistant d'installation de {app}</b></font>\n\n"
    "{app} a été installé sur votre ordinateur.",
    "",
    "Vous pouvez maintenant fermer cet assistant.",
    "L'installation de {app} a échoué.\n\n%s",
    "&Afficher la documentation",
    "&Lancer {app} maintenant",
    "Votre ordinateur doit être redémarré pour terminer l'installation de {app}. Voulez-vous le redémarrer "
    "maintenant ?",
    "",
};

// The sentence may move a conversion but not change it: "Impossible d'ouvrir le fichier %s." puts
// the name last where English has it in the middle, and both take one file name. More than one
// conversion in an entry would make the formatter read an argument that is not there. LimitOf
// allows 766 bytes for the texts with a file name and 1013 for the one with a disk number.
constexpr Texts MESSAGES[] = {
    "Installation de {app}",
    "Choisissez le dossier dans lequel installer {app} :",
    "",
    "",
    "Vérification du dossier de destination et de l'espace disque disponible...",
    "Le dossier de destination n'est pas valide. Veuillez choisir un autre dossier.",
    "Le dossier de destination n'existe pas. Voulez-vous le créer ?",
    "Certains des fichiers à remplacer sont protégés en écriture. Voulez-vous les écraser ?",
    "",
    "",
    "Le fichier %s est en cours d'utilisation. Veuillez fermer le programme qui l'utilise, puis réessayer.",
    "L'espace disque disponible est insuffisant. Voulez-vous continuer malgré tout ?",
    "La mémoire disponible est insuffisante pour continuer.",
    "Voulez-vous vraiment annuler l'installation ?",
    "L'installation n'est pas terminée. Voulez-vous quitter l'assistant ?",
    "L'installation n'a pas été menée à son terme.",
    "Impossible d'ouvrir le fichier %s.",
    "Impossible de créer le fichier %s.",
    "Le fichier %s est illisible ou endommagé.",
    "Impossible d'écrire le fichier %s.",
    "Le disque est plein.",
    "Le fichier %s est endommagé : sa somme de contrôle est incorrecte.",
    "L'accès au fichier %s a été refusé.",
    "Mis à jour",
    "",
    "Installé",
    "",
    "Remplacement impossible (accès refusé)",
    "Veuillez insérer le disque %d, puis cliquer sur OK.",
    "Une version plus récente d'un fichier à installer existe déjà. Voulez-vous la remplacer par l'ancienne "
    "version ?",
    "Le fichier %s présent sur votre ordinateur est dans une autre langue. Voulez-vous le remplacer ?",
    "Les données d'installation sont incomplètes ou endommagées. Veuillez vous procurer une nouvelle copie du "
    "programme d'installation.",
    "Le fichier %s n'a pas été installé correctement. Voulez-vous continuer malgré tout ?",
    "Voulez-vous exécuter %s maintenant ?",
    "Voulez-vous ouvrir %s maintenant ?",
    "Le dossier choisi ne contient pas d'installation de {app}. Veuillez choisir un autre dossier.",
    "L'installation à cet endroit nécessite les droits d'administrateur. Veuillez choisir un autre dossier, ou lancer "
    "l'installation en tant qu'administrateur.",
};

// Seven captions in the same order as the other languages. "&" comes before the letter to
// underline, giving P, S, I, T and R; both "Annuler" entries have none.
constexpr Texts BUTTONS[] = {
    "< &Précédent", "&Suivant >", "Annuler", "&Installer", "&Terminer", "Annuler", "&Redémarrer maintenant",
};

// Entry 2 is the prompt with the package's name; entries 0 and 1 are the title and subtitle, as on
// the other pages.
constexpr Texts LANGUAGE[] = {
    "Choix de la langue",
    "Choisissez la langue de l'installation.",
    "Veuillez choisir la langue à utiliser pendant l'installation de {app} :",
    "",
    "",
    "",
};

}  // namespace

// Each array lands in the section of its position: WELCOME in 0, BUTTONS in 8, LANGUAGE in 10. The
// arrays carry the same names as in the other languages, which the unnamed namespace permits; only
// this object is visible outside. A request for "fr-CA" ends here because FindCatalogue compares
// just the part before the hyphen.
const Catalogue CATALOGUE_FR = {
    "fr",
    "French",
    {WELCOME, INFORMATION, AGREEMENT, DESTINATION, READY, PROGRESS, FINISH, MESSAGES, BUTTONS, {}, LANGUAGE, {}, {}}};

}  // namespace kb
