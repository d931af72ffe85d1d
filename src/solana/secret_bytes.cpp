#include "solana/secret_bytes.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace vexarin::solana {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

SecretBytes::SecretBytes(std::size_t size) {
    if (size == 0) return;
    ensure_sodium();
    // sodium_malloc fills with a garbage pattern; callers expect zeros.
    void* p = sodium_malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    sodium_memzero(p, size);
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
    SecretBytes out(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data_, bytes.data(), bytes.size());
    return out;
}

SecretBytes SecretBytes::copy_of(std::string_view text) {
    return copy_of(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { reset(); }

SecretBytes SecretBytes::prefix(std::size_t n) const {
    if (n > size_) n = size_;
    return copy_of(std::span<const std::uint8_t>(data_, n));
}

void SecretBytes::reset() noexcept {
    if (data_ != nullptr) {
        // sodium_free wipes too; the explicit wipe keeps that visible here.
        sodium_memzero(data_, size_);
        sodium_free(data_);
    }
    data_ = nullptr;
    size_ = 0;
}

}  // namespace vexarin::solana
