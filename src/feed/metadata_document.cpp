/*
 * Finds token fields in JSON of varying layout by trying tables of key paths in order. A table
 * holds the paths to the enclosing objects and the field's key is added at lookup, so one table
 * serves several fields. A fetched body goes to the typed reader first and to the path search if
 * that fails, while an asset answer has tables of its own. Each field is searched separately, so
 * one result may combine values from different places in the document.
 */
#include "feed/metadata_document.hpp"

#include <initializer_list>
#include <vector>

#include "core/json.hpp"

namespace vexarin::feed {
namespace {

// A key path without its last key; the field's key completes it.
using Prefix = std::vector<std::string_view>;
using Prefixes = std::vector<Prefix>;

// The prefix {"content", "metadata"} with the key "name" reads content.metadata.name, and an empty
// prefix reads the top level. A missing step and a final value that is no string both give
// nothing, which lets the caller try its next path.
std::optional<std::string> text_at(const core::Json& root, const Prefix& prefix, std::string_view key) {
    const core::Json* at = &root;
    for (const std::string_view step : prefix) {
        at = core::find_member(*at, step);
        if (at == nullptr) return std::nullopt;
    }
    at = core::find_member(*at, key);
    if (at == nullptr) return std::nullopt;
    return core::as_string(*at);
}

// The first path of the lists, in order, that yields a text.
std::optional<std::string> first_text(const core::Json& root, std::string_view key,
                                      std::initializer_list<const Prefixes*> lists) {
    // List order outranks path order: a later list is reached only when no path of the earlier
    // ones gave a text.
    for (const Prefixes* list : lists) {
        for (const Prefix& prefix : *list) {
            if (auto found = text_at(root, prefix, key)) return found;
        }
    }
    return std::nullopt;
}

// ---- documents

const Prefixes kDocumentMetadata{
    {}, {"metadata"}, {"content", "metadata"}, {"result", "content", "metadata"}, {"asset", "content", "metadata"},
};
const Prefixes kDocumentImageExtra{{"content", "links"}};
// These tables are built during static initialisation, so the functions using them must not be
// called from another file's static initialisers.
const Prefixes kDocumentLinks{
    {"links"}, {"content", "links"}, {"result", "content", "links"}, {"asset", "content", "links"},
    {"social"}, {"socials"}, {"extensions"}, {"attributes"},
};

// Metadata places win over link places: {"twitter": "a", "links": {"twitter": "b"}} gives a.
std::optional<std::string> document_link(const core::Json& root, std::string_view key) {
    return first_text(root, key, {&kDocumentMetadata, &kDocumentLinks});
}

// ---- getAsset answers

const Prefixes kAssetNames{
    {"result", "content", "metadata"}, {"result", "metadata"}, {"result", "content"},
    {"asset", "content", "metadata"}, {"asset", "content"}, {"metadata"}, {},
};
// Links come before metadata here, the reverse of kAssetLinks: if both hold an image under
// result.content, the one in links is taken.
const Prefixes kAssetImages{
    {"result", "content", "links"}, {"result", "content", "metadata"}, {"result", "metadata"},
    {"asset", "content", "links"}, {"asset", "content", "metadata"}, {"metadata"}, {},
};
// Has no empty prefix, so a "twitter" at the top level of an answer is not read, although a "name"
// there is.
const Prefixes kAssetLinks{
    {"result", "content", "metadata"}, {"result", "metadata"}, {"result", "content", "links"},
    {"asset", "content", "metadata"}, {"asset", "content", "links"}, {"metadata"},
};

}  // namespace

std::optional<model::TokenMetadataResponse> read_metadata_document(std::string_view body) {
    auto typed = model::TokenMetadataResponse::from_json_text(body);
    if (typed) return std::move(*typed);
    auto parsed = core::parse_json(body);
    if (!parsed) return std::nullopt;
    return parse_json_metadata(std::move(*parsed));
}

std::optional<model::TokenMetadataResponse> parse_json_metadata(core::Json document) {
    model::TokenMetadataResponse found;
    found.name = first_text(document, "name", {&kDocumentMetadata});
    found.symbol = first_text(document, "symbol", {&kDocumentMetadata});
    found.image = first_text(document, "image", {&kDocumentMetadata, &kDocumentImageExtra});
    // Tested before the remaining fields are read: a document with nothing but links or a
    // description counts as no metadata.
    if (!found.name && !found.symbol && !found.image) return std::nullopt;
    found.description = first_text(document, "description", {&kDocumentMetadata});
    found.twitter = document_link(document, "twitter");
    found.telegram = document_link(document, "telegram");
    found.website = document_link(document, "website");
    // Only a website missing from all paths brings in external_url; an empty website text counts
    // as found and blocks it.
    if (!found.website) found.website = first_text(document, "external_url", {&kDocumentMetadata});
    return found;
}

std::optional<HeliusTokenMeta> read_asset_answer(const core::Json& answer) {
    HeliusTokenMeta found;
    found.name = first_text(answer, "name", {&kAssetNames});
    found.symbol = first_text(answer, "symbol", {&kAssetNames});
    found.image = first_text(answer, "image", {&kAssetImages});
    if (!found.name && !found.symbol && !found.image) return std::nullopt;
    found.telegram = first_text(answer, "telegram", {&kAssetLinks});
    found.twitter = first_text(answer, "twitter", {&kAssetLinks});
    found.website = first_text(answer, "website", {&kAssetLinks});
    return found;
}

core::OrderedJson asset_request(std::string_view mint) {
    // The ordered type keeps keys as inserted, so the order of these assignments is the order in
    // the body.
    core::OrderedJson body = core::OrderedJson::object();
    body["jsonrpc"] = "2.0";
    body["id"] = "1";
    body["method"] = "getAsset";
    body["params"] = core::OrderedJson::array({std::string(mint)});
    return body;
}

}  // namespace vexarin::feed
