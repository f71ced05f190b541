/*
 * Computes a digest through OpenSSL's EVP interface, with the context and an ok flag held in
 * State. Each step runs only while ok is set and clears it on failure, so a caller can feed every
 * block and check only the final result.
 */
#include "foundation/StreamDigest.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "foundation/ASCII.hpp"

namespace ferrow {

struct StreamDigest::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool ok = false;
};

StreamDigest::StreamDigest(Kind kind) : state_(std::make_unique<State>()) {
    const EVP_MD* md = kind == Kind::sha1 ? EVP_sha1() : kind == Kind::sha256 ? EVP_sha256() : EVP_md5();
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), md, nullptr) == 1;
}

StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&&) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&&) noexcept = default;

void StreamDigest::update(const unsigned char* data, std::size_t size) {
    // A moved-from object has no state_, so it ignores data here and gives no result later.
    if (state_ && state_->ok) state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

bool StreamDigest::finish(std::uint8_t* out, std::size_t size) {
    if (!state_ || !state_->ok) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising uses up the context, so a second finish or hex, or a later update, must find ok
    // cleared.
    state_->ok = false;
    if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &length) != 1 || length != size) return false;
    std::copy(digest, digest + length, out);
    return true;
}

std::optional<std::string> StreamDigest::hex() {
    if (!state_ || !state_->ok) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    state_->ok = false;
    if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &length) != 1) return std::nullopt;
    return ASCII::lowerHex(digest, length);
}

}  // namespace ferrow
