// Run records with known figures, their passes written as the library writes its reports.
#ifndef KVDB_TESTS_RECORD_FIXTURE_H
#define KVDB_TESTS_RECORD_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "run_record.h"
#include "test_catalogue.h"

// One pass's figures: MB/s per test in catalogue order, 0 for a test without a measurement.
// IOPS is MB/s times 10 and latency 1000 / MB/s, so that each figure is known from the MB/s.
inline std::string fixture_report(const std::vector<double>& mbps,
                                  const std::string& dir = "/data") {
    std::string text =
        "{\"state\":3,\"version\":\"1.0.0\",\"file_size_mb\":64,\"duration_ms\":1000,\"dir\":\"" +
        dir + "\",\"results\":[";
    for (int r = 0; r < PAIR_COUNT; ++r) {
        char row[400];
        double read = mbps[2 * r], write = mbps[2 * r + 1];
        std::snprintf(
            row, sizeof row,
            "%s{\"test\":\"%s\",\"read_done\":%d,\"read_mbps\":%.2f,\"read_iops\":%.1f,"
            "\"read_lat_us\":%.1f,\"write_done\":%d,\"write_mbps\":%.2f,\"write_iops\":%.1f,"
            "\"write_lat_us\":%.1f}",
            r == 0 ? "" : ",", TEST_CATALOGUE[2 * r].pair, read > 0, read, read * 10,
            read > 0 ? 1000 / read : 0.0, write > 0, write, write * 10,
            write > 0 ? 1000 / write : 0.0);
        text += row;
    }
    return text + "]}";
}

// A finished run of all eight tests with one pass per entry of passes.
inline run_record fixture_record(const std::vector<std::vector<double>>& passes,
                                 const std::string& started = "2026-01-02T03:04:05Z") {
    run_record r;
    r.started_utc = started;
    r.library_version = "1.0.0";
    r.host = host_info{"bench-host", "Linux 6.1.0", 4};
    r.settings = run_settings{"/data", 64, 0xFF, 1, static_cast<int>(passes.size())};
    r.volume.dir_given = "/data";
    r.volume.dir_resolved = "/data";
    r.volume.mount_point = "/data";
    r.volume.fs_type = "ext4";
    r.volume.mount_source = "/dev/sdb1";
    r.volume.total_bytes = 1ULL << 40;
    r.volume.free_bytes = 1ULL << 39;
    block_device part{"sdb1", "partition", "", "", "",      1ULL << 40, 0,  512,
                      4096,   "none",      "", "", {"sdb"}, "",         "", 0.0};
    block_device disk{"sdb", "disk", "FAST SSD 1T", "ATA", "S123", 1ULL << 40, 0,
                      512,   4096,   "none",        "",    "",     {},         "",
                      "",    0.0};
    r.volume.devices = {part, disk};
    for (const auto& figures : passes) r.passes.push_back(fixture_report(figures));
    for (int pass = 0; pass < static_cast<int>(passes.size()); ++pass)
        for (int test = 0; test < TEST_COUNT; ++test)
            for (int i = 0; i < 3; ++i)
                r.samples.push_back(throughput_sample{pass, test, 0.25 * (i + 1),
                                                      passes[pass][test] * (i + 1) / 3});
    run_record_summarise(r);
    return r;
}

#endif
