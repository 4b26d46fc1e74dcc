// The setup file format, shared by the setup program and the builder.
//
// All integers are little-endian; records are byte-packed; texts are
// zero-terminated single-byte ANSI. A setup file is laid out as:
//
//   offset 0     program image (kestra-setup.exe), never interpreted
//   m            start marker 77 77 67 54 29 48   (1020 <= m, m + 6 <= 200000)
//   m + 6        chunk list: ChunkHeader + payload, back to back
//   e            EndMarker header: kind 0x7F7F, flags 0, size = T
//   e + 8        u32 T again: bytes of file data in this file
//   e + 12       file data (T bytes), addressed from 0; continues in NAME.D01 ...
//
//   ChunkHeader (8)   u16 kind | u16 flags (bit 0 compressed) | u32 size
//   compressed payload: u32 unpackedSize | u8 method (1 zlib, 2 bzip2, 0x4C/0x4D LZMA) | stream
//
//   DataVolume NAME.Dnn: u32 Tv | Tv data bytes
//
//   SetupSettings (178 fixed bytes, then texts and layouts)
//     0 flags | 4 backdrop colour | 8 gradient bottom | 12 wizard width
//     16 wizard height | 20 flags2 | 24 LOGFONT (60) | 84 bar colour
//     88 bar height | 92 bar control count | 96 @bar controls
//     100 autorun root | 104 @autorun key | 108 @required file
//     112 @download base | 116 guard source (10) | 126 @PageLayout[13]
//
//   LanguageRecord (138 fixed bytes, then texts)
//     0 u8 flags | 4 page flags | 12 @uninstall name | 24 @language name
//     32 @default folder | 40 root key index | 44 @folder key | 48 @folder value
//     56 @INI file | 60 @INI section | 64 @INI key | 68 page sequence (15)
//     86 @text section[13]  (section: u16 count, then count texts)
//
//   ItemList: u32 count, then count ItemRecords
//   ItemRecord (44 fixed bytes) | version block (20, flags 0x2|0x4)
//     | file times (24, flags 0x8) | texts 0..8 (and 9 for TARGET_CUSTOM)
//
// "@" marks an offset field: a u32 counted from the start of its record,
// 0 = absent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kestra_messages.h"

