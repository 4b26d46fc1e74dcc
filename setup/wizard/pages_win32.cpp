// The standard pages: Welcome, Information, Agreement, Destination, Ready
// and Language before the installation; Progress and Finish around it; and
// the restart question after the wizard.
#include "base/windows_calls.h"
#include <commctrl.h>
#include <shlobj.h>

#include "base/bounded_format.h"
#include "base/host.h"
#include "base/state.h"
#include "base/windows_state.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "setupdata/reader.h"
#include "engine/callouts.h"
#include "engine/engine.h"
#include "engine/progress.h"
#include "wizard/shorten.h"
#include "wizard/wizard.h"

namespace {

// These dialog procedures run the wizard's pages, and PageProcOf picks one by page type. On
// WM_INITDIALOG a page opens through OpenPage and then adjusts its texts, buttons and focus; later
// messages it does not handle itself go to BasePageProc. The pages pass their results on through
// shared state: Destination fills g_buf.installDir, Progress prepares the installation, and Finish
// reads g_setup.errorCode to choose between success and a failure report. While the Progress page
// exists, g_progress holds its windows, and the update functions at the end of the file write to
// them.
constexpr uint32_t REPORT_SIZE = 2048;

// A null page means that no Progress page is open, and the functions that update the page then
// leave the screen alone. ProgressProc fills this in when the page opens and clears it on
// WM_DESTROY.
struct ProgressPage {
    HWND page;
    HWND bar;
    int last;
    int shown;  // the percentage the page shows; -1 before the first
} g_progress;

HWND Item(HWND page, int id) { return GetDlgItem(page, id); }

bool Checked(HWND page, int id) { return SendMessageA(Item(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// SetFocus with a null window would take the keyboard focus away from the wizard altogether, so a
// missing control leaves the focus where it is.
void FocusOn(HWND window) {
    if (window) SetFocus(window);
}

void SetText(HWND page, int id, const char* text) { SetFormattedText(Item(page, id), text); }

// Common opening: the controls, then the page's texts and buttons.
void OpenPage(HWND page, WPARAM wParam, LPARAM lParam, int mask) {
    // Callers make their own changes after OpenPage returns, because SetupPage would otherwise
    // overwrite them; Information replaces the Next caption this way.
    BasePageProc(page, WM_INITDIALOG, wParam, lParam);
    SetupPage(page, mask);
}

constexpr int NORMAL_MASK = BUTTON_BACK | BUTTON_NEXT | BUTTON_CANCEL;

// ---- Welcome, Information ---------------------------------------------------------

INT_PTR CALLBACK WelcomeProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        OpenPage(page, wParam, lParam, NORMAL_MASK);
        FocusOn(g_wizard.nextButton);
        // FALSE tells the dialog manager that the focus has been set here; TRUE would let it move
        // the focus to its own default control.
        return FALSE;
    }
    return BasePageProc(page, message, wParam, lParam);
}

INT_PTR CALLBACK InformationProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        OpenPage(page, wParam, lParam, NORMAL_MASK);
        const char* next = LangText(kf::SECTION_INFORMATION, kf::INFORMATION_NEXT_CAPTION);
        // An empty text in the language data keeps the caption that SetupPage left on the button.
        if (next[0] != 0 && g_wizard.nextButton) SetWindowTextA(g_wizard.nextButton, next);
        FocusOn(g_wizard.nextButton);
        return FALSE;
    }
    return BasePageProc(page, message, wParam, lParam);
}

// ---- Agreement ---------------------------------------------------------------------

INT_PTR CALLBACK AgreementProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Next is left out of the mask, so the page opens without it until the user accepts.
        OpenPage(page, wParam, lParam, BUTTON_BACK | BUTTON_CANCEL);
        // Decline is the initial choice. CheckRadioButton clears the whole id range from
        // CID_ACCEPT to CID_DECLINE before checking one, so no other control may have an id
        // between them.
        CheckRadioButton(page, kf::CID_ACCEPT, kf::CID_DECLINE, kf::CID_DECLINE);
        FocusOn(g_wizard.cancelButton);
        return FALSE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == kf::CID_ACCEPT || LOWORD(wParam) == kf::CID_DECLINE)) {
        // Starting from the current mask changes the Next bit alone and leaves Back and Cancel as
        // they are.
        int mask = g_wizard.buttonMask;
        if (LOWORD(wParam) == kf::CID_ACCEPT) mask |= BUTTON_NEXT;
        else mask &= ~BUTTON_NEXT;
        SetButtonStates(mask);
        return FALSE;
    }
    return BasePageProc(page, message, wParam, lParam);
}

