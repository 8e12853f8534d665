// The operating-system side of a new history file: it holds every run's directory, device and
// host, so it starts as this user's alone.
#ifndef KVDISKBENCH_HISTORY_CREATE_H
#define KVDISKBENCH_HISTORY_CREATE_H

#include <filesystem>
#include <string>
#include <system_error>

// Creates the folders that file needs and the file itself, empty, where they do not exist yet;
// folders and files that exist keep their modes. On Linux the new folders are 0700 and the file
// 0600 (SQLite gives its -wal and -shm files the mode of the file); on Windows both inherit the
// folder's access list, which for the user's own application data is the user's alone.
std::error_code history_create_private(const std::filesystem::path& file);

// Empty when the history file and the log files beside it may be used: each is this user's own,
// or root's and not writable by anyone else (a link to them too). Else why not, in words. A file
// that another user could write would take their runs in, and give ours out.
std::string history_file_refusal(const std::filesystem::path& file);

#endif
