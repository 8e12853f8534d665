// The host's name, kernel and processor count.
#include <sys/utsname.h>
#include <unistd.h>

#include "run_record.h"

// Fills the record from uname and sysconf; a failed uname leaves the names at their defaults, a
// failed sysconf gives 0.
host_info host_info_read() {
    host_info info;
    struct utsname names {};
    if (uname(&names) == 0) {
        info.name = names.nodename;
        info.os = std::string(names.sysname) + " " + names.release;
    }
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    info.cpu_count = cpus > 0 ? static_cast<int>(cpus) : 0;
    return info;
}