// ---- Destination -------------------------------------------------------------------

void ShowSpaceNeeded(HWND page) {
    // The value 1 stands if the call does not set a cluster size, which keeps the divisor further
    // down from being zero.
    uint32_t clusterKb = 1;
    int32_t free = FreeDiskSpaceKb(g_buf.installDir, &clusterKb);
    // A result of -1 is shown as no free space.
    if (free == -1) free = 0;
    char text[100];
    // Kilobytes are rounded up to megabytes, so 2049 KB shows as 3. The unsigned cast keeps the
    // added 1023 from overflowing a signed value near its maximum.
    FormatText(text, sizeof text, LangText(kf::SECTION_DESTINATION, kf::DESTINATION_SPACE_FORMAT), "",
               static_cast<int>((static_cast<uint32_t>(free) + 1023) / 1024));
    SetText(page, kf::CID_SPACE_FREE, text);
    uint32_t cluster = clusterKb * 1024, needed = 0;
    const uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        uint32_t size = ItemField(item, kf::ITEM_FILE_SIZE);
        // Each file occupies whole clusters: with 4096-byte clusters, a file of 5000 bytes counts
        // as 8192.
        if (size) needed += (size + cluster - 1) / cluster * cluster;
    }
    // Bytes are rounded up to megabytes too, so a total of 8192 bytes shows as 1.
    FormatText(text, sizeof text, LangText(kf::SECTION_DESTINATION, kf::DESTINATION_SPACE_FORMAT), "",
               static_cast<int>((needed + 0xFFFFF) / 0x100000));
    SetText(page, kf::CID_SPACE_NEEDED, text);
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data) {
    if (message == BFFM_INITIALIZED) {
        const char* start = reinterpret_cast<const char*>(data);
        // Changing the current directory doubles as the test that the folder exists and can be
        // entered. On success the process stays in that directory.
        bool usable = start[0] != 0 && SetCurrentDirectoryA(start);
        // TRUE says that data is a path string and not an item list.
        if (usable) SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
        SendMessageA(browser, BFFM_ENABLEOK, 0, usable);
    } else if (message == BFFM_SELCHANGED) {
        char path[MAX_PATH];
        // Shell items without a file system path, such as virtual folders, cannot be installed
        // into, so OK is disabled while one is selected.
        bool usable = SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path) && path[0] != 0;
        SendMessageA(browser, BFFM_ENABLEOK, 0, usable);
    }
    return 0;
}

// path is both the starting folder and the result. It must hold PATH_SIZE bytes and stays
// unchanged when the function returns false.
bool BrowseForFolder(HWND owner, char* path) {
    char display[MAX_PATH];
    CopyText(display, path, sizeof display);
    BROWSEINFOA info;
    ZeroMemory(&info, sizeof info);
    info.hwndOwner = owner;
    info.pszDisplayName = display;
    info.lpszTitle = LangText(kf::SECTION_MESSAGES, kf::MSG_BROWSE_TITLE);
    // This dialog style needs COM to be initialised on the calling thread.
    info.ulFlags = BIF_NEWDIALOGSTYLE;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(path);
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (!chosen) return false;
    // The choice goes into a separate buffer first, so a failed conversion cannot damage the
    // caller's path.
    char result[MAX_PATH];
    bool have = SHGetPathFromIDListA(chosen, result) && result[0] != 0;
    // The shell allocates the returned item list and the caller has to free it, whether or not it
    // yielded a path.
    CoTaskMemFree(chosen);
    if (have) CopyText(path, result, kf::PATH_SIZE);
    return have;
}

void ReadFolderBox(HWND page) {
    SendMessageA(Item(page, kf::CID_FOLDER), WM_GETTEXT, kf::PATH_SIZE, reinterpret_cast<LPARAM>(g_buf.installDir));
}