namespace kf {

// ---- container --------------------------------------------------------------
// The start marker is a u16 0x7777 followed by a u32 0x48295467. The setup
// program must not hold these six bytes in a row anywhere in its own image,
// so the two halves are kept apart and only compared piecewise.
constexpr uint16_t MARKER_HEAD = 0x7777;
constexpr uint32_t MARKER_TAIL = 0x48295467;
constexpr uint32_t MARKER_SIZE = 6;
constexpr uint32_t MARKER_SCAN_FROM = 1020;                                  // first offset the marker may occupy
constexpr uint32_t MARKER_READ_FROM = 1012;                                  // the scan window starts here
constexpr uint32_t MARKER_READ_SIZE = 198988;                                // ... and is at most this long
constexpr uint32_t MARKER_WINDOW_END = MARKER_READ_FROM + MARKER_READ_SIZE;  // 200000

constexpr uint32_t CHUNK_HEADER_SIZE = 8;
constexpr uint16_t CHUNK_COMPRESSED = 0x1;
constexpr uint32_t PACKED_PAYLOAD_HEAD = 5;  // u32 unpacked size + u8 method

constexpr uint8_t METHOD_ZLIB = 1;
constexpr uint8_t METHOD_BZIP2 = 2;
// Kestra's own methods: raw LZMA behind a head of LZMA_HEAD bytes (u8
// lc/lp/pb properties, u32 dictionary size, u32 unpacked size), no end
// marker. METHOD_LZMA_X86: the data went through the x86 branch converter
// (BCJ, from position 0) before LZMA, and goes back through it after.
constexpr uint8_t METHOD_LZMA = 0x4C;
constexpr uint8_t METHOD_LZMA_X86 = 0x4D;
constexpr uint32_t LZMA_HEAD = 9;
constexpr uint32_t LZMA_DICT_MAX = 64u << 20;  // larger dictionaries are refused as damaged
// The most the builder writes, and so the decoder memory each of the setup
// program's two unpacking threads keeps: LZMA dictionaries of 1 MB, bzip2
// blocks of 500 kB (level 5). Streams that ask for more still unpack, on
// one thread.
constexpr uint32_t LZMA_DICT_BUILT = 1u << 20;
constexpr int BZIP2_LEVEL_BUILT = 5;

enum ChunkKind : uint16_t {
    CHUNK_SETTINGS = 0x1435,
    CHUNK_PICTURE_TABLE = 0x1436,
    CHUNK_BACKDROP_IMAGE = 0x1437,
    CHUNK_TITLE_TEXT = 0x1438,
    CHUNK_EXTENSION_LIBRARY = 0x1439,
    CHUNK_ITEM_LIST = 0x143A,
    CHUNK_PREVIEW_REQUEST = 0x143B,
    CHUNK_TITLE_FONT = 0x143D,
    CHUNK_LANGUAGE = 0x143E,
    CHUNK_UNINSTALLER_IMAGE = 0x143F,
    CHUNK_INI_ENTRIES = 0x1440,
    CHUNK_REGISTRY_ENTRIES = 0x1441,
    CHUNK_TEXT_EDITS = 0x1442,
    CHUNK_SCREEN_SIZES = 0x1444,
    CHUNK_UNINSTALL_DATA = 0x1445,
    CHUNK_EXTENSION_DATA = 0x1446,
    CHUNK_VOLUME_DIGESTS = 0x14D0,  // Kestra's own; readers that do not know it skip it
    CHUNK_END = 0x7F7F,
};

// VolumeDigests payload (stored, never packed): u32 D, u32 N, then the
// SHA-256 of each whole data volume file NAME.D01 .. NAME.Dnn (D of them),
// then of each whole download volume 1 .. N. A setup file that carries it
// uses no volume it does not list.
constexpr uint32_t DIGEST_SIZE = 32;
constexpr uint32_t DIGESTS_HEAD = 8;

// The uninstall log appended to an installed uninstaller: an UninstallFiles
// chunk (u32 count, FileEntries: counted folder, counted name, u8 flags),
// an optional UninstallShortcuts chunk, the language's UninstallData and an
// EndMarker header whose flags say that a log is present. A counted text is
// a u16 length and that many bytes, no terminator.
enum UninstallChunkKind : uint16_t {
    CHUNK_UNINSTALL_FILES = 0x1235,
    CHUNK_UNINSTALL_SHORTCUTS = 0x1236,
};
constexpr uint16_t END_FLAG_HAS_LOG = 0x2;
enum LogEntryFlag : uint8_t {
    LOG_SHARED_COUNT = 0x01,
    LOG_FONT = 0x02,
    LOG_SELF_REGISTER = 0x04,
    LOG_NOT_IN_USE = 0x08,
};

// The UninstallData chunks that the builder writes for kestra-uninstall.exe,
// copied into each log behind its shortcuts. Each payload starts with a u32
// count of entries; each entry starts with a u16 size (the bytes after it),
// so that a later builder may add fields at an entry's end and an older
// uninstaller skips them. An uninstaller skips a chunk kind it does not
// know unless the chunk's flags hold UNINSTALL_CHUNK_REQUIRED: then it
// removes nothing. These chunks are never compressed.
enum UninstallDataKind : uint16_t {
    CHUNK_UNINSTALL_PACKAGE = 0x1250,   // entry: counted package name, counted uninstaller path in InstallDir
    CHUNK_UNINSTALL_TEXTS = 0x1251,     // entry: u16 text number, counted text (UninstallTextId)
    CHUNK_UNINSTALL_REGISTRY = 0x1252,  // entry: u8 root index, u8 action, u8 depth, counted key, counted value
    CHUNK_UNINSTALL_INI = 0x1253,       // entry: u8 action, counted file, counted section, counted key
};
constexpr uint16_t UNINSTALL_CHUNK_REQUIRED = 0x100;
enum UninstallRegistryAction : uint8_t {
    UNREG_VALUE = 0,       // the value; then the key and up to depth parents when empty
    UNREG_TREE = 1,        // the key with everything in it
    UNREG_EMPTY = 2,       // the key and up to depth parents, each only when empty
    UNREG_VALUE_ONLY = 3,  // the value alone: its key is one the system keeps (Software, Environment ...)
};
enum UninstallIniAction : uint8_t {
    UNINI_KEY = 0,      // one key; the section goes when nothing is left in it
    UNINI_SECTION = 1,  // the whole section
};
// The uninstaller's texts, in the package's language (English built in).
// "%s" in a text stands for the package name, replaced as plain text.
enum UninstallTextId : uint16_t {
    UNTEXT_CAPTION = 0,     // window captions: "%s Uninstall"
    UNTEXT_CONFIRM = 1,     // the question before anything is removed
    UNTEXT_PROGRESS = 2,    // the progress window's line
    UNTEXT_DONE = 3,        // everything was removed
    UNTEXT_RESTART = 4,     // a restart finishes the removal
    UNTEXT_DAMAGED = 5,     // the log is damaged or cut: nothing removed
    UNTEXT_NO_LOG = 6,      // nothing was recorded: nothing removed
    UNTEXT_NEWER = 7,       // a newer uninstaller wrote what this one cannot read
    UNTEXT_UNREADABLE = 8,  // its own file cannot be read
    UNINSTALL_TEXT_COUNT = 9,
};
// Exit codes of kestra-uninstall.exe.
enum UninstallExitCode {
    UNINSTALL_DONE = 0,
    UNINSTALL_DECLINED = -1,   // the user said no; nothing removed
    UNINSTALL_RESTART = -2,    // removed, but files in use go at the next restart
    UNINSTALL_DAMAGED = 1,     // a log is damaged or cut; nothing removed
    UNINSTALL_NO_LOG = 2,      // no log at all; nothing removed
    UNINSTALL_NEWER = 3,       // a required chunk of a newer builder; nothing removed
    UNINSTALL_UNREADABLE = 4,  // its own file cannot be read; nothing removed
};

constexpr uint32_t PREVIEW_REQUEST_SIZE = 4;
constexpr uint32_t TITLE_FONT_SIZE = 72;
constexpr uint32_t LOGFONT_SIZE = 60;

// Scrambled per-language payloads: byte i is stored XOR low8(i + K).
constexpr uint8_t SCRAMBLE_INI = 0x5A;
constexpr uint8_t SCRAMBLE_REGISTRY = 0xA5;
constexpr uint8_t SCRAMBLE_TEXT_EDIT = 0x3C;

// Extension library guard word: RollingChecksum(guard source) ^ this.
constexpr uint32_t GUARD_XOR = 0x4B455354;

constexpr int MAX_LANGUAGES = 16;
constexpr uint32_t PATH_SIZE = 260;  // every path buffer, terminator included

// ---- SetupSettings ----------------------------------------------------------
constexpr uint32_t SET_FLAGS = 0;
constexpr uint32_t SET_BACKDROP_COLOUR = 4;
constexpr uint32_t SET_GRADIENT_BOTTOM = 8;
constexpr uint32_t SET_WIZARD_WIDTH = 12;
constexpr uint32_t SET_WIZARD_HEIGHT = 16;
constexpr uint32_t SET_FLAGS2 = 20;
constexpr uint32_t SET_WIZARD_FONT = 24;
constexpr uint32_t SET_BAR_COLOUR = 84;
constexpr uint32_t SET_BAR_HEIGHT = 88;
constexpr uint32_t SET_BAR_COUNT = 92;
constexpr uint32_t SET_BAR_CONTROLS = 96;
constexpr uint32_t SET_AUTORUN_ROOT = 100;
constexpr uint32_t SET_AUTORUN_KEY = 104;
constexpr uint32_t SET_REQUIRED_FILE = 108;
constexpr uint32_t SET_DOWNLOAD_BASE = 112;
constexpr uint32_t SET_GUARD_SOURCE = 116;
constexpr uint32_t SET_GUARD_SOURCE_SIZE = 10;
constexpr uint32_t SET_PAGE_LAYOUTS = 126;
constexpr uint32_t SET_FIXED_SIZE = 178;
constexpr int PAGE_TYPES = 13;
static_assert(SET_WIZARD_FONT + LOGFONT_SIZE == SET_BAR_COLOUR, "LOGFONT fills 24..83");
static_assert(SET_GUARD_SOURCE + SET_GUARD_SOURCE_SIZE == SET_PAGE_LAYOUTS, "guard is 10 bytes");
static_assert(SET_PAGE_LAYOUTS + 4 * PAGE_TYPES == SET_FIXED_SIZE, "13 layout offsets end the head");

enum SettingsFlag : uint32_t {
    SETTINGS_REMOVE_OTHER_LANGUAGES = 0x1,
    SETTINGS_BACKDROP = 0x2,
    SETTINGS_GRADIENT = 0x4,
    SETTINGS_MAXIMISED = 0x8,
    SETTINGS_CAPTION = 0x10,
    SETTINGS_STRETCH = 0x20,
    SETTINGS_TILE = 0x40,
    SETTINGS_CENTRE_H = 0x100,
    SETTINGS_RIGHT = 0x200,
    SETTINGS_CENTRE_V = 0x1000,
    SETTINGS_BOTTOM = 0x2000,
    SETTINGS_SILENT = 0x4000,
    SETTINGS_RESTART_WHEN_SILENT = 0x8000,
};
enum SettingsFlag2 : uint32_t {
    SETTINGS2_SEPARATOR = 0x1,
    SETTINGS2_THEMED_CONTROLS = 0x2,
};

// PageLayout and ControlTemplate (inside SetupSettings).
constexpr uint32_t LAYOUT_FIXED_SIZE = 56;
constexpr uint32_t LAYOUT_PAGE_COUNT = 44;     // u16
constexpr uint32_t LAYOUT_HEADER_COUNT = 46;   // u16
constexpr uint32_t LAYOUT_PAGE_CONTROLS = 48;  // offset from the layout start
constexpr uint32_t LAYOUT_HEADER_CONTROLS = 52;
constexpr uint32_t CONTROL_TEMPLATE_SIZE = 32;

// ---- PageLayout, ControlTemplate, pictures, title font, preview --------------
// Fields of a PageLayout; colours are COLORREF, 0xFFFFFFFF = the system's.
constexpr uint32_t LAYOUT_FLAGS = 0;
constexpr uint32_t LAYOUT_PAGE_COLOUR = 4;
constexpr uint32_t LAYOUT_PAGE_TEXT_COLOUR = 8;
constexpr uint32_t LAYOUT_PAGE_EDIT_COLOUR = 12;
constexpr uint32_t LAYOUT_SIDE_WIDTH = 16;  // 0: no side panel
constexpr uint32_t LAYOUT_SIDE_COLOUR = 20;
constexpr uint32_t LAYOUT_SIDE_PICTURE = 24;   // 1-based PictureTable index, 0 = none
constexpr uint32_t LAYOUT_HEADER_HEIGHT = 28;  // 0: no header
constexpr uint32_t LAYOUT_HEADER_COLOUR = 32;
constexpr uint32_t LAYOUT_HEADER_TEXT_COLOUR = 36;
constexpr uint32_t LAYOUT_HEADER_PICTURE = 40;
static_assert(LAYOUT_HEADER_PICTURE + 4 == LAYOUT_PAGE_COUNT, "the counts follow the header picture");
static_assert(LAYOUT_HEADER_CONTROLS + 4 == LAYOUT_FIXED_SIZE, "two array offsets end the layout");

enum LayoutFlag : uint32_t {
    LAYOUTF_SIDE_LINE = 0x10,
    LAYOUTF_SIDE_PICTURE_CENTRED = 0x20,
    LAYOUTF_SIDE_PICTURE_FRAME = 0x40,
    LAYOUTF_HEADER_LINE = 0x100,
    LAYOUTF_HEADER_PICTURE_MIDDLE = 0x200,
    LAYOUTF_HEADER_PICTURE_FRAME = 0x400,
    LAYOUTF_HEADER_PICTURE_RIGHT = 0x800,
};

// Page types of a page sequence that have a page in the wizard.
enum WizardPage : uint8_t {
    PAGE_WELCOME = 0,
    PAGE_INFORMATION = 1,
    PAGE_AGREEMENT = 2,
    PAGE_DESTINATION = 3,
    PAGE_READY = 4,
    PAGE_PROGRESS = 5,
    PAGE_FINISH = 6,
    PAGE_LANGUAGE = 10,
};

// Control identifiers the wizard's pages, header and button bar look for.
enum WizardControl : uint16_t {
    CID_NEXT = 1,
    CID_CANCEL = 2,
    CID_TEXT = 1000,  // 1000..1003: texts 2..5 of the page's section
    CID_ACCEPT = 1002,
    CID_DECLINE = 1003,
    CID_FOLDER = 1004,
    CID_BROWSE = 1005,
    CID_CURRENT_FILE = 1008,
    CID_PROGRESS_BAR = 1009,
    CID_PERCENT = 1010,
    CID_DOCUMENTS = 1014,
    CID_LAUNCH = 1015,
    CID_SPACE_NEEDED = 1016,
    CID_SPACE_NEEDED_LABEL = 1017,
    CID_SPACE_FREE_LABEL = 1018,
    CID_SPACE_FREE = 1019,
    CID_LANGUAGE_FIRST = 1021,  // 1021..1036: one radio button per language
    CID_BACK = 1045,
    CID_TITLE = 1046,
    CID_SUBTITLE = 1047,
};

// Fields of a ControlTemplate; the rectangle is in the parent's client pixels.
constexpr uint32_t CTRL_KIND = 0;  // u16
constexpr uint32_t CTRL_ID = 2;    // u16
constexpr uint32_t CTRL_STYLE = 4;
constexpr uint32_t CTRL_EX_STYLE = 8;
constexpr uint32_t CTRL_FLAGS = 12;  // u8, 3 reserved bytes follow
constexpr uint32_t CTRL_LEFT = 16;
constexpr uint32_t CTRL_TOP = 20;
constexpr uint32_t CTRL_RIGHT = 24;
constexpr uint32_t CTRL_BOTTOM = 28;
static_assert(CTRL_BOTTOM + 4 == CONTROL_TEMPLATE_SIZE, "a template is 32 bytes");

enum ControlKind : uint16_t {
    CONTROL_STATIC = 1,
    CONTROL_EDIT = 2,
    CONTROL_PUSH_BUTTON = 3,  // 3 to 6 are all "BUTTON"; the style decides
    CONTROL_CHECK_BOX = 4,
    CONTROL_RADIO_BUTTON = 5,
    CONTROL_GROUP_BOX = 6,
    CONTROL_PROGRESS = 12,
    CONTROL_RICH_TEXT = 15,
};
constexpr uint8_t CONTROLF_INTERACTIVE = 0x1;  // rich text: a focusable, selectable text box

// PictureTable: u32 count, count u32 offsets of packed DIBs (40-byte
// BITMAPINFOHEADER, colour table, pixels). A BackdropImage is a bitmap file:
// the 14-byte BITMAPFILEHEADER, then the same packed DIB.
constexpr uint32_t BITMAP_INFO_SIZE = 40;
constexpr uint32_t BITMAP_FILE_HEADER_SIZE = 14;

// TitleFont: shadow colour, text colour, alignment (0 left), LOGFONT.
constexpr uint32_t TITLE_SHADOW_COLOUR = 0;
constexpr uint32_t TITLE_TEXT_COLOUR = 4;
constexpr uint32_t TITLE_ALIGNMENT = 8;
constexpr uint32_t TITLE_LOGFONT = 12;
static_assert(TITLE_LOGFONT + LOGFONT_SIZE == TITLE_FONT_SIZE, "the LOGFONT ends the title font");

// PreviewRequest: u16 forced page type, u16 language index.
constexpr uint32_t PREVIEW_PAGE = 0;
constexpr uint32_t PREVIEW_LANGUAGE = 2;

// ---- LanguageRecord ---------------------------------------------------------
constexpr uint32_t LANG_FLAGS = 0x00;
constexpr uint32_t LANG_CODE_PAGE =
    0x02;  // u16 the texts' Windows code page, for readers; 0 unknown; not read by the setup program
constexpr uint32_t LANG_PAGE_FLAGS = 0x04;
constexpr uint32_t LANG_UNINSTALL_NAME = 0x0C;
constexpr uint32_t LANG_NAME = 0x18;
constexpr uint32_t LANG_DEFAULT_FOLDER = 0x20;
constexpr uint32_t LANG_ROOT_KEY = 0x28;
constexpr uint32_t LANG_FOLDER_KEY = 0x2C;
constexpr uint32_t LANG_FOLDER_VALUE = 0x30;
constexpr uint32_t LANG_INI_FILE = 0x38;
constexpr uint32_t LANG_INI_SECTION = 0x3C;
constexpr uint32_t LANG_INI_KEY = 0x40;
constexpr uint32_t LANG_PAGES = 0x44;
constexpr uint32_t LANG_PAGES_SIZE = 15;
constexpr uint32_t LANG_SECTIONS = 0x56;
constexpr uint32_t LANG_FIXED_SIZE = 0x8A;
constexpr int TEXT_SECTIONS = 13;
constexpr uint8_t PAGE_END = 255;
constexpr int MAX_PAGES = 14;
static_assert(LANG_PAGES + LANG_PAGES_SIZE + 3 == LANG_SECTIONS, "3 reserved bytes follow the pages");
static_assert(LANG_SECTIONS + 4 * TEXT_SECTIONS == LANG_FIXED_SIZE, "13 section offsets end the head");

// The eight text fields of the head, in the order the loader resolves them.
constexpr uint32_t LANG_TEXT_FIELDS[8] = {LANG_UNINSTALL_NAME, LANG_NAME,     LANG_DEFAULT_FOLDER, LANG_FOLDER_KEY,
                                          LANG_FOLDER_VALUE,   LANG_INI_FILE, LANG_INI_SECTION,    LANG_INI_KEY};

enum LanguageFlag : uint8_t {
    LANGF_SPACE_EXISTING_ONLY = 0x01,
    LANGF_FOLDER_CHANGEABLE = 0x02,
    LANGF_REMEMBER_REGISTRY = 0x04,
    LANGF_REMEMBER_INI = 0x08,
    LANGF_KEEP_UNINSTALLER = 0x10,
    LANGF_REGISTER_UNINSTALL = 0x20,
    LANGF_DOCUMENT_BUTTON = 0x40,
    LANGF_LAUNCH_CHECKBOX = 0x80,
};
enum PageFlag : uint32_t {
    PAGEF_INSTALL_WITHOUT_PROGRESS = 0x20,
    PAGEF_NO_FINISH = 0x40,
    PAGEF_TITLE_IN_CAPTION = 0x20000000,
};

// The text sections and the numbers of their texts: kestra_messages.h.

// ---- ItemRecord -------------------------------------------------------------
constexpr uint32_t ITEM_RECORD_SIZE = 0;      // u16
constexpr uint32_t ITEM_STATUS = 2;           // u16
constexpr uint32_t ITEM_MENU_ICON_INDEX = 4;  // u16
constexpr uint32_t ITEM_DATA_OFFSET = 6;
constexpr uint32_t ITEM_PACKED_SIZE = 10;
constexpr uint32_t ITEM_PENDING_TEMP = 14;
constexpr uint32_t ITEM_FILE_SIZE = 18;
constexpr uint32_t ITEM_CHECKSUM = 22;
constexpr uint32_t ITEM_FLAGS = 26;
constexpr uint32_t ITEM_EXTRA_FLAGS = 30;
constexpr uint32_t ITEM_TARGET_KIND = 34;
constexpr uint32_t ITEM_OWNER_LANGUAGE = 38;  // u16
constexpr uint32_t ITEM_OWNER_INDEX = 40;     // i32
constexpr uint32_t ITEM_FIXED_SIZE = 44;
constexpr uint32_t ITEM_VERSION_BLOCK_SIZE = 20;
constexpr uint32_t ITEM_TIMES_BLOCK_SIZE = 24;
constexpr int ITEM_TEXTS = 9;  // texts 0..8 always, 9 only for TARGET_CUSTOM

enum ItemText : int {
    TEXT_NAME = 0,
    TEXT_MENU_FOLDERS = 1,
    TEXT_MENU_SHORTCUT = 2,
    TEXT_MENU_ARGUMENTS = 3,
    TEXT_MENU_ICON = 4,
    TEXT_DESKTOP_SHORTCUT = 5,
    TEXT_DESKTOP_ARGUMENTS = 6,
    TEXT_DESKTOP_ICON = 7,
    TEXT_RUN_ARGUMENTS = 8,
    TEXT_CUSTOM_FOLDER = 9,
};

// Longest text per item text index, terminator not counted: paths (names,
// shortcut names, icons, the custom folder) fill a PATH_SIZE buffer,
// argument and menu folder lists a 520-byte command buffer. The setup
// program copies and formats them into such buffers, so a longer text is
// invalid data.
constexpr uint32_t ITEM_TEXT_LIMITS[ITEM_TEXTS + 1] = {259, 519, 259, 519, 259, 259, 519, 259, 519, 259};
static_assert(ITEM_TEXT_LIMITS[TEXT_NAME] == PATH_SIZE - 1 && ITEM_TEXT_LIMITS[TEXT_CUSTOM_FOLDER] == PATH_SIZE - 1,
              "a path and its terminator fill a path buffer");

enum StoredKind : uint16_t {
    STORED_PATCH = 0x1,
    STORED_UNINSTALLER = 0x2,
};

enum ItemStatus : uint16_t {
    STATUS_NONE = 0,
    STATUS_UPDATED = 23,
    STATUS_INSTALLED = 25,
    STATUS_FAILED = 27,
    STATUS_AT_RESTART = 500,
    STATUS_UNCHANGED = 501,
    STATUS_DEFERRED = 502,
};

enum ItemFlag : uint32_t {
    ITEM_NOT_IN_USE = 0x1,
    ITEM_CHECK_VERSION = 0x2,
    ITEM_CHECK_LANGUAGE = 0x4,
    ITEM_HAS_TIMES = 0x8,
    ITEM_NO_CANCEL_AFTER = 0x10,
    ITEM_FROM_SOURCE = 0x20,
    ITEM_ONLY_IF_ABSENT = 0x40,
    ITEM_KEEP_AT_UNINSTALL = 0x80,
    ITEM_ON_SOURCE = 0x100,
    ITEM_FOLDER = 0x200,
    ITEM_SHARED_COUNT = 0x400,
    ITEM_SCREEN_SAVER = 0x800,
    ITEM_REGISTER = 0x1000,
    ITEM_OS_MASK = 0x7E000,
    ITEM_DOWNLOAD = 0x200000,
    ITEM_MENU_ALL_USERS = 0x400000,
    ITEM_DESKTOP_ALL_USERS = 0x800000,
    ITEM_RUN_KIND_MASK = 0x7000000,
    ITEM_OPEN_DOCUMENT = 0x8000000,
    ITEM_WAIT = 0x10000000,
    ITEM_DELETE_AFTER_RUN = 0x20000000,
    ITEM_ASK_FIRST = 0x40000000,
    ITEM_AFTER_RESTART = 0x80000000,
};
constexpr int ITEM_RUN_KIND_SHIFT = 24;
constexpr uint32_t ITEM_FOREIGN_OS_KEEP = 0x00FFE7FE;  // flags kept on an item for another OS

enum ExtraFlag : uint32_t {
    EXTRA_MENU_SHOW_MASK = 0x3,
    EXTRA_DESKTOP_SHOW_MASK = 0xC,
    EXTRA_READ_ONLY = 0x1000,
    EXTRA_REG_FILE = 0x2000,
    EXTRA_TYPE_LIBRARY = 0x4000,
};

enum TargetKind : uint32_t {
    TARGET_INSTALL_DIR = 0,
    TARGET_WINDOWS = 1,
    TARGET_SHARED_SYSTEM = 2,
    TARGET_FONTS = 3,
    TARGET_INSTALL_DIR_FLAT = 4,
    TARGET_DESKTOP = 5,
    TARGET_COMMON_DESKTOP = 6,
    TARGET_TEMP = 7,
    TARGET_CUSTOM = 8,
    TARGET_DOCUMENTS = 9,
    TARGET_APPDATA = 10,
};

// OsFamily: exactly one bit for the running Windows; items use the same bits.
enum OsFamily : uint32_t {
    OS_95 = 0x2000,
    OS_98 = 0x4000,
    OS_ME = 0x8000,
    OS_NT4 = 0x10000,
    OS_2000 = 0x20000,
    OS_XP = 0x40000,
};

// ---- INI, registry and text-file entries --------------------------------------
// Three per-language lists, each stored scrambled (Scramble, with the key of
// its chunk kind): u16 count, then the entries back to back, texts
// zero-terminated:
//   IniEntry       u8 flags | file | section | key | value
//   RegistryEntry  u32 root index | u8 flags | subkey | value name | data
//   TextEdit       i32 position | u32 pattern length | u32 reserved | u8 flags
//                  | file | text | pattern bytes (no terminator)
// A file is an item's name or a path with variables; values, data, texts and
// files expand their variables, sections, keys and value names do not.
constexpr uint32_t ENTRY_COUNT_SIZE = 2;
constexpr uint32_t INI_FIXED_SIZE = 1;
constexpr uint32_t REGISTRY_ROOT = 0;
constexpr uint32_t REGISTRY_FLAGS = 4;
constexpr uint32_t REGISTRY_FIXED_SIZE = 5;
constexpr uint32_t EDIT_POSITION = 0;
constexpr uint32_t EDIT_PATTERN_LENGTH = 4;
constexpr uint32_t EDIT_FLAGS = 12;  // bytes 8..11 are reserved
constexpr uint32_t EDIT_FIXED_SIZE = 13;
static_assert(REGISTRY_FLAGS + 1 == REGISTRY_FIXED_SIZE, "the subkey follows the flags");
static_assert(EDIT_FLAGS + 1 == EDIT_FIXED_SIZE, "the file follows the flags");

enum IniFlag : uint8_t { INI_ONLY_IF_ABSENT = 0x01 };
enum RegistryFlag : uint8_t {
    REGISTRY_ONLY_IF_ABSENT = 0x01,
    REGISTRY_NUMBER = 0x02,  // REG_DWORD from the data's decimal form; else REG_SZ
    REGISTRY_DELETE = 0x04,  // the value; with an empty value name the key and all below it
};
enum TextEditFlag : uint8_t {
    EDIT_APPEND = 0x08,      // at the end, creating the file when it is missing
    EDIT_LINE_BREAK = 0x10,  // with EDIT_APPEND: end the file with CR LF first
};
constexpr int32_t EDIT_AFTER_PATTERN = -1;  // position: right after the pattern's first occurrence

// The pattern search reads a file through a window that advances by half
// its size, so a pattern may be at most half a window and one byte long.
constexpr uint32_t SEARCH_WINDOW = 0x8000;
constexpr uint32_t SEARCH_STEP = 0x4000;
constexpr uint32_t PATTERN_MAX = SEARCH_WINDOW - SEARCH_STEP + 1;

inline uint8_t ScrambleKey(uint16_t kind) {
    return kind == CHUNK_INI_ENTRIES        ? SCRAMBLE_INI
           : kind == CHUNK_REGISTRY_ENTRIES ? SCRAMBLE_REGISTRY
                                            : SCRAMBLE_TEXT_EDIT;
}

// Folder and user variables, written between two '#' signs in the texts that
// expand them; names compare without regard to case. The setup program's
// VariableId counts from 1 in this order.
constexpr const char* VARIABLE_NAMES[] = {
    "Windows",   "System",       "TempDir",         "CommonFiles", "Program Files", "MyDocuments",
    "AppData",   "LocalAppData", "AllUsersAppData", "UserDir",     "AllUsersDir",   "InstallDir",
    "SourceDir", "UserName",     "UserCompany",     "UserEmail",   "UserInfo",      "Date",
};

// ---- bounds-checked little-endian reading ------------------------------------
// A Reader never reads outside [begin, end); a failed read clears ok and
// yields 0, so a caller checks ok once after a group of reads.
struct Reader {
    const uint8_t* begin;
    const uint8_t* end;
    bool ok;
};

inline Reader MakeReader(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return Reader{p, p + size, true};
}

inline uint32_t ReaderSize(const Reader& r) { return static_cast<uint32_t>(r.end - r.begin); }

inline bool Has(const Reader& r, uint32_t offset, uint32_t width) {
    uint32_t size = ReaderSize(r);
    return offset <= size && width <= size - offset;
}

inline uint8_t GetU8(Reader& r, uint32_t offset) {
    if (!Has(r, offset, 1)) {
        r.ok = false;
        return 0;
    }
    return r.begin[offset];
}

inline uint16_t GetU16(Reader& r, uint32_t offset) {
    if (!Has(r, offset, 2)) {
        r.ok = false;
        return 0;
    }
    const uint8_t* p = r.begin + offset;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t GetU32(Reader& r, uint32_t offset) {
    if (!Has(r, offset, 4)) {
        r.ok = false;
        return 0;
    }
    const uint8_t* p = r.begin + offset;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Unchecked forms for buffers whose size the caller has already checked.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The text at offset if it starts inside the record and ends with a zero
// byte before the record ends; null otherwise. Offset 0 means absent and
// also yields null (check the field first when absent is allowed).
inline const char* TextAt(const Reader& r, uint32_t offset) {
    uint32_t size = ReaderSize(r);
    if (offset == 0 || offset >= size) return nullptr;
    for (uint32_t i = offset; i < size; ++i)
        if (r.begin[i] == 0) return reinterpret_cast<const char*>(r.begin + offset);
    return nullptr;
}

// RollingChecksum: rotate left by one, add the byte; fed piece by piece.
inline uint32_t RollingChecksumBytes(uint32_t sum, const uint8_t* p, size_t size) {
    for (size_t i = 0; i < size; ++i) sum = ((sum << 1) | (sum >> 31)) + p[i];
    return sum;
}

// Four bytes weighted 8, 4, 2 and 1 (the first byte the heaviest): pairs
// in 16-bit lanes, then the two lanes.
inline uint32_t WeighFourBytes(uint32_t littleEndian) {
    const uint32_t pairs = ((littleEndian & 0x00FF00FFu) << 1) + ((littleEndian >> 8) & 0x00FF00FFu);
    return ((pairs & 0xFFFFu) << 2) + (pairs >> 16);
}

// The same eight bytes at a time. Rotating s + t (t < 2^k) by one gives
// rotate(s) + 2t whenever the sum carries nothing into bit 31, which a
// zero among bits k to 30 of s ensures. Within eight steps every sum
// rotated (step j < 8) is rotate^j(sum) + t_j with t_j < 2^(j+8), so while
// bits 8 to 23 of sum are not all ones, eight steps are rotate^8(sum) plus
// the bytes weighted 128, 64, ..., 1; else they go one at a time. Two
// dependent instructions per eight bytes where the definition has two per
// byte. Not inlined: one copy serves every caller of the setup program.
__attribute__((noinline)) inline uint32_t RollingChecksum(uint32_t sum, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (; size >= 8; p += 8, size -= 8) {
        if ((~sum & 0x00FFFF00u) == 0) {
            sum = RollingChecksumBytes(sum, p, 8);
            continue;
        }
        sum = ((sum << 8) | (sum >> 24)) + (WeighFourBytes(LoadU32(p)) << 4) + WeighFourBytes(LoadU32(p + 4));
    }
    return RollingChecksumBytes(sum, p, size);
}

inline uint32_t GuardWord(const uint8_t* guardSource) {
    return RollingChecksum(0, guardSource, SET_GUARD_SOURCE_SIZE) ^ GUARD_XOR;
}

inline void Scramble(uint8_t* data, size_t size, uint8_t key) {
    for (size_t i = 0; i < size; ++i) data[i] ^= static_cast<uint8_t>(i + key);
}

}  // namespace kf
