// Run records read from files for an import: each file named with what was wrong with it.
#ifndef KVDISKBENCH_RECORD_IMPORT_H
#define KVDISKBENCH_RECORD_IMPORT_H

#include <string>
#include <vector>

#include "round_manifest.h"
#include "run_record.h"

struct refused_file {
    std::string file;
    std::string why;
};

struct import_files {
    std::vector<run_record> records;
    std::vector<std::string> files;      // where records[i] came from
    std::vector<round_manifest> rounds;  // from each kvdiskbench-round.json
    std::vector<refused_file> refused;
};

// Reads each FILE, and every *.json file below each DIR in name order. A file that is not a run
// record this program can read (damaged, empty, of a newer schema) is refused and the rest read.
// A file named kvdiskbench-round.json is read as a round's manifest, and refused likewise.
void import_files_read(const std::vector<std::string>& paths, import_files& out);

#endif
