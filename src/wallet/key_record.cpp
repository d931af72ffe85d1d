/*
 * Writes an EncryptedPrivateKey as JSON text and reads it back from an array or an object. Fields
 * are filled into a local record that is returned only once all four have been read, so a failure
 * never hands out a partial one. Whether the base64 is valid or the version supported is not
 * examined here.
 */
#include "wallet/key_record.hpp"

#include <fmt/format.h>

#include "core/json_args.hpp"

namespace vexarin::wallet {
namespace {

constexpr const char* kRecordName = "EncryptedPrivateKey";

}  // namespace

std::string EncryptedPrivateKey::to_json_text() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["encoded_key"] = encoded_key;
    j["password_hash"] = password_hash;
    j["salt"] = salt;
    j["version"] = version;
    return core::dump_json(j);
}

core::Result<EncryptedPrivateKey> EncryptedPrivateKey::from_json(const core::Json& value) {
    EncryptedPrivateKey record;
    if (value.is_array()) {
        // Three elements are refused with "invalid length 3, expected struct EncryptedPrivateKey
        // with 4 elements"; elements after the fourth are ignored.
        if (value.size() < 4) {
            return core::Error{fmt::format("invalid length {}, expected struct {} with 4 elements", value.size(),
                                           kRecordName)};
        }
        // The order here is the array's order. All three are strings, so a swap would still read
        // without error and put values in the wrong fields.
        std::string* texts[] = {&record.encoded_key, &record.password_hash, &record.salt};
        for (std::size_t i = 0; i < 3; ++i) {
            auto text = core::read_arg<std::string>(value[i]);
            if (!text) return text.take_error();
            *texts[i] = std::move(text).value();
        }
        auto version = core::read_arg<std::uint32_t>(value[3]);
        if (!version) return version.take_error();
        record.version = *version;
        return record;
    }
    if (auto object = core::expect_record_object(value, kRecordName); !object) return object.take_error();
    for (auto [key, field] : {std::pair{"encoded_key", &record.encoded_key},
                              std::pair{"password_hash", &record.password_hash}, std::pair{"salt", &record.salt}}) {
        auto text = core::read_field<std::string>(value, key);
        if (!text) return text.take_error();
        *field = std::move(text).value();
    }
    auto version = core::read_field<std::uint32_t>(value, "version");
    if (!version) return version.take_error();
    record.version = *version;
    return record;
}

core::Result<EncryptedPrivateKey> EncryptedPrivateKey::from_json_text(std::string_view text) {
    // The parser's message passes unchanged; the storage puts its own prefix before it.
    auto parsed = core::parse_json(text);
    if (!parsed) return parsed.take_error();
    return from_json(*parsed);
}

}  // namespace vexarin::wallet