// Next on the Destination page: every check; true refuses Next.
bool RefuseDestination(HWND page) {
    ReadFolderBox(page);
    int refused = ValidateInstallDir();
    // For -1 Next is refused without a message from here; any other nonzero result is the id of
    // the message to show.
    if (refused == -1) return true;
    if (refused != 0) {
        ShowMessage(LangText(kf::SECTION_MESSAGES, refused), MSGBOX_ICONINFORMATION);
        return true;
    }
    if (!CheckRequiredFile()) {
        ShowMessage(LangText(kf::SECTION_MESSAGES, kf::MSG_REQUIRED_FILE), MSGBOX_ICONINFORMATION);
        return true;
    }
    // This stays set even if a later check refuses Next. Opening the page again clears it.
    g_engine.requiredFileFound = true;
    // The three page texts give way to a checking notice while CheckSpaceAndUse runs. The loop
    // after it restores them before any question appears, so each exit below leaves the page with
    // its normal texts.
    SetText(page, kf::CID_TEXT + 1, LangText(kf::SECTION_MESSAGES, kf::MSG_CHECKING));
    SetText(page, kf::CID_TEXT + 2, "");
    SetText(page, kf::CID_TEXT + 3, "");
    int checks = CheckSpaceAndUse();
    for (int i = 1; i <= 3; ++i)
        SetText(page, kf::CID_TEXT + i, LangText(kf::SECTION_DESTINATION, kf::PAGE_TEXT_FIRST_CONTROL + i));
    // Too little space is a question, not a refusal: Yes carries on to the file-in-use check, and
    // any other answer stays on the page.
    if ((checks & SPACE_SHORT) &&
        ShowMessage(LangText(kf::SECTION_MESSAGES, kf::MSG_NO_SPACE), MSGBOX_YESNO | MSGBOX_ICONQUESTION) != ANSWER_YES)
        return true;
    // A file in use refuses Next whatever the user answered about space.
    if (checks & SPACE_FILE_IN_USE) {
        char text[MESSAGE_SIZE];
        MessageWithSubject(text, kf::MSG_FILE_IN_USE);
        ShowMessage(text, MSGBOX_OK | MSGBOX_ICONQUESTION);
        return true;
    }
    // Reached only when every check has passed or the user has accepted the space shortage.
    g_engine.destinationAccepted = true;
    return false;
}

INT_PTR CALLBACK DestinationProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        OpenPage(page, wParam, lParam, NORMAL_MASK);
        StripBackslash(g_buf.installDir);
        SetDlgItemTextA(page, kf::CID_FOLDER, g_buf.installDir);
        AppendBackslash(g_buf.installDir);
        g_engine.destinationAccepted = false;
        g_engine.requiredFileFound = false;
        SetText(page, kf::CID_SPACE_NEEDED_LABEL,
                LangText(kf::SECTION_DESTINATION, kf::DESTINATION_SPACE_NEEDED_LABEL));
        SetText(page, kf::CID_SPACE_FREE_LABEL, LangText(kf::SECTION_DESTINATION, kf::DESTINATION_SPACE_FREE_LABEL));
        ShowSpaceNeeded(page);
        SetDlgItemTextA(page, kf::CID_BROWSE, "...");
        if (g_lang.record->flags & kf::LANGF_FOLDER_CHANGEABLE) {
            FocusOn(g_buf.installDir[0] ? g_wizard.nextButton : Item(page, kf::CID_FOLDER));
        } else {
            SendMessageA(Item(page, kf::CID_FOLDER), EM_SETREADONLY, TRUE, 0);
            EnableWindow(Item(page, kf::CID_BROWSE), FALSE);
            FocusOn(g_wizard.nextButton);
        }
        return FALSE;
    }
    if (message == WM_COMMAND) {
        int id = LOWORD(wParam);
        if (id == kf::CID_FOLDER) {
            if (HIWORD(wParam) == EN_CHANGE) {
                ReadFolderBox(page);
                ShowSpaceNeeded(page);
            }
            return FALSE;
        }
        if (id == kf::CID_BROWSE) {
            ReadFolderBox(page);
            char path[kf::PATH_SIZE];
            CopyText(path, g_buf.installDir, sizeof path);
            if (BrowseForFolder(page, path)) {
                StripBackslash(path);
                CopyText(g_buf.installDir, path, kf::PATH_SIZE);
                SetDlgItemTextA(page, kf::CID_FOLDER, path);
            }
            return FALSE;
        }
        if (id == PAGE_NEXT && !g_setup.previewMode && RefuseDestination(page)) return VetoCommand(page);
    }
    return BasePageProc(page, message, wParam, lParam);
}

