/*
 * Reduces a list of files to one MD5 text made from their relative paths and sizes; contents and
 * modification times play no part. The dcim overloads chain entries and md5, for a folder or for
 * files already walked. The order of the entries changes the result, so files passed in directly
 * must be in the order regularFiles gives to match the folder's own fingerprint.
 */
#include "foundation/Fingerprint.hpp"

#include <openssl/evp.h>

#include <memory>

#include "foundation/FileWalk.hpp"

namespace ferrow::Fingerprint {

std::vector<std::string> entries(const std::vector<WalkedFile>& files) {
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const WalkedFile& file : files) out.push_back(file.relativePath() + ":" + std::to_string(file.size));
    return out;
}

std::vector<std::string> entries(const std::string& folder) { return entries(FileWalk::regularFiles(folder)); }

std::string md5(const std::vector<std::string>& ofEntries) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
    // Newlines go between entries, not after the last: "a:1" and "b:2" are hashed as seven bytes.
    // An empty list gives the digest of no bytes, which differs from the empty text returned on
    // failure.
    for (std::size_t i = 0; ok && i < ofEntries.size(); ++i) {
        if (i) ok = EVP_DigestUpdate(ctx.get(), "\n", 1) == 1;
        if (ok) ok = EVP_DigestUpdate(ctx.get(), ofEntries[i].data(), ofEntries[i].size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1;
    // Without a working MD5 there is no fingerprint that could be trusted;
    // the empty text never equals a recorded one.
    if (!ok) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string dcim(const std::string& folder) { return md5(entries(folder)); }

std::string dcim(const std::vector<WalkedFile>& files) { return md5(entries(files)); }

}  // namespace ferrow::Fingerprint
