// The words of a refused setting, the same on the command line and the page.
#include "setting_limits.h"

std::string setting_bounds_text(const setting_field& field) {
    return std::to_string(field.low) + " to " + std::to_string(field.high);
}

std::string setting_range_text(const setting_field& field) {
    return setting_bounds_text(field) + " (" + field.unit + ")";
}

std::string directory_text_refusal(const std::string& dir) {
    if (dir.empty()) return "the directory must not be empty";
    if (dir.size() > DIR_MAX_BYTES)
        return "the directory text has " + std::to_string(dir.size()) + " bytes; the allowed length is 1 to " +
               std::to_string(DIR_MAX_BYTES) + " bytes";
    return std::string();
}
