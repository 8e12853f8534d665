// Which format an output takes, by one rule for the run, export and fleet: the one that --format
// names, else the one that the file's name ends in. A name that ends in one format's extension
// while --format names another is refused: the file would carry the wrong name.
#ifndef KVDISKBENCH_OUTPUT_FORMAT_H
#define KVDISKBENCH_OUTPUT_FORMAT_H

#include <string>

#include "render.h"

enum class format_choice {
    chosen,   // format holds it
    unnamed,  // neither --format nor the file's name names one; refusal says so when there is a
              // file
    refused,  // the two disagree; refusal says how
};

struct output_format {
    format_choice choice = format_choice::unnamed;
    render_format format = render_format::json;
    std::string refusal;
};

// format_name as typed after --format (empty when not given; a name the parser has checked), path
// as typed after -o (empty for standard output).
output_format output_format_choose(const std::string& format_name, const std::string& path);

// Why format_name and path disagree: "--format csv disagrees with 'run.json', a .json name; ...".
std::string format_disagreement(const std::string& format_name, const std::string& path);

// Why text is no format's name ("'pdf' is not one of json, csv, markdown, svg, html or
// openmetrics"), or empty. own_name is one more that the command takes, listed first ("text" for
// fleet), or empty.
std::string format_name_refusal(const std::string& text,
                                const std::string& own_name = std::string());

// Writes text, rendered in format, to standard output. CSV that reaches a terminal shows its
// fields' control characters as \xHH, so that no name from another host moves the cursor or
// retitles the window; anywhere else (a pipe, a file) every byte is as rendered.
void print_rendered(const std::string& text, render_format format);

#endif
