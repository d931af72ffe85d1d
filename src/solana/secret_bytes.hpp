// SecretBytes: a fixed-size buffer for key material. It lives in memory from
// libsodium's guarded allocator (locked against swapping, fenced by guard
// pages) and is overwritten with zeros when released, replaced or moved from.
// Copies are never implicit: a secret goes where it is moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vexarin::solana {

class SecretBytes {
public:
    // An empty buffer (size 0, no allocation).
    SecretBytes() noexcept = default;
    // size zero bytes; throws std::bad_alloc when the guarded allocator fails.
    explicit SecretBytes(std::size_t size);
    // A guarded copy of bytes (the caller wipes its own copy).
    static SecretBytes copy_of(std::span<const std::uint8_t> bytes);
    // A guarded copy of a text (a private key text, a password).
    static SecretBytes copy_of(std::string_view text);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    // The bytes seen as text (for a key text kept here); valid while this
    // buffer lives and is not changed.
    std::string_view text() const noexcept {
        return {reinterpret_cast<const char*>(data_), size_};
    }
    // The first n bytes in a new guarded buffer (n <= size()).
    SecretBytes prefix(std::size_t n) const;

    // Wipes and frees now; the buffer is empty afterwards.
    void reset() noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// libsodium set up once for the process; every function of this folder that
// uses it calls this first. Throws std::runtime_error if libsodium cannot start.
void ensure_sodium();

}  // namespace vexarin::solana
