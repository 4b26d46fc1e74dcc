// The built-in German texts (UTF-8 here; written in code page 1252).
#include "look/catalogue.h"

namespace kb {

namespace {

using Texts = std::string_view;

// An entry's position is its index: 0 title, 1 subtitle, 2 to 5 the page's controls. Neighbouring
// literals with no comma between them form one entry, so the two lines about the assistant are
// entry 3 alone. A lost comma would merge two texts and shift the ones after it.
constexpr Texts WELCOME[] = {
    "Willkommen",
    "Willkommen beim Installations-Assistenten für {app}",
    "<fontsize=12><b>Willkommen beim Installations-Assistenten für {app}</b></font>",
    "Dieser Assistent führt Sie durch die Installation von {app}.\n\n"
    "Es wird empfohlen, alle anderen Anwendungen zu schließen, bevor Sie mit der Installation beginnen.",
    "Klicken Sie auf „Weiter“, um fortzufahren, oder auf „Abbrechen“, um die Installation zu beenden.",
    "",
};

// Read across the rows: "&Weiter >" is entry 3 and the sentence that mentions „Weiter“ is entry 4.
// Keep both in step with the Next caption in BUTTONS.
constexpr Texts INFORMATION[] = {
    "Informationen", "Bitte lesen Sie die folgenden wichtigen Informationen, bevor Sie fortfahren.",       "",
    "&Weiter >",     "Wenn Sie bereit sind, mit der Installation fortzufahren, klicken Sie auf „Weiter“.", "",
};

// Both answers begin alike, so the mnemonics sit on different words: A for accepting, N on "nicht"
// for refusing.
constexpr Texts AGREEMENT[] = {
    "Lizenzvereinbarung",
    "Bitte lesen Sie die Lizenzbedingungen, bevor Sie {app} installieren.",
    "",
    "Akzeptieren Sie alle Bedingungen der Lizenzvereinbarung? Um {app} installieren zu können, müssen Sie die "
    "Vereinbarung annehmen.",
    "Ich &akzeptiere die Vereinbarung",
    "Ich akzeptiere die Vereinbarung &nicht",
};

// The last entry is a printf format, not a finished text: 120 becomes "120 MB". Its "%d" must
// survive any rewording, and LimitOf allows the entry 90 bytes.
constexpr Texts DESTINATION[] = {
    "Zielordner wählen",
    "Wählen Sie den Ordner, in den {app} installiert werden soll.",
    "{app} wird in den folgenden Ordner installiert.",
    "Um in einen anderen Ordner zu installieren, geben Sie seinen Pfad unten ein oder klicken Sie auf die "
    "Schaltfläche daneben, um ihn auszuwählen.",
    "Klicken Sie auf „Weiter“, um fortzufahren.",
    "",
    "Benötigter Speicherplatz:",
    "Verfügbarer Speicherplatz:",
    "%d MB",
};

// Entry 3 receives a path in place of "%s", on its own line after "\n". LimitOf caps it at 766
// bytes to leave room for the longest path.
constexpr Texts READY[] = {
    "Bereit zur Installation",
    "{app} kann jetzt auf Ihrem Computer installiert werden.",
    "Klicken Sie auf „Installieren“, um mit der Installation zu beginnen, oder auf „Zurück“, um Ihre Einstellungen "
    "zu überprüfen oder zu ändern.",
    "Zielordner:\n%s",
    "",
    "",
};

// The package's name replaces {app}, so the sentences must read well with any name; "Die Dateien
// von {app}" needs no article or ending to fit it.
constexpr Texts PROGRESS[] = {
    "Installation läuft",
    "Bitte warten Sie, während {app} auf Ihrem Computer installiert wird.",
    "Entpacken:",
    "Die Dateien von {app} werden kopiert.",
    "Bitte warten Sie, während die Dateien von {app} heruntergeladen werden.",
    "Dateien werden heruntergeladen...",
};

// Entry 2 closes its tags before the line break, so the size and bold apply to the heading alone.
// Entry 5 is the failure report: "%s" takes the reason, which shares the buffer, hence its limit
// of 512 bytes.
constexpr Texts FINISH[] = {
    "Installation abgeschlossen",
    "Die Installation von {app} ist abgeschlossen.",
    "<fontsize=12><b>Der Installations-Assistent für {app} wird abgeschlossen</b></font>\n\n"
    "{app} wurde auf Ihrem Computer installiert.",
    "",
    "Sie können den Assistenten jetzt schließen.",
    "{app} konnte nicht installiert werden.\n\n%s",
    "&Dokumentation anzeigen",
    "{app} jetzt &starten",
    "Ihr Computer muss neu gestartet werden, um die Installation von {app} abzuschließen. Möchten Sie ihn jetzt "
    "neu starten?",
    "",
};

// The order must match the English table entry by entry, because a message is found by its number.
// Entries 10, 16 to 19, 21, 22, 30 and 32 to 34 take a file name through "%s"; entry 28 takes a
// disk number through "%d". Exchanging the two would make the formatter read a number as a
// pointer.
constexpr Texts MESSAGES[] = {
    "Installation von {app}",
    "Wählen Sie den Ordner, in den {app} installiert werden soll:",
    "",
    "",
    "Der Zielordner und der freie Speicherplatz werden geprüft...",
    "Der Zielordner ist ungültig. Bitte wählen Sie einen anderen Ordner.",
    "Der Zielordner existiert nicht. Möchten Sie ihn erstellen?",
    "Einige der zu ersetzenden Dateien sind schreibgeschützt. Möchten Sie sie überschreiben?",
    "",
    "",
    "Die Datei %s wird gerade verwendet. Bitte schließen Sie das Programm, das sie verwendet, und versuchen Sie es "
    "erneut.",
    "Auf dem Datenträger ist nicht genügend freier Speicherplatz vorhanden. Möchten Sie trotzdem fortfahren?",
    "Es ist nicht genügend Arbeitsspeicher vorhanden, um fortzufahren.",
    "Möchten Sie die Installation wirklich abbrechen?",
    "Die Installation ist nicht abgeschlossen. Möchten Sie den Assistenten trotzdem beenden?",
    "Die Installation wurde nicht abgeschlossen.",
    "Die Datei %s kann nicht geöffnet werden.",
    "Die Datei %s kann nicht erstellt werden.",
    "Die Datei %s kann nicht gelesen werden oder ist beschädigt.",
    "Die Datei %s kann nicht geschrieben werden.",
    "Der Datenträger ist voll.",
    "Die Datei %s ist beschädigt: Ihre Prüfsumme stimmt nicht.",
    "Der Zugriff auf die Datei %s wurde verweigert.",
    "Aktualisiert",
    "",
    "Installiert",
    "",
    "Kann nicht ersetzt werden (Zugriff verweigert)",
    "Bitte legen Sie Datenträger %d ein und klicken Sie auf „OK“.",
    "Auf Ihrem Computer ist bereits eine neuere Version einer zu installierenden Datei vorhanden. Möchten Sie sie "
    "durch die ältere Version ersetzen?",
    "Die Datei %s auf Ihrem Computer hat eine andere Sprache. Möchten Sie sie ersetzen?",
    "Die Installationsdaten sind unvollständig oder beschädigt. Bitte besorgen Sie sich eine neue Kopie des "
    "Installationsprogramms.",
    "Die Datei %s wurde nicht korrekt installiert. Möchten Sie trotzdem fortfahren?",
    "Möchten Sie %s jetzt ausführen?",
    "Möchten Sie %s jetzt öffnen?",
    "Der gewählte Ordner enthält keine Installation von {app}. Bitte wählen Sie einen anderen Ordner.",
    "Für die Installation an dieser Stelle sind Administratorrechte nötig. Bitte wählen Sie einen anderen Ordner, oder "
    "starten Sie Setup als Administrator.",
};

// The page texts quote these captions without "&" and arrows, as in „Zurück“ and „Installieren“;
// after renaming a button, change those sentences too. The mnemonics Z, W, I, F and N do not
// clash.
constexpr Texts BUTTONS[] = {
    "< &Zurück", "&Weiter >", "Abbrechen", "&Installieren", "&Fertig stellen", "Abbrechen", "Jetzt &neu starten",
};

// Belongs to section 10, not 9: the slot before it in CATALOGUE_DE is left open.
constexpr Texts LANGUAGE[] = {
    "Sprache wählen",
    "Wählen Sie die Sprache der Installation.",
    "Bitte wählen Sie die Sprache, die während der Installation von {app} verwendet werden soll:",
    "",
    "",
    "",
};

}  // namespace

// The inner list fills the sections by position, and the {} entries hold 9, 11 and 12 open.
// Dropping the first {} would still compile but move LANGUAGE to section 9. The id must be lower
// case, since FindCatalogue lowers only the id it is asked for.
const Catalogue CATALOGUE_DE = {
    "de",
    "German",
    {WELCOME, INFORMATION, AGREEMENT, DESTINATION, READY, PROGRESS, FINISH, MESSAGES, BUTTONS, {}, LANGUAGE, {}, {}}};

}  // namespace kb