// ---- Ready -------------------------------------------------------------------------

INT_PTR CALLBACK ReadyProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        OpenPage(page, wParam, lParam, NORMAL_MASK);
        char text[MESSAGE_SIZE];
        // The backslash is removed just for the sentence on the page and put back before anything
        // else uses the folder.
        StripBackslash(g_buf.installDir);
        FormatText(text, sizeof text, LangText(kf::SECTION_READY, kf::READY_FOLDER), g_buf.installDir, 0);
        AppendBackslash(g_buf.installDir);
        SetText(page, kf::CID_TEXT + 1, text);
        // This has to follow OpenPage, which sets the page's ordinary buttons.
        SetButtonText(2, kf::BUTTON_TEXT_INSTALL);
        FocusOn(g_wizard.nextButton);
        return FALSE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == PAGE_NEXT && g_engine.readOnlyTargets) {
        const char* question = LangText(kf::SECTION_MESSAGES, kf::MSG_READ_ONLY);
        // An empty question means going on without asking, and only an explicit No keeps the user
        // on the page.
        if (question[0] && ShowMessage(question, MSGBOX_YESNO | MSGBOX_ICONQUESTION) == ANSWER_NO)
            return VetoCommand(page);
    }
    return BasePageProc(page, message, wParam, lParam);
}

// ---- Language ----------------------------------------------------------------------

INT_PTR CALLBACK LanguageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    constexpr int last = kf::CID_LANGUAGE_FIRST + kf::MAX_LANGUAGES - 1;
    if (message == WM_INITDIALOG) {
        OpenPage(page, wParam, lParam, NORMAL_MASK);
        for (int i = 0; i < g_data.languageCount; ++i)
            if (g_data.language[i].languageName)
                SetDlgItemTextA(page, kf::CID_LANGUAGE_FIRST + i, g_data.language[i].languageName);
        CheckRadioButton(page, kf::CID_LANGUAGE_FIRST, last, kf::CID_LANGUAGE_FIRST + g_lang.index);
        FocusOn(g_wizard.nextButton);
        return FALSE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) >= kf::CID_LANGUAGE_FIRST && LOWORD(wParam) <= last) {
        for (int i = 0; i < g_data.languageCount; ++i) {
            if (Checked(page, kf::CID_LANGUAGE_FIRST + i)) {
                if (i != g_lang.index) {
                    SelectLanguage(i);
                    SetupPage(page, NORMAL_MASK);
                }
                break;
            }
        }
        return FALSE;
    }
    return BasePageProc(page, message, wParam, lParam);
}

// ---- Progress ----------------------------------------------------------------------

