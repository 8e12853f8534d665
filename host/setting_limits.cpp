// The words of a refused setting, the same on the command line and the page.
#include "setting_limits.h"

std::string setting_bounds_text(const setting_field& field) {
    return std::to_string(field.low) + " to " + std::to_string(field.high);
}

std::string setting_range_text(const setting_field& field) {
    return setting_bounds_text(field) + " (" + field.unit + ")";
}

host_status directory_text_check(const std::string& dir) {
    if (dir.empty()) return status_failed("the directory must not be empty");
    // The system would see the name end at the NUL and check another directory.
    if (dir.find('\0') != std::string::npos)
        return status_failed("the directory must not contain a NUL character");
    if (dir.size() > DIR_MAX_BYTES)
        return status_failed("the directory text has " + std::to_string(dir.size()) +
                             " bytes; the allowed length is 1 to " + std::to_string(DIR_MAX_BYTES) +
                             " bytes");
    return status_ok();
}
