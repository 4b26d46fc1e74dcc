// The wizard: a frame dialog with a header band, a side band, a button bar
// and one page body at a time, all built from the layouts and texts of the
// setup data. Pages follow the current language's page sequence.
#pragma once

#include <windows.h>
#include <stdint.h>

// Page results; also the identifiers of the buttons that produce them.
enum PageResult { PAGE_OPEN = 0, PAGE_NEXT = 1, PAGE_END = 2, PAGE_BACK = 1045 };

// Button mask bits of a page.
enum ButtonMask {
    BUTTON_BACK = 0x1,
    BUTTON_NEXT = 0x2,
    BUTTON_CANCEL = 0x4,
    CANCEL_WITHOUT_QUESTION = 0x100,
};

enum PageType {
    PAGE_WELCOME = 0, PAGE_INFORMATION = 1, PAGE_AGREEMENT = 2, PAGE_DESTINATION = 3, PAGE_READY = 4,
    PAGE_PROGRESS = 5, PAGE_FINISH = 6, PAGE_LANGUAGE = 10,
};
constexpr uint16_t NO_FORCED_PAGE = 0xFFFF;

// Control identifiers the frame and the pages know.
enum ControlId {
    ID_TEXT_FIRST = 1000,           // 1000..1003: texts 2..5 of the page's section
    ID_FOLDER_EDIT = 1004,
    ID_FOLDER_BROWSE = 1005,
    ID_CURRENT_FILE = 1008,
    ID_PROGRESS_BAR = 1009,
    ID_PERCENT = 1010,
    ID_DOCUMENTS_BUTTON = 1014,
    ID_LAUNCH_CHECK = 1015,
    ID_SPACE_NEEDED = 1016,
    ID_SPACE_NEEDED_LABEL = 1017,
    ID_SPACE_FREE_LABEL = 1018,
    ID_SPACE_FREE = 1019,
    ID_LANGUAGE_FIRST = 1021,       // 1021..1036
    ID_BACK = 1045,
    ID_HEADER_TITLE = 1046,
    ID_HEADER_SUBTITLE = 1047,
};

// Dialog templates of the program's resources.
enum DialogTemplate { DIALOG_CHILD = 112, DIALOG_OWN_WINDOW = 113, DIALOG_RESTART = 131, DIALOG_PANEL = 132 };

struct WizardState {
    int currentPageType;        // -1 once the wizard has ended
    int sequenceIndex;
    int pageResult;             // PageResult
    uint16_t forcedPage;        // NO_FORCED_PAGE, or the page of a preview
    int buttonMask;
    HWND frame, header, side, bar, page;  // page: the open page body
    HWND nextButton, cancelButton;
    HFONT font;
    HBRUSH headerBrush, sideBrush, barBrush;
    int screenCentreX, screenCentreY;
};
extern WizardState g_wizard;

// ---- frame and sequence ------------------------------------------------------
INT_PTR CALLBACK WizardFrameProc(HWND, UINT, WPARAM, LPARAM);
void RunWizard();
void GoToPageType(int type);
void SetupPage(HWND page, int mask);
void SetButtonStates(int mask);
void SetButtonText(int button, int index);   // button 1 Back, 2 Next, 4 Cancel
BOOL VetoCommand(HWND page);
INT_PTR BasePageProc(HWND, UINT, WPARAM, LPARAM);
void WizardPump(bool wait);
// The PageLayout of a page type, or null.
const uint8_t* LayoutOf(int pageType);

// ---- controls ---------------------------------------------------------------------
void CreateControls(HWND parent, uint32_t count, const uint8_t* templates, COLORREF background,
                    COLORREF editBackground);
void DestroyChildren(HWND window);
void SetFontOnChildren(HWND window, HFONT font);
// Draws a picture of the picture table (1-based; 0 none) at pictureRect, a
// sunken frame around it when framed, and an etched line in lineRect.
void DrawPicture(HDC dc, int picture, const RECT* pictureRect, const RECT* lineRect, COLORREF colour,
                 bool framed);
bool PictureSize(int picture, int* width, int* height);
// A packed bitmap (BITMAPINFOHEADER, colour table, pixels) whose pixels lie
// inside size bytes, uncompressed, of a sane size; null otherwise.
const BITMAPINFOHEADER* CheckedBitmap(const uint8_t* data, uint32_t size);
void PaintHeader(HWND panel);
void PaintSide(HWND panel);
void FillSolidRect(HDC dc, int x, int y, int width, int height, COLORREF colour);
HPALETTE PaletteFromImage(HDC dc, const BITMAPINFOHEADER* info);

// ---- texts -------------------------------------------------------------------------
void SetFormattedText(HWND control, const char* text);
void SetItemFormattedText(HWND dialog, int id, const char* text);
void ClearLinkTable();
// The rich text notifications of any wizard window; never "handled".
void HandleTextNotify(LPARAM lParam);

// ---- pages -------------------------------------------------------------------------
typedef INT_PTR(CALLBACK* PageProc)(HWND, UINT, WPARAM, LPARAM);
PageProc PageProcOf(int pageType);  // null: no page of that type
INT_PTR CALLBACK RestartDialogProc(HWND, UINT, WPARAM, LPARAM);
