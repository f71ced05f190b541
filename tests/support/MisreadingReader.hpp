#pragma once
// A card reader that misreads, for the life of a test: the folder `source`
// shown read-only at `mountPoint` through FUSE, every byte as it is, except
// that the file named `name`, read by a process whose command is `command`,
// comes with its first byte changed and no error. With a `gate`, a slow
// card: every read of a file's bytes waits until the file `gate` exists,
// so that a test holds the card's reads for as long as it needs. Tests skip
// (fail under CI) where FUSE cannot mount.

#include <sys/types.h>

#include <string>

namespace ferrow::test {

class MisreadingReader {
public:
    MisreadingReader(const std::string& source, const std::string& mountPoint, const std::string& name,
                     const std::string& command, const std::string& gate = {});
    ~MisreadingReader();
    MisreadingReader(const MisreadingReader&) = delete;
    MisreadingReader& operator=(const MisreadingReader&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string mountPoint_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace ferrow::test
