// Reads the library's JSON reports with nlohmann::json; nothing here throws past its function.
#include "library_reports.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "test_catalogue.h"
#include "text.h"

namespace {

using nlohmann::json;

// The library copies directory bytes unchanged, so a directory name that is not UTF-8 would make
// the whole report unreadable to a strict parser; it is repaired first.
json parse(const char* text) {
    return json::parse(utf8_repaired(text), nullptr, false);
}

// The library writes its whole numbers with %d: anything else, a fraction or a number beyond int
// from a stored record, is no report of it (and converting it would be undefined).
struct not_whole {};

int whole(const json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) throw not_whole{};
        return static_cast<int>(v);
    }
    if (!value.is_number_integer()) throw not_whole{};
    auto v = value.get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw not_whole{};
    return static_cast<int>(v);
}

test_figures figures(const json& row, const std::string& side) {
    test_figures out;
    out.done = whole(row.at(side + "_done")) != 0;
    out.mbps = row.at(side + "_mbps").get<double>();
    out.iops = row.at(side + "_iops").get<double>();
    out.lat_us = row.at(side + "_lat_us").get<double>();
    return out;
}

// A row for each pair of the catalogue, each once: a library that names its tests otherwise
// measures something this program cannot name.
bool rows_match_catalogue(const std::vector<result_row>& rows) {
    if (rows.size() != PAIR_COUNT) return false;
    unsigned seen = 0;
    for (const result_row& row : rows) {
        int pair = pair_from_name(row.test);
        if (pair < 0 || (seen & (1u << pair)) != 0) return false;
        seen |= 1u << pair;
    }
    return true;
}

}  // namespace

bool progress_report_read(const char* text, progress_report& out) {
    json report = parse(text);
    if (!report.is_object() || !report.contains("state")) return false;
    try {
        out.state = whole(report.at("state"));
        out.current_test = report.at("current_test").get<std::string>();
        out.test_index = whole(report.at("test_index"));
        out.tests_total = whole(report.at("tests_total"));
        out.tests_done = whole(report.at("tests_done"));
        out.live_mbps = report.at("live_mbps").get<double>();
        out.prep_pct = report.at("prep_pct").get<double>();
        out.percent = report.at("percent").get<double>();
    } catch (const json::exception&) {
        return false;
    } catch (const not_whole&) {
        return false;
    }
    return true;
}

const test_figures* result_figures(const result_report& report, int test) {
    if (!test_valid(test)) return nullptr;
    for (const result_row& row : report.rows)
        if (row.test == TEST_CATALOGUE[test].pair)
            return TEST_CATALOGUE[test].read ? &row.read : &row.write;
    return nullptr;
}

bool result_report_read(const char* text, result_report& out) {
    json report = parse(text);
    if (!report.is_object() || !report.contains("state")) return false;
    try {
        out.state = whole(report.at("state"));
        if (report.contains("error")) {
            out.error = report.at("error").get<std::string>();
            return true;
        }
        out.version = report.at("version").get<std::string>();
        out.dir = report.at("dir").get<std::string>();
        out.file_size_mb = whole(report.at("file_size_mb"));
        out.duration_ms = whole(report.at("duration_ms"));
        for (const json& row : report.at("results")) {
            out.rows.push_back(result_row{row.at("test").get<std::string>(), figures(row, "read"),
                                          figures(row, "write")});
        }
    } catch (const json::exception&) {
        return false;
    } catch (const not_whole&) {
        return false;
    }
    return rows_match_catalogue(out.rows);
}
