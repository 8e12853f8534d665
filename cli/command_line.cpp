#include "command_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "exit_codes.h"

std::optional<int> command_line_parse(CLI::App& app, const std::vector<std::string>& args,
                                      size_t skip, const std::string& name,
                                      const parse_words& words) {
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
