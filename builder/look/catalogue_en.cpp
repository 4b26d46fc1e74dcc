// The built-in English texts.
#include "look/catalogue.h"

namespace kb {

namespace {

using Texts = std::string_view;

// Sections 0-6 and 10 belong to the pages: 0 title, 1 subtitle, 2-5 the
// page's controls 1000-1003, then the page's own extra texts. Welcome and
// Finish have no header, so their heading is the first page text.
constexpr Texts WELCOME[] = {
    "Welcome",
    "Welcome to the {app} Setup Wizard",
    "<fontsize=12><b>Welcome to the {app} Setup Wizard</b></font>",
    "This wizard will guide you through the installation of {app}.\n\n"
    "It is recommended that you close all other applications before starting Setup.",
    "Click Next to continue, or Cancel to exit Setup.",
    "",
};

// The button caption at index 3 and the instruction at index 4 name the same button, so a new
// caption needs a new sentence. "&" marks the letter that works with Alt, here N.
constexpr Texts INFORMATION[] = {
    "Information",
    "Please read the following important information before continuing.",
    "",         // the information text: `information` or texts.information.2
    "&Next >",  // also the Next button's caption on this page
    "When you are ready to continue with Setup, click Next.",
    "",
};

// Entry 3 is the question and entries 4 and 5 its two answers. Their mnemonics, A and D, must
// differ so that each answer has its own key.
constexpr Texts AGREEMENT[] = {
    "License Agreement",
    "Please review the license terms before installing {app}.",
    "",  // the license: `license` or texts.agreement.2
    "Do you accept all the terms of the license agreement? You must accept it to install {app}.",
    "I &accept the agreement",
    "I &do not accept the agreement",
};

// Entries 0 to 5 follow the common page layout; the two space labels and the number format come
// after them as the page's own texts. Formatting 35 with the last entry gives "35 MB".
constexpr Texts DESTINATION[] = {
    "Choose Install Location",
    "Choose the folder in which to install {app}.",
    "Setup will install {app} in the following folder.",
    "To install in a different folder, type its path below or click the button beside it to choose one.",
    "Click Next to continue.",
    "",
    "Space required:",
    "Space available:",
    "%d MB",
};

// Entry 3 is formatted with a path: the 20 bytes before "%s" and a path of 259 bytes make 279,
// well within the 1024-byte buffer.
constexpr Texts READY[] = {
    "Ready to Install",
    "Setup is now ready to begin installing {app} on your computer.",
    "Click Install to continue with the installation, or click Back to review or change any settings.",
    "Destination folder:\n%s",
    "",
    "",
};

// Entries 3 and 4 describe two kinds of work, copying and downloading, so they are worded as
// alternatives rather than as one running text.
constexpr Texts PROGRESS[] = {
    "Installing",
    "Please wait while Setup installs {app} on your computer.",
    "Extracting:",
    "Setup is copying the files of {app}.",
    "Please wait while Setup downloads the files of {app}.",
    "Downloading files...",
};

// Success and failure have separate texts: entry 2 with its heading, and entry 5 with the reason
// in place of "%s". Entry 5 also holds {app}, so a package name such as "100% Fun" has to go in as
// "100%% Fun", or the formatter would read a conversion from it.
constexpr Texts FINISH[] = {
    "Setup Complete",
    "Setup has finished installing {app}.",
    "<fontsize=12><b>Completing the {app} Setup Wizard</b></font>\n\n{app} has been installed on your computer.",
    "",
    "You can now close this wizard.",
    "Setup could not install {app}.\n\n%s",
    "&View documentation",
    "&Start {app} now",
    "Your computer must be restarted to complete the installation of {app}. Do you want to restart now?",
    "",  // not empty: the package asks for a restart
};

// Other code refers to these by position, so a new text belongs at the end and an entry no longer
// wanted keeps its place. German and French must have the same entries in the same order. Where a
// text holds "%s" or "%d", the translation needs the same conversion: entry 28 turns 2 into
// "Please insert disk 2 and click OK."
constexpr Texts MESSAGES[] = {
    "{app} Setup",
    "Select the folder in which to install {app}:",
    "",
    "",
    "Checking the destination folder and the free disk space...",
    "The destination folder is not valid. Please choose another folder.",
    "The destination folder does not exist. Do you want to create it?",
    "Some of the files to be replaced are write-protected. Do you want to overwrite them?",
    "",
    "",
    "The file %s is in use. Please close the program that uses it and try again.",
    "There is not enough free space on the disk. Do you want to continue anyway?",
    "There is not enough memory to continue.",
    "Do you really want to cancel the installation?",
    "Setup is not complete. Do you want to exit Setup?",
    "The installation was not completed.",
    "The file %s cannot be opened.",
    "The file %s cannot be created.",
    "The file %s cannot be read or is damaged.",
    "The file %s cannot be written.",
    "The disk is full.",
    "The file %s is damaged: its checksum is wrong.",
    "Access to the file %s was denied.",
    "Updated",
    "",
    "Installed",
    "",
    "Cannot replace (access denied)",
    "Please insert disk %d and click OK.",
    "A newer version of a file to be installed already exists. Do you want to replace it with the older version?",
    "The file %s on your computer is in another language. Do you want to replace it?",
    "The setup data is incomplete or damaged. Please obtain a new copy of Setup.",
    "The file %s was not installed correctly. Do you want to continue anyway?",
    "Do you want to run %s now?",
    "Do you want to open %s now?",
    "The chosen folder does not contain an installation of {app}. Please choose another folder.",
    "Installing here needs administrator rights. Please choose another folder, or start Setup as an administrator.",
};

// "Cancel" stands at both 2 and 5; they are separate roles, so changing one leaves the other as it
// was. The page texts mention Next, Back, Install and Cancel by these names.
constexpr Texts BUTTONS[] = {
    "< &Back", "&Next >", "Cancel", "&Install", "&Finish", "Cancel", "&Restart now",
};

// Section 10 in CATALOGUE_EN, with an open slot before it. {app} is replaced here as on the other
// pages.
constexpr Texts LANGUAGE[] = {
    "Choose Language",
    "Choose the language of the installation.",
    "Please select the language to use during the installation of {app}:",
    "",
    "",
    "",
};

}  // namespace

// The spans refer to the arrays above without copying them, which works because those arrays last
// as long as the program. The extern declaration in catalogue.h gives this const object external
// linkage; without it the name would be private to this file and Catalogues could not link to it.
const Catalogue CATALOGUE_EN = {
    "en",
    "English",
    {WELCOME, INFORMATION, AGREEMENT, DESTINATION, READY, PROGRESS, FINISH, MESSAGES, BUTTONS, {}, LANGUAGE, {}, {}}};

}  // namespace kb
