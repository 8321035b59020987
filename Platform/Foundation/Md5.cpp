/*
 * Computes MD5 digests with OpenSSL's EVP functions. The Md5 class feeds one digest context piece
 * by piece, while the one-shot C++ functions go through the C functions at the end, turning a 0
 * result into an exception.
 */
#include "Platform/Foundation/Md5.hpp"

#include "Platform/Foundation/Md5.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace platform {

// Keeps the OpenSSL type out of the header.
struct Md5::Context {
    EVP_MD_CTX* evp = nullptr;
};

namespace {

void md5StartDigest(EVP_MD_CTX* evp) {
    if (EVP_DigestInit_ex(evp, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5: digest could not start");
}

} // namespace

Md5::Md5() : context_(new Context) {
    context_->evp = EVP_MD_CTX_new();
    // The destructor does not run when a constructor throws, so each failure path here frees what
    // was made so far.
    if (context_->evp == nullptr) {
        delete context_;
        throw std::bad_alloc();
    }
    try {
        md5StartDigest(context_->evp);
    } catch (...) {
        EVP_MD_CTX_free(context_->evp);
        delete context_;
        throw;
    }
}

Md5::~Md5() {
    EVP_MD_CTX_free(context_->evp);
    delete context_;
}

void Md5::update(const void* data, std::size_t size) {
    // Keeps a null pointer with no data from reaching OpenSSL.
    if (size == 0) return;
    if (EVP_DigestUpdate(context_->evp, data, size) != 1) throw std::runtime_error("MD5: digest update failed");
}

Md5Digest Md5::finish() {
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->evp, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("MD5: digest could not finish");
    // Restarts the context so the object can take the next message.
    md5StartDigest(context_->evp);
    return digest;
}

Md5Digest md5(const void* data, std::size_t size) {
    Md5Digest digest{};
    if (platform_md5(data, size, digest.data()) != 1) throw std::runtime_error("MD5: digest failed");
    return digest;
}

std::string hexText(const Md5Digest& digest) {
    char text[33];
    platform_md5_hex_text(digest.data(), text);
    return std::string(text, 32);
}

std::string md5Hex(const void* data, std::size_t size) {
    return hexText(md5(data, size));
}

std::string md5Hex(std::string_view text) {
    return md5Hex(text.data(), text.size());
}

} // namespace platform

extern "C" int platform_md5(const void* data, size_t size, unsigned char digest[16]) {
    // Stands in for `data` when the size is 0, as `data` may then be null.
    static const unsigned char nothing = 0;
    // The digest lands here first, so the caller's buffer stays untouched on failure.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(size == 0 ? &nothing : data, size, out, &length, EVP_md5(), nullptr) != 1 || length != 16)
        return 0;
    for (unsigned int k = 0; k < 16; ++k) digest[k] = out[k];
    return 1;
}

extern "C" void platform_md5_hex_text(const unsigned char digest[16], char text[33]) {
    static const char digits[] = "0123456789abcdef";
    // The high half of each byte comes first: 0xd4 at k = 0 puts 'd' in text[0] and '4' in
    // text[1].
    for (int k = 0; k < 16; ++k) {
        text[2 * k] = digits[digest[k] >> 4];
        text[2 * k + 1] = digits[digest[k] & 0x0f];
    }
    text[32] = '\0';
}
