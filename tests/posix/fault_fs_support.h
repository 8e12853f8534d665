// The tests' fault file system (kvdb_faultfs), mounted over a backing directory for one test and
// switched at run time.
#ifndef KV_FAULT_FS_SUPPORT_H
#define KV_FAULT_FS_SUPPORT_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "test_dir.h"

class FaultFs {
public:
    FaultFs();
    ~FaultFs();
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    // Where the library is pointed: the mount point.
    std::string dir() const { return mount_.utf8(); }
    // The same files, seen past the file system.
    std::string backing_file(const std::string& name) const { return backing_->file(name); }
    // Sends one command line (see tests/support/faultfs/fault_fs.cpp); returns the number of
    // requests held after it, or -1 when it was refused.
    int command(const std::string& line);

private:
    std::unique_ptr<TestDir> backing_;
    TestDir mount_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool mounted_ = false;
    std::string why_not_;
    std::string read_line();
};

#endif
