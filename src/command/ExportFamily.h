#pragma once

namespace zq {

// Export families, each with its own lock so that a waiting query holds up
// only calls of its own family.
enum ExportFamily {
    EXPORT_SYNC = 0,  // SYN_MODULE_CONFIG and SYN_ALL_CONFIG
    EXPORT_MODULE_STATUS = 1,
    EXPORT_UPDATE_CLIENT_INFO = 2,
    EXPORT_PROXY_CLIENT_INFO = 3,
    EXPORT_PROXY_LINK_INFO = 4,
    EXPORT_DEVICE_LINK_INFO = 5,
    EXPORT_FILES_CHANGED = 6,
    EXPORT_REALWATCH = 7,
    EXPORT_FAMILY_COUNT = 8,
};

}  // namespace zq
