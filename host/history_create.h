// The operating-system side of a new history file: it holds every run's directory, device and
// host, so it starts as this user's alone.
#ifndef KVDISKBENCH_HISTORY_CREATE_H
#define KVDISKBENCH_HISTORY_CREATE_H

#include <filesystem>
#include <system_error>

// Creates the folders that file needs and the file itself, empty, where they do not exist yet;
// folders and files that exist keep their modes. On Linux the new folders are 0700 and the file
// 0600 (SQLite gives its -wal and -shm files the mode of the file); on Windows both inherit the
// folder's access list, which for the user's own application data is the user's alone.
std::error_code history_create_private(const std::filesystem::path& file);

#endif
