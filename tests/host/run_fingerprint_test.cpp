// The fingerprint: its digest at the block boundaries of SHA-256, what it keeps of the device, how
// two differ, and a foreign record's fingerprint that does not match what it says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_fixture.h"
#include "regression_judgement.h"
#include "run_fingerprint.h"
#include "run_record.h"
#include "sha256.h"

// The lengths at which the padding takes one block or two.
TEST(RunFingerprint, Sha256AtTheBlockBoundaries) {
    struct known {
        size_t length;
        const char* digest;
    };
    const known cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    };
    for (const known& k : cases) EXPECT_EQ(sha256_hex(std::string(k.length, 'a')), k.digest);
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The disk behind the partition names the volume; its serial is kept only as a hash.
TEST(RunFingerprint, KeepsTheDiskAndHidesItsSerial) {
    run_record r = fixture_record({std::vector<double>(8, 100.0)});
    run_fingerprint f = run_fingerprint_of(r, fingerprint_extras{"FW1", "rw,relatime rw"});
    EXPECT_EQ(f.device_model, "FAST SSD 1T");
    EXPECT_EQ(f.device_serial, sha256_hex("S123").substr(0, 16));
    EXPECT_EQ(f.device_serial.find("S123"), std::string::npos);
    EXPECT_TRUE(fingerprint_hex_valid(f.digest));
    // Passes are left out; every other field moves the digest.
    run_record more = r;
    more.settings.passes = 3;
    EXPECT_EQ(run_fingerprint_of(more, {"FW1", "rw,relatime rw"}).digest, f.digest);
    EXPECT_NE(run_fingerprint_of(r, {"FW2", "rw,relatime rw"}).digest, f.digest);
    EXPECT_NE(run_fingerprint_of(r, {"FW1", "rw,noatime rw"}).digest, f.digest);
    std::vector<std::string> d =
        fingerprint_differences(f, run_fingerprint_of(r, {"FW2", "rw,noatime rw"}));
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], "device firmware FW1 against FW2");
    EXPECT_EQ(d[1], "mount options of A: relatime");
    EXPECT_EQ(d[2], "mount options of B: noatime");
}

// Mount options differ by a word or two among many: only those, each side on a line of its own.
TEST(RunFingerprint, NamesOnlyTheMountOptionsThatDiffer) {
    run_record r = fixture_record({std::vector<double>(8, 100.0)});
    struct options_case {
        const char* a;
        const char* b;
        std::vector<std::string> lines;
    };
    const options_case cases[] = {
        {"rw,relatime rw",
         "rw,relatime rw,compress=zstd:3,ssd,space_cache=v2,subvolid=5,subvol=/",
         {"mount options of run 1: only the shared ones",
          "mount options of run 2: compress=zstd:3,ssd,space_cache=v2,subvolid=5,subvol=/"}},
        {"rw,relatime rw,compress=lzo",
         "rw,relatime rw,compress=zstd:3",
         {"mount options of run 1: compress=lzo", "mount options of run 2: compress=zstd:3"}},
        // Unknown on one side, or the same words placed otherwise: the whole strings.
        {"",
         "rw,relatime rw",
         {"mount options of run 1: unknown", "mount options of run 2: rw,relatime rw"}},
        {"rw,relatime rw,ro",
         "rw,relatime,ro rw",
         {"mount options of run 1: rw,relatime rw,ro",
          "mount options of run 2: rw,relatime,ro rw"}},
        {"rw,relatime rw", "rw,relatime rw", {}},
    };
    for (const options_case& c : cases) {
        std::vector<std::string> d =
            fingerprint_differences(run_fingerprint_of(r, {"FW1", c.a}),
                                    run_fingerprint_of(r, {"FW1", c.b}), "run 1", "run 2");
        EXPECT_EQ(d, c.lines) << c.a << " against " << c.b;
    }
}

// A record from elsewhere must carry the fingerprint that its fields and settings give, so that a
// forged digest cannot make it the baseline of runs it was not measured like.
TEST(RunFingerprint, ForeignRecordsCarryTheirOwnDigest) {
    run_record r = fixture_record({std::vector<double>(8, 100.0)});
    r.fingerprint = run_fingerprint_of(r, {"FW1", "rw"});
    nlohmann::json good = nlohmann::json::parse(run_record_to_json(r));
    run_record out;
    ASSERT_TRUE(run_record_from_json(good.dump(), out, record_reading::foreign).ok());
    EXPECT_EQ(out.fingerprint.digest, r.fingerprint.digest);
    struct bad {
        const char* key;
        nlohmann::json value;
        const char* error;
    };
    const bad cases[] = {
        {"digest", "0123456789abcdef",
         "fingerprint.digest: \"0123456789abcdef\" is not the digest"},
        {"device_firmware", "FW2", "fingerprint.digest:"},
        {"device_serial_sha256", "S123", "fingerprint.device_serial_sha256:"},
        {"size_mb", 128, "fingerprint: names other settings"},
        {"test_mask", 0, "fingerprint.test_mask:"},
    };
    for (const bad& b : cases) {
        nlohmann::json j = good;
        j["fingerprint"][b.key] = b.value;
        host_status read = run_record_from_json(j.dump(), out, record_reading::foreign);
        EXPECT_EQ(read.error.rfind(b.error, 0), 0u) << b.key << ": " << read.error;
    }
    // Written before fingerprints: computed from the rest.
    nlohmann::json old = good;
    old.erase("fingerprint");
    ASSERT_TRUE(run_record_from_json(old.dump(), out, record_reading::foreign).ok());
    EXPECT_EQ(out.fingerprint.digest, run_fingerprint_of(out, {}).digest);
    EXPECT_EQ(out.fingerprint.device_model, "FAST SSD 1T");
}

// Each figure in its own direction, and the noise of the passes above the tolerance.
TEST(RegressionJudgement, DirectionToleranceAndNoise) {
    std::vector<double> base(8, 100.0), slower(8, 80.0), faster(8, 125.0);
    run_record a = fixture_record({base}), b = fixture_record({slower}),
               c = fixture_record({faster});
    judgement worse = judge_runs(a.summary, b.summary, 10.0);
    EXPECT_EQ(worse.regressions, 24);
    // Latency 10 -> 12.5 us is 25% worse, MB/s 100 -> 80 20%.
    EXPECT_NEAR(worse.figures[2].worse_pct, 25.0, 1e-9);
    EXPECT_EQ(judge_runs(a.summary, c.summary, 10.0).improvements, 24);
    EXPECT_EQ(judge_runs(a.summary, b.summary, 30.0).regressions, 0);
    // Passes 60 to 140 around 100: a noise of 80% hides a 20% drop.
    run_record wide =
        fixture_record({std::vector<double>(8, 60.0), base, std::vector<double>(8, 140.0)});
    EXPECT_EQ(judge_runs(wide.summary, b.summary, 10.0).regressions, 0);
    // A test that the baseline measured and the new run did not.
    std::vector<double> missing = base;
    missing[0] = 0.0;
    judgement lost = judge_runs(a.summary, fixture_record({missing}).summary, 10.0);
    EXPECT_EQ(lost.not_measured, 3);
    EXPECT_EQ(lost.regressions, 0);
}
