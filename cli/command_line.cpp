#include "command_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "exit_codes.h"

namespace {

// "--label -q" would take -q for the label, and "-t -q" for a test's name: a value that starts
// with '-' is more likely a slip than meant, so it must be joined to its option to count.
std::string dashed_value(const CLI::App& app, const std::vector<std::string>& args, size_t skip) {
    for (size_t i = skip; i + 1 < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) continue;
        // A short option with its value joined to it ("-s64") or flags run together.
        if (word[1] != '-' && word.size() > 2) continue;
        const CLI::Option* option = app.get_option_no_throw(word);
        if (option == nullptr || option->get_expected_min() == 0) continue;  // a flag
        const std::string& value = args[i + 1];
        // No option is named by a digit: "-s -64" is a number, refused by its own range.
        bool digit = value.size() > 1 && value[1] >= '0' && value[1] <= '9';
        if (value.size() > 1 && value[0] == '-' && !digit) {
            std::string joined = option->get_lnames().empty()
                                     ? word + value
                                     : "--" + option->get_lnames().front() + "=" + value;
            return word + " needs a value; to give one that starts with '-', write " + joined;
        }
        ++i;
    }
    return std::string();
}

}  // namespace

std::optional<int> command_line_parse(CLI::App& app, const std::vector<std::string>& args,
                                      size_t skip, const std::string& name,
                                      const parse_words& words) {
    if (std::string refusal = dashed_value(app, args, skip); !refusal.empty())
        return command_refused(name, refusal);
    // CLI11 takes the arguments in reverse order.
    auto skipped = static_cast<std::ptrdiff_t>(std::min(skip, args.size()));
    std::vector<std::string> rest(args.rbegin(), args.rend() - skipped);
    try {
        app.parse(rest);
    } catch (const CLI::Success& e) {
        app.exit(e);  // prints what --help or --version asked for
        return EXIT_DONE;
    } catch (const CLI::ParseError& e) {
        return command_refused(name, words ? words(e) : std::string(e.what()));
    }
    return std::nullopt;
}

void history_file_option(CLI::App& app, std::string& path) {
    app.add_option("--history-file", path, "History database to use")->type_name("FILE");
}

int command_refused(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "%s: %s (see --help)\n", name.c_str(), why.c_str());
    return EXIT_USAGE;
}

int command_failed(const std::string& message) {
    std::fprintf(stderr, "kvdiskbench: %s\n", message.c_str());
    return EXIT_FAILED;
}
