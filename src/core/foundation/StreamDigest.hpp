#pragma once
// One digest (SHA-1, SHA-256 or MD5) of bytes handed in block by block, as
// a read goes; any step that fails leaves it without a result.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ferrow {

class StreamDigest {
public:
    enum class Kind { sha1, sha256, md5 };

    explicit StreamDigest(Kind kind);
    ~StreamDigest();
    StreamDigest(StreamDigest&&) noexcept;
    StreamDigest& operator=(StreamDigest&&) noexcept;

    void update(const unsigned char* data, std::size_t size);
    // The raw digest into `out`, which holds exactly `size` bytes; false
    // when a step failed or the digest is of another size.
    [[nodiscard]] bool finish(std::uint8_t* out, std::size_t size);
    // The digest in lowercase hex; none when a step failed.
    std::optional<std::string> hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ferrow
