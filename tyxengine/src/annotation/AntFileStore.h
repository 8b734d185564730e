// The engine's private folder for annotation pictures received from others (whiteboard images and the
// background pictures of shared screens).
//
// The folder is made afresh for each engine inside the temporary folder (tyx::g_tempPath, else $TMPDIR or
// /tmp) with mode 0700. Files are written only there, under a base name, opened without following links and
// never over a file this store did not make; only files this store made are ever deleted, so a path that
// arrives from a peer or a picture of the user's own can never be removed through it.
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace tyx {

class CAntFileStore {
public:
    CAntFileStore() = default;
    ~CAntFileStore();
    CAntFileStore(const CAntFileStore&) = delete;
    CAntFileStore& operator=(const CAntFileStore&) = delete;

    // Makes the folder; true when it is there.
    bool open();
    const std::string& folder() const { return m_folder; }

    // Writes the bytes into the file `name` of the folder (reduced to its base name) and returns its full
    // path, or an empty text when the name is unusable or the file cannot be written. A file this store made
    // before is rewritten; any other existing file is left alone (failure).
    std::string write(const std::string& name, const uint8_t* data, size_t length);
    // Deletes the file when this store made it; false (and nothing deleted) for any other path.
    bool remove(const std::string& path);
    bool made(const std::string& path) const { return m_made.count(path) != 0; }

    // The last component of a name; empty for "", "." and "..".
    static std::string BaseName(const std::string& name);

private:
    std::string m_folder;  // with a trailing '/'
    std::set<std::string> m_made;
};

}  // namespace tyx
