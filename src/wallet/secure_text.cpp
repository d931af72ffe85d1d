#include "wallet/secure_text.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace vexarin::wallet {

SecureText::SecureText(std::size_t size) {
    if (size == 0) return;
    if (sodium_init() < 0) throw std::bad_alloc();
    void* memory = sodium_malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    // sodium_malloc locks the pages where the system allows it; the explicit
    // call keeps that promise visible and harmless when already done.
    sodium_mlock(memory, size);
    std::memset(memory, 0, size);
    data_ = static_cast<char*>(memory);
    size_ = size;
}

SecureText SecureText::from(std::string_view text) {
    SecureText out(text.size());
    if (!text.empty()) std::memcpy(out.data_, text.data(), text.size());
    return out;
}

SecureText::SecureText(SecureText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureText& SecureText::operator=(SecureText&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecureText::~SecureText() { clear(); }

void SecureText::shrink(std::size_t size) {
    if (size >= size_) return;
    sodium_memzero(data_ + size, size_ - size);
    size_ = size;
}

void SecureText::clear() {
    if (data_ == nullptr) return;
    // sodium_free knows the allocation's whole size: it zeroes and unlocks it all.
    sodium_free(data_);
    data_ = nullptr;
    size_ = 0;
}

void wipe(std::string& text) {
    if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
    text.clear();
}

}  // namespace vexarin::wallet
