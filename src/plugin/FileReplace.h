#pragma once
// Writing a file so that its name only ever shows a complete file: the content goes to a new
// file beside the target (a unique name, created exclusively), every write, the fsync and the
// close are checked, and only then is it renamed over the target. A failure removes the
// temporary file and leaves whatever was at the target untouched.
#include <functional>
#include <string>

namespace lumivane {

// Replaces (or creates) `path` with `content`. A new file gets mode 0666 less the umask; a
// replaced one keeps its mode. On failure returns false with the reason in `error`
// (strerror text, e.g. "No space left on device").
bool replaceFileContents(const std::string& path, const std::string& content, std::string& error);

// The same with content that `fill` writes itself to the new file: the open descriptor and the
// file's name (to read it back). `fill` returns an empty string when the content is complete,
// else the reason, which becomes `error`; the file is then removed.
bool replaceFileWith(const std::string& path,
                     const std::function<std::string(int fd, const std::string& temporary)>& fill, std::string& error);

// Why `path` cannot be used as the target of replaceFileContents, or empty when it can: its
// folder must exist and be writable, and the path must be absent or a regular file (not a
// folder, device, fifo or symbolic link).
std::string replaceTargetProblem(const std::string& path);

}  // namespace lumivane
