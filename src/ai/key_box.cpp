#include "ai/key_box.hpp"
#include "wallet/key_cipher.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace vexarin::ai {
namespace {

using SealKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// One process-wide lock around load-or-create, so two first uses in this
// process never make two key files; link() below settles a race with another
// process.
std::mutex& key_file_mutex() {
    static std::mutex m;
    return m;
}

struct WipedKey {
    SealKey bytes{};
    ~WipedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

core::Status read_key_file(const std::filesystem::path& file, SealKey& out) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return core::Error{std::string("the key file cannot be read: ") + std::strerror(errno)};
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    unsigned char extra = 0;
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (got != out.size() || more != 0) return core::Error{"the key file cannot be read: it is not a key file"};
    return core::Status::success();
}

// Writes a fresh key to a temporary file and links it into place: the final
// name appears complete or not at all, and an existing key file always wins.
core::Status create_key_file(const std::filesystem::path& file) {
    SealKey key{};
    crypto_secretbox_keygen(key.data());
    std::array<unsigned char, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    char hex[17];
    sodium_bin2hex(hex, sizeof hex, tag.data(), tag.size());
    const auto temp = file.parent_path() / (std::string(kKeyFileName) + ".tmp." + hex);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        sodium_memzero(key.data(), key.size());
        return core::Error{std::string("the key file cannot be made: ") + std::strerror(errno)};
    }
    std::size_t put = 0;
    bool ok = true;
    while (put < key.size()) {
        const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    sodium_memzero(key.data(), key.size());
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        return core::Error{"the key file cannot be made: write failed"};
    }
    const int linked = ::link(temp.c_str(), file.c_str());
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && link_errno != EEXIST) {
        return core::Error{std::string("the key file cannot be made: ") + std::strerror(link_errno)};
    }
    return core::Status::success();
}

core::Status load_or_create(const std::filesystem::path& dir, SealKey& out, bool create) {
    std::lock_guard lock(key_file_mutex());
    const auto file = dir / kKeyFileName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) return core::Error{std::string("the key file cannot be read: ") + std::strerror(errno)};
        if (!create) return core::Error{"the key file is missing"};
        if (auto made = create_key_file(file); !made) return made;
    }
    return read_key_file(file, out);
}

}  // namespace

core::Result<std::string> seal_key(const std::filesystem::path& config_dir, std::string_view plain) {
    if (sodium_init() < 0) return core::Error{"Failed to initialise the crypto library"};
    WipedKey key;
    if (auto loaded = load_or_create(config_dir, key.bytes, true); !loaded) return loaded.take_error();
    std::vector<unsigned char> packed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(packed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(packed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), packed.data(),
                          key.bytes.data());
    return std::string(kSealedPrefix) + wallet::base64_encode(packed.data(), packed.size());
}

core::Result<std::string> open_key(const std::filesystem::path& config_dir, std::string_view sealed) {
    if (sodium_init() < 0) return core::Error{"Failed to initialise the crypto library"};
    if (!sealed.starts_with(kSealedPrefix)) return core::Error{"the stored key is not sealed"};
    auto decoded = wallet::base64_decode(sealed.substr(kSealedPrefix.size()));
    if (!decoded || decoded->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return core::Error{"the stored key is not sealed text"};
    }
    const auto* packed_bytes = reinterpret_cast<const unsigned char*>(decoded->data());
    const std::size_t size = decoded->size();
    WipedKey key;
    if (auto loaded = load_or_create(config_dir, key.bytes, false); !loaded) return loaded.take_error();
    const std::size_t box = size - crypto_secretbox_NONCEBYTES;
    std::string plain(box - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   packed_bytes + crypto_secretbox_NONCEBYTES, box, packed_bytes,
                                   key.bytes.data()) != 0) {
        wipe(plain);
        return core::Error{"the stored key was altered or sealed under another key file"};
    }
    return plain;
}

}  // namespace vexarin::ai
