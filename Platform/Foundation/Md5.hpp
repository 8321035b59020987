#pragma once
// MD5 digests (RFC 1321): incremental or one-shot, as 16 bytes or 32 lowercase hex characters.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

using Md5Digest = std::array<unsigned char, 16>;

/// An incremental digest. Throws std::bad_alloc when no digest state can be had and
/// std::runtime_error when the digest fails.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view text) { update(text.data(), text.size()); }
    /// The digest of everything added since construction or the last finish; starts afresh.
    Md5Digest finish();

private:
    struct Context;
    Context* context_;
};

Md5Digest md5(const void* data, std::size_t size);
/// "d41d8cd98f00b204e9800998ecf8427e" for no data.
std::string md5Hex(const void* data, std::size_t size);
std::string md5Hex(std::string_view text);
std::string hexText(const Md5Digest& digest);

} // namespace platform
