#include "output_format.h"

#include <cstdio>

#include "console.h"
#include "text.h"

output_format output_format_choose(const std::string& format_name, const std::string& path) {
    output_format out;
    render_format by_name = render_format::json, by_path = render_format::json;
    bool named = !format_name.empty() && render_format_from_name(format_name, by_name);
    bool path_names = !path.empty() && render_format_from_path(path, by_path);
    if (named && path_names && by_name != by_path) {
        out.choice = format_choice::refused;
        out.refusal = format_disagreement(format_name, path);
    } else if (named || path_names) {
        out.choice = format_choice::chosen;
        // If both are known they are equal here, so taking by_name first changes nothing.
        out.format = named ? by_name : by_path;
    } else if (!path.empty()) {
        // choice stays unnamed; without a path refusal stays empty too, and the caller's default
        // applies.
        out.refusal =
            "'" + path + "' does not end in " + render_extension_names() + "; give --format";
    }
    return out;
}

std::string format_disagreement(const std::string& format_name, const std::string& path) {
    // Only called for a name that ends in a format's extension, which follows its last dot.
    return "--format " + format_name + " disagrees with '" + path + "', a " +
           path.substr(path.rfind('.')) + " name; leave out --format or change the name";
}

std::string format_name_refusal(const std::string& text, const std::string& own_name) {
    render_format format;
    if (render_format_from_name(text, format) || (!own_name.empty() && text == own_name))
        return std::string();
    return "'" + text + "' is not one of " + (own_name.empty() ? "" : own_name + ", ") +
           render_format_names();
}

void print_rendered(const std::string& text, render_format format) {
    if (format == render_format::csv && console_is_terminal(stdout)) {
        std::string shown = csv_terminal_text(text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}
