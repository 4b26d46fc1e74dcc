// The wizard: a frame dialog with a header band, a side band, a button bar
// and one page body at a time, all built from the layouts and texts of the
// setup data. Pages follow the current language's page sequence.
#pragma once

#include "base/windows_calls.h"
#include <stdint.h>

#include "kestra_format.h"

// Page results; also the identifiers of the buttons that produce them.
enum PageResult { PAGE_OPEN = 0, PAGE_NEXT = kf::CID_NEXT, PAGE_END = kf::CID_CANCEL, PAGE_BACK = kf::CID_BACK };

// Button mask bits of a page.
enum ButtonMask {
    BUTTON_BACK = 0x1,
    BUTTON_NEXT = 0x2,
    BUTTON_CANCEL = 0x4,
    CANCEL_WITHOUT_QUESTION = 0x100,
};

constexpr uint16_t NO_FORCED_PAGE = 0xFFFF;

// Dialog templates of the program's resources.
enum DialogTemplate { DIALOG_CHILD = 112, DIALOG_OWN_WINDOW = 113, DIALOG_RESTART = 131, DIALOG_PANEL = 132 };

struct WizardState {
    int currentPageType;  // -1 once the wizard has ended
    int sequenceIndex;
    int pageResult;       // PageResult
    uint16_t forcedPage;  // NO_FORCED_PAGE, or the page of a preview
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
void SetButtonText(int button, int index);  // button 1 Back, 2 Next, 4 Cancel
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
void DrawPicture(HDC dc, int picture, const RECT* pictureRect, const RECT* lineRect, COLORREF colour, bool framed);
bool PictureSize(int picture, int* width, int* height);
// A packed bitmap (BITMAPINFOHEADER, colour table, pixels) whose pixels lie
// inside size bytes, uncompressed, of a sane size; null otherwise.
const BITMAPINFOHEADER* CheckedBitmap(const uint8_t* data, uint32_t size);
const void* BitmapPixels(const BITMAPINFOHEADER* info);  // behind the colour table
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
