#include "command_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "exit_codes.h"

std::optional<int> command_line_parse(CLI::App& app, const std::vector<std::string>& args, size_t skip,
                                      const std::string& name, const parse_words& words) {
    // CLI11 takes the arguments in reverse order.
    auto skipped = static_cast<std::ptrdiff_t>(std::min(skip, args.size()));
    std::vector<std::string> rest(args.rbegin(), args.rend() - skipped);
    try {
        app.parse(rest);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string why = words ? words(e) : std::string(e.what());
        std::fprintf(stderr, "%s: %s (see --help)\n", name.c_str(), why.c_str());
        return EXIT_USAGE;
    }
    return std::nullopt;
}

int command_failed(const std::string& message) {
    std::fprintf(stderr, "kvdiskbench: %s\n", message.c_str());
    return EXIT_FAILED;
}
