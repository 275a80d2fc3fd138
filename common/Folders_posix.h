// The user's folders and a bounded file read on Linux, shared by the settings store, the system
// services, the port map and the simulator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolvarin::posix {

// $HOME when it is absolute, else the home folder of the user's account; empty when neither is.
std::string HomeFolder();

// ${XDG_CONFIG_HOME:-$HOME/.config}; a relative XDG_CONFIG_HOME is invalid and ignored. Empty
// when there is no home either.
std::string ConfigFolder();

// ${XDG_STATE_HOME:-$HOME/.local/state}, as ConfigFolder.
std::string StateFolder();

// Creates the missing folders of an absolute path, private to the user: the configuration folder
// holds the user's settings and port links. False, errno set, when a folder cannot be made or the
// path names something else.
bool MakePrivateFolders(const std::string& folder);

// Opens path with flags (and mode, for a file it creates) without waiting: a FIFO or a device under
// a name someone gave would block the open or the reads. The descriptor is kept, blocking again,
// only for a regular file; -1 otherwise, errno set (EISDIR for a folder, EINVAL for the rest).
int OpenRegular(const std::string& path, int flags, unsigned mode = 0);

// At most maxBytes of a regular file; nullopt when it is missing, no regular file (a FIFO or a
// device would block or never end), or unreadable.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace tolvarin::posix