INT_PTR CALLBACK ProgressProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        OpenPage(page, wParam, lParam, BUTTON_CANCEL);
        g_progress.page = page;
        g_progress.bar = Item(page, kf::CID_PROGRESS_BAR);
        g_progress.last = 0;
        // No real percentage equals -1, so a first SetProgress(0) still draws "0%".
        g_progress.shown = -1;
        // The range matches the 0 to 100 to which SetProgress limits its value.
        if (g_progress.bar) SendMessageA(g_progress.bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SetButtonText(4, kf::BUTTON_TEXT_CANCEL_INSTALL);
        FocusOn(g_wizard.cancelButton);
        // In preview mode the page is displayed but no installation starts.
        if (g_setup.previewMode) return FALSE;
        // When preparation fails, the engine is released at once and the page ends with the result
        // PAGE_NEXT instead of waiting for progress that will not come.
        if (!PrepareInstallation()) {
            ReleaseEngine();
            TraceInstallation();
            g_wizard.pageResult = PAGE_NEXT;
        } else if (g_engine.downloadPhase) {
            // The page opens with download wording if files have to be fetched first;
            // ShowDownloadsDone later changes it to the copying texts.
            SetItemFormattedText(g_wizard.header, kf::CID_SUBTITLE,
                                 LangText(kf::SECTION_PROGRESS, kf::PROGRESS_DOWNLOAD_SUBTITLE));
            SetText(page, kf::CID_TEXT + 1, LangText(kf::SECTION_PROGRESS, kf::PROGRESS_DOWNLOADING));
        }
        return FALSE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == PAGE_END && !g_setup.previewMode && !g_engine.noCancel) {
        // A confirmed cancel stores MSG_CANCELLED, which makes ReportFailure show its short
        // cancellation text, and then stops the engine. If the user declines, nothing changes and
        // the installation goes on.
        if (Confirm(kf::MSG_CANCEL_QUESTION, kf::MSG_CANCELLED)) {
            g_wizard.pageResult = PAGE_END;
            g_setup.errorCode = kf::MSG_CANCELLED;
            SetCancelRequest();
            AbandonInstallation();
            g_setup.userStopped = true;
        }
        // The command is vetoed either way, because a confirmed cancel already carries its outcome
        // in pageResult.
        return VetoCommand(page);
    }
    // Once the handles are cleared, later progress calls return early instead of writing to
    // destroyed windows.
    if (message == WM_DESTROY) g_progress = ProgressPage{};
    return BasePageProc(page, message, wParam, lParam);
}

// ---- Finish ------------------------------------------------------------------------

void ReportFailure(HWND page) {
    RECT first, last;
    HWND report = Item(page, kf::CID_TEXT);
    HWND below = Item(page, kf::CID_TEXT + 2);
    // The report takes over the space of the two texts below it: with its top at 40 and the lowest
    // text ending at 160, it becomes 120 high. If a control is missing, it keeps its size.
    if (report && below && GetWindowRect(report, &first) && GetWindowRect(below, &last)) {
        // GetWindowRect gives screen coordinates, but SetWindowPos places a child relative to its
        // parent. The 2 converts both corners of the rectangle.
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&first), 2);
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&last), 2);
        SetWindowPos(report, nullptr, first.left, first.top, first.right - first.left, last.bottom - first.top,
                     SWP_NOZORDER);
    }
    ShowWindow(Item(page, kf::CID_TEXT + 1), SW_HIDE);
    ShowWindow(below, SW_HIDE);
    if (g_setup.errorCode == kf::MSG_CANCELLED) {
        SetText(page, kf::CID_TEXT, LangText(kf::SECTION_MESSAGES, kf::MSG_CANCELLED));
        return;
    }
    char* buffer = static_cast<char*>(MemAllocZero(REPORT_SIZE));
    if (!buffer) return;
    // One allocation serves two strings of 1024 bytes each: the finished message in the first half
    // and the reason inserted into it in the second. Each write is therefore limited to half.
    char* reason = buffer + REPORT_SIZE / 2;
    const uint32_t half = REPORT_SIZE / 2;
    if (g_setup.errorCode == ERROR_SYSTEM) {
        CopyText(reason, g_buf.errorFile, half);
        AppendText(reason, ": ", half);
        size_t at = TextLength(reason);
        // The system's text follows the file name and ": ", so only what is left of the half is
        // available, and at most 500 characters of that are used.
        uint32_t room = half - static_cast<uint32_t>(at);
        // FORMAT_MESSAGE_IGNORE_INSERTS is needed because system messages may contain placeholders
        // such as %1 and no arguments are passed for them.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, g_setup.systemError, 0,
                       reason + at, room < 500 ? room : 500, nullptr);
    } else if (g_setup.errorCode == kf::MSG_DATA_INVALID) {
        CopyText(reason, g_buf.errorFile, half);
        // The separator is added only when a file name is known, so the reason does not start with
        // a colon.
        if (reason[0]) AppendText(reason, ": ", half);
        char text[MESSAGE_SIZE];
        MessageWithSubject(text, kf::MSG_DATA_INVALID);
        AppendText(reason, text, half);
        if (g_detailCode != 0) {
            char detail[24];
            // The code has at least four hexadecimal digits: 42 gives " (error 002A)". Eight
            // digits need 18 bytes with the terminator, which fits the buffer.
            FormatBounded(detail, sizeof detail, " (error %4.4X)", g_detailCode);
            AppendText(reason, detail, half);
        }
    } else {
        char text[MESSAGE_SIZE];
        // Any other error code is itself the id of its message.
        MessageWithSubject(text, g_setup.errorCode);
        CopyText(reason, text, half);
    }
    FormatText(buffer, half, LangText(kf::SECTION_FINISH, kf::FINISH_FAILED), reason, 0);
    SetText(page, kf::CID_TEXT, buffer);
    MemFree(&buffer);
}

