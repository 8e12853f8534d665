// Whether a mounted volume takes writes: the page's picker marks one that does not, since a run
// there can only be refused.
#ifndef KVDISKBENCH_VOLUME_ACCESS_H
#define KVDISKBENCH_VOLUME_ACCESS_H

#include <string>

// True when the file system at mount_point is mounted read-only; false when it is not or when
// that cannot be told (the run's own checks then say why a start is refused).
bool volume_read_only(const std::string& mount_point);

#endif
