// SecureText: a secret text (a decrypted wallet key, a derived cipher key)
// held in memory that libsodium allocates apart from the heap (guard pages,
// locked so it is never swapped) and overwrites with zeros when released.
// Move-only; a copy is made explicitly with copy() and wipes itself too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexarin::wallet {

class SecureText {
public:
    SecureText() = default;
    // A buffer of `size` zero bytes, to be filled through data().
    explicit SecureText(std::size_t size);
    // A copy of `text` in secure memory.
    static SecureText from(std::string_view text);

    SecureText(SecureText&& other) noexcept;
    SecureText& operator=(SecureText&& other) noexcept;
    SecureText(const SecureText&) = delete;
    SecureText& operator=(const SecureText&) = delete;
    ~SecureText();

    SecureText copy() const { return from(view()); }

    std::string_view view() const { return {data_, size_}; }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(data_); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data_); }
    char* data() { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Keeps the first `size` bytes (size <= size()); the rest is wiped.
    void shrink(std::size_t size);
    // Wipes and releases the memory now.
    void clear();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Overwrites the whole buffer of a plain string (its capacity, so a text that
// was shortened leaves nothing behind) with zeros and empties it.
void wipe(std::string& text);

}  // namespace vexarin::wallet