INT_PTR CALLBACK FinishProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        if (LangText(kf::SECTION_FINISH, kf::FINISH_RESTART_WANTED)[0] != 0) g_setup.restartState = RESTART_NEEDED;
        if (g_setup.errorCode != 0) g_setup.restartState = RESTART_NONE;
        OpenPage(page, wParam, lParam, BUTTON_CANCEL | CANCEL_WITHOUT_QUESTION);
        // The one button left closes the wizard: it says so where the language has the word.
        if (LangText(kf::SECTION_BUTTONS, kf::BUTTON_TEXT_FINISH)[0]) SetButtonText(4, kf::BUTTON_TEXT_FINISH);
        HWND back = GetDlgItem(g_wizard.bar, PAGE_BACK);
        ShowWindow(back, SW_HIDE);
        ShowWindow(g_wizard.nextButton, SW_HIDE);
        if (g_wizard.nextButton) SendMessageA(g_wizard.nextButton, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (g_wizard.cancelButton) SendMessageA(g_wizard.cancelButton, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        SetText(page, kf::CID_TEXT + 3, "");
        ShowWindow(Item(page, kf::CID_DOCUMENTS), SW_HIDE);
        SendMessageA(Item(page, kf::CID_LAUNCH), BM_SETCHECK, g_setup.launchAfterInstall ? BST_CHECKED : BST_UNCHECKED,
                     0);
        ShowWindow(Item(page, kf::CID_LAUNCH), SW_HIDE);
        if (g_setup.errorCode == 0) {
            const uint8_t* item = g_lang.firstItem;
            for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item))
                if (ItemStatus(item) == kf::STATUS_FAILED) g_setup.errorCode = kf::MSG_NOT_PLACED;
        }
        if (g_setup.errorCode == 0) {
            uint8_t flags = g_lang.record->flags;
            bool documents = false;
            const char* documentsText = LangText(kf::SECTION_FINISH, kf::FINISH_DOCUMENTS);
            if ((flags & kf::LANGF_DOCUMENT_BUTTON) && documentsText[0]) {
                SetText(page, kf::CID_DOCUMENTS, documentsText);
                ShowWindow(Item(page, kf::CID_DOCUMENTS), SW_SHOW);
                documents = true;
            }
            const char* launchText = LangText(kf::SECTION_FINISH, kf::FINISH_LAUNCH);
            if (g_setup.restartState == RESTART_NONE && (flags & kf::LANGF_LAUNCH_CHECKBOX) && launchText[0]) {
                HWND check = Item(page, kf::CID_LAUNCH);
                SetText(page, kf::CID_LAUNCH, launchText);
                ShowWindow(check, SW_SHOW);
                HWND button = Item(page, kf::CID_DOCUMENTS);
                RECT c, b;
                if (!documents && LangText(kf::SECTION_FINISH, kf::FINISH_DONE)[0] == 0 && check && button &&
                    GetWindowRect(check, &c) && GetWindowRect(button, &b)) {
                    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&c), 2);
                    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&b), 2);
                    SetWindowPos(check, nullptr, c.left, b.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
                    SetText(page, kf::CID_TEXT + 1, LangText(kf::SECTION_FINISH, kf::FINISH_CLOSE_HINT));
                    SetText(page, kf::CID_TEXT + 2, "");
                }
            }
            SetText(page, kf::CID_TEXT + 3, "");
            RunItemsInRun(2, RUN_ALL);
        } else {
            ReportFailure(page);
            g_setup.userStopped = true;
        }
        FocusOn(g_wizard.cancelButton);
        return FALSE;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case PAGE_NEXT:
        case PAGE_END: g_wizard.pageResult = PAGE_END; return VetoCommand(page);
        case kf::CID_DOCUMENTS: RunItemsInRun(4, RUN_DOCUMENTS); return VetoCommand(page);
        case kf::CID_LAUNCH: g_setup.launchAfterInstall = Checked(page, kf::CID_LAUNCH); return VetoCommand(page);
        }
    }
    return BasePageProc(page, message, wParam, lParam);
}

}  // namespace

