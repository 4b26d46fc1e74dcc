// Which items the uninstall log lists and with which flags.
#include "engine/engine.h"

#include "setupdata/records.h"

// Decides from an item's flags, status and target kind whether the uninstall log lists it and what
// the uninstaller is told about it.
bool RegistersItself(const uint8_t* item) {
    return (ItemFlags(item) & kf::ITEM_REGISTER) &&
           !(ItemField(item, kf::ITEM_EXTRA_FLAGS) & (kf::EXTRA_REG_FILE | kf::EXTRA_TYPE_LIBRARY));
}

bool IsLoggedItem(const uint8_t* item) {
    uint32_t flags = ItemFlags(item);
    // Folders are tested before the keep flag and the status, so they are listed whatever those
    // say.
    if (flags & kf::ITEM_FOLDER) return true;
    if (flags & kf::ITEM_KEEP_AT_UNINSTALL) return false;
    uint16_t status = ItemStatus(item);
    return status == kf::STATUS_UPDATED || status == kf::STATUS_INSTALLED || status == kf::STATUS_AT_RESTART ||
           status == kf::STATUS_UNCHANGED;
}

uint8_t LogEntryFlags(const uint8_t* item) {
    uint32_t flags = ItemFlags(item);
    if (flags & kf::ITEM_FOLDER) return 0;
    uint32_t kind = ItemTargetKind(item);
    uint8_t entry = 0;
    // The shared count is recorded only for targets outside the install folder.
    if (kind != kf::TARGET_INSTALL_DIR && (flags & kf::ITEM_SHARED_COUNT)) entry |= kf::LOG_SHARED_COUNT;
    if (kind == kf::TARGET_FONTS) entry |= kf::LOG_FONT;
    if (RegistersItself(item)) entry |= kf::LOG_SELF_REGISTER;
    if (flags & kf::ITEM_NOT_IN_USE) entry |= kf::LOG_NOT_IN_USE;
    return entry;
}