// An unknown page type yields null, which the caller must be ready for.
PageProc PageProcOf(int pageType) {
    switch (pageType) {
    case kf::PAGE_WELCOME: return WelcomeProc;
    case kf::PAGE_INFORMATION: return InformationProc;
    case kf::PAGE_AGREEMENT: return AgreementProc;
    case kf::PAGE_DESTINATION: return DestinationProc;
    case kf::PAGE_READY: return ReadyProc;
    case kf::PAGE_PROGRESS: return ProgressProc;
    case kf::PAGE_FINISH: return FinishProc;
    case kf::PAGE_LANGUAGE: return LanguageProc;
    default: return nullptr;
    }
}

void SetProgress(int percent) {
    uint32_t p = static_cast<uint32_t>(percent);
    // The unsigned comparison covers both ends: 130 becomes 100, and so does a negative value,
    // since -1 turns into 4294967295.
    if (p > 100) p = 100;
    g_progress.last = static_cast<int>(p);
    // files follow each other faster than the figure changes: the page is
    // only told about a new one
    if (!g_progress.page || g_progress.shown == static_cast<int>(p)) return;
    // Recorded before drawing, so a repeated call with the same value returns early.
    g_progress.shown = static_cast<int>(p);
    char text[8];
    FormatBounded(text, sizeof text, "%d%%", static_cast<int>(p));
    SetText(g_progress.page, kf::CID_PERCENT, text);
    if (g_progress.bar) SendMessageA(g_progress.bar, PBM_SETPOS, p, 0);
}

void ShowCurrentFile(const char* path) {
    if (!g_progress.page) return;
    // ShortenPath works in place, so the caller's path is copied first.
    char shown[kf::PATH_SIZE];
    CopyText(shown, path, sizeof shown);
    ShortenPath(shown, 30);
    SetText(g_progress.page, kf::CID_CURRENT_FILE, shown);
}

// Undoes the download wording that ProgressProc put on the header and the page, and does nothing
// once the page is gone.
void ShowDownloadsDone() {
    if (!g_progress.page) return;
    SetItemFormattedText(g_wizard.header, kf::CID_SUBTITLE, LangText(kf::SECTION_PROGRESS, kf::PAGE_TEXT_SUBTITLE));
    SetText(g_progress.page, kf::CID_TEXT + 1, LangText(kf::SECTION_PROGRESS, kf::PROGRESS_COPYING));
}

INT_PTR CALLBACK RestartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetFontOnChildren(dialog, g_wizard.font);
        SetWindowTextA(dialog, LangText(kf::SECTION_MESSAGES, kf::MSG_TITLE));
        SetDlgItemTextA(dialog, 1, LangText(kf::SECTION_BUTTONS, kf::BUTTON_TEXT_RESTART));
        SetDlgItemTextA(dialog, 2, LangText(kf::SECTION_BUTTONS, kf::BUTTON_TEXT_CANCEL));
        SetFormattedText(GetDlgItem(dialog, 1000), LangText(kf::SECTION_FINISH, kf::FINISH_RESTART_QUESTION));
        // Unlike the pages, this dialog leaves the initial focus to the dialog manager.
        return TRUE;
    case WM_COMMAND:
        // The dialog's result is the button's id: 1 to restart, 2 to cancel. Windows also sends 2,
        // its standard cancel id, for the Esc key, so Esc counts as declining.
        if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY: HandleTextNotify(lParam); return FALSE;
    }
    return FALSE;
}
