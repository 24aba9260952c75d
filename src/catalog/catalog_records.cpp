/*
 * Converts the model catalogue between JSON text and typed records. deserialize_manifest first
 * lets RawBuilder turn parser events into a Raw tree, which keeps repeated keys, and then walks
 * that tree with read_record, which hands each known field to a reader by its index in a key list.
 * The first fault ends the reading, and its message comes back as a Parse error. The serialize
 * functions go the other way, building ordered Json objects whose member names match those the
 * readers look for.
 */
#include "catalog/catalog_records.h"

#include <limits>

namespace qrv::catalog {
namespace {

// The document as parsed, keeping every member of an object in order (duplicates included), so
// the record readers can tell a key given twice in a record from one given twice in `files`.
struct RawMember;
// kind tells which of the other fields holds the value; the rest keep their defaults. Integers
// have two kinds, so that the full unsigned 64-bit range and negative numbers both fit without
// loss.
struct Raw {
    enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
    std::string text;
    std::vector<Raw> elements;
    std::vector<RawMember> members;  // a vector may hold a type completed later; a pair may not
};
struct RawMember {
    std::string key;
    Raw value;
};

// Deeper documents are refused so that nothing recursive can exhaust the stack.
constexpr std::size_t kDepthLimit = 128;

// Builds a Raw tree in root from the parser's events. A handler that returns false stops the
// parse, and fault then holds the reason. The builder must stay where it is during a parse,
// because stack_ can point at its own root.
class RawBuilder final : public nlohmann::json_sax<Json> {
public:
    Raw root;
    std::string fault;

    bool null() override { return insert(Raw{}); }
    bool boolean(bool value) override {
        Raw r;
        r.kind = Raw::Kind::Bool;
        r.boolean = value;
        return insert(std::move(r));
    }
    bool number_integer(number_integer_t value) override {
        Raw r;
        r.kind = Raw::Kind::Negative;  // the lexer gives signed numbers only to a leading '-'
        r.negative_value = value;
        return insert(std::move(r));
    }
    // An integer too large for 64 bits arrives as number_float instead, so read_u64 later refuses
    // it rather than seeing a wrapped value.
    bool number_unsigned(number_unsigned_t value) override {
        Raw r;
        r.kind = Raw::Kind::Unsigned;
        r.unsigned_value = value;
        return insert(std::move(r));
    }
    bool number_float(number_float_t value, const string_t&) override {
        Raw r;
        r.kind = Raw::Kind::Float;
        r.float_value = value;
        return insert(std::move(r));
    }
    bool string(string_t& value) override {
        Raw r;
        r.kind = Raw::Kind::String;
        // The parser allows its string to be moved from, which saves a copy of long texts.
        r.text = std::move(value);
        return insert(std::move(r));
    }
    // JSON text has no binary values; the handler exists because the interface declares it pure
    // virtual.
    bool binary(binary_t&) override {
        fault = "binary value";
        return false;
    }
    bool start_object(std::size_t) override { return open(Raw::Kind::Object); }
    bool key(string_t& value) override {
        // Held until the value that follows is placed. One slot is enough for nested objects,
        // because opening the inner object uses up the outer key before an inner key arrives.
        pending_key_ = std::move(value);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Raw::Kind::Array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // Returning false ends the parse without an exception, and deserialize_manifest puts this
        // text into its error.
        fault = e.what();
        return false;
    }

private:
    // The open containers, outermost first. The pointers lead into the vectors of the parent
    // containers and stay valid because a parent gets a new entry only after its open child has
    // been popped, so its vector cannot reallocate under a pointer still in use.
    std::vector<Raw*> stack_;
    std::string pending_key_;

    // Puts the value into the innermost open container, or at the root when none is open, and
    // returns its final address, which open needs for the stack.
    Raw* place(Raw value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Raw* parent = stack_.back();
        if (parent->kind == Raw::Kind::Array) {
            parent->elements.push_back(std::move(value));
            return &parent->elements.back();
        }
        parent->members.push_back(RawMember{std::move(pending_key_), std::move(value)});
        return &parent->members.back().value;
    }
    bool insert(Raw value) {
        place(std::move(value));
        return true;
    }
    bool open(Raw::Kind kind) {
        // The new container would be at level size + 1: with 126 open one more is let in, with 127
        // open it is refused. The parser stops here without calling parse_error, so fault has to
        // be set by hand.
        if (stack_.size() + 1 >= kDepthLimit) {
            fault = "JSON nested too deeply";
            return false;
        }
        Raw r;
        r.kind = kind;
        // The container is placed while still empty and then filled through the pointer, so a
        // finished subtree is not moved into its parent at the end.
        stack_.push_back(place(std::move(r)));
        return true;
    }
};

Error parse_fault(std::string message) { return make_error(ErrorCode::Parse, std::move(message)); }

// Nothing is converted between kinds: 5 is accepted, while -5, 5.0 and "5" are refused. `field`
// serves just for the message.
Result<std::uint64_t> read_u64(const Raw& raw, std::string_view field) {
    if (raw.kind != Raw::Kind::Unsigned) return parse_fault(std::string(field) + ": expected an unsigned integer");
    return raw.unsigned_value;
}
Result<std::string> read_text(const Raw& raw, std::string_view field) {
    if (raw.kind != Raw::Kind::String) return parse_fault(std::string(field) + ": expected a string");
    return raw.text;
}
Result<bool> read_bool(const Raw& raw, std::string_view field) {
    if (raw.kind != Raw::Kind::Bool) return parse_fault(std::string(field) + ": expected a boolean");
    return raw.boolean;
}

// Free-form values: a later duplicate key replaces the earlier; members in ascending key order.
Json to_json(const Raw& raw) {
    // The recursion is bounded because RawBuilder has already refused deeper documents.
    switch (raw.kind) {
        case Raw::Kind::Null: return nullptr;
        case Raw::Kind::Bool: return raw.boolean;
        case Raw::Kind::Unsigned: return raw.unsigned_value;
        case Raw::Kind::Negative: return raw.negative_value;
        case Raw::Kind::Float: return raw.float_value;
        case Raw::Kind::String: return raw.text;
        case Raw::Kind::Array: {
            Json array = Json::array();
            for (const auto& element : raw.elements) array.push_back(to_json(element));
            return array;
        }
        case Raw::Kind::Object: {
            Json object = Json::object();
            // Assigning through [] lets a repeated key overwrite: members b = 1, a = 2, b = 3 end
            // as a = 2, b = 3 once sorted.
            for (const auto& [key, member] : raw.members) object[key] = to_json(member);
            sort_keys(object);
            return object;
        }
    }
    return nullptr;
}

// Walks a record given as an object (known keys once each, unknown keys skipped) or as an array
// of values in field order. `field_of(index, raw)` reads one field; `required` fields must appear.
template <typename ReadField>
Status read_record(const Raw& raw, std::string_view record, const std::vector<std::string_view>& keys,
                   std::size_t required, std::size_t min_array, ReadField&& read_field) {
    // In the array form the position is the field index. min_array is the one guard against absent
    // fields here, as `required` applies to the object form alone.
    if (raw.kind == Raw::Kind::Array) {
        if (raw.elements.size() > keys.size()) return parse_fault(std::string(record) + ": too many values");
        if (raw.elements.size() < min_array) return parse_fault(std::string(record) + ": too few values");
        for (std::size_t i = 0; i < raw.elements.size(); ++i) {
            if (auto ok = read_field(i, raw.elements[i]); !ok) return ok;
        }
        return {};
    }
    if (raw.kind != Raw::Kind::Object) return parse_fault(std::string(record) + ": expected an object");
    std::vector<bool> seen(keys.size(), false);
    for (const auto& [key, value] : raw.members) {
        // keys.size() stands for "not found", since it is one past the last real index.
        std::size_t index = keys.size();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) index = i;
        }
        // Unknown keys are passed over before the duplicate check, so they may be repeated and
        // hold values of any kind.
        if (index == keys.size()) continue;
        if (seen[index]) return parse_fault(std::string(record) + ": duplicate field `" + key + "`");
        seen[index] = true;
        if (auto ok = read_field(index, value); !ok) return ok;
    }
    // The required fields are the first entries of `keys`, so a new mandatory field has to be
    // listed ahead of the optional ones.
    for (std::size_t i = 0; i < required; ++i) {
        if (!seen[i]) return parse_fault(std::string(record) + ": missing field `" + std::string(keys[i]) + "`");
    }
    return {};
}

Result<FileRef> read_file_ref(const Raw& raw) {
    static const std::vector<std::string_view> keys{"url", "sha256", "bytes"};
    FileRef file;
    // With three keys, three of them required and a minimum of three values, the array form must
    // have exactly three. The case numbers follow the order of `keys`, and default stands for
    // "bytes".
    auto ok = read_record(raw, "file", keys, 3, 3, [&](std::size_t index, const Raw& value) -> Status {
        switch (index) {
            case 0: {
                auto text = read_text(value, "url");
                if (!text) return text.error();
                file.url = std::move(*text);
                return {};
            }
            case 1: {
                auto text = read_text(value, "sha256");
                if (!text) return text.error();
                file.sha256 = std::move(*text);
                return {};
            }
            default: {
                auto number = read_u64(value, "bytes");
                if (!number) return number.error();
                file.bytes = *number;
                return {};
            }
        }
    });
    if (!ok) return ok.error();
    return file;
}

// index is the position in read_model's key list, so that list and this switch must change
// together; moving a key also changes the meaning of the array form. After a failure the model may
// be half filled, and read_model then returns the error instead of it.
Status read_model_field(CatalogModel& model, std::size_t index, const Raw& value) {
    auto set_text = [&](std::string& target, std::string_view field) -> Status {
        auto text = read_text(value, field);
        if (!text) return text.error();
        target = std::move(*text);
        return {};
    };
    auto set_bool = [&](bool& target, std::string_view field) -> Status {
        auto flag = read_bool(value, field);
        if (!flag) return flag.error();
        target = *flag;
        return {};
    };
    switch (index) {
        case 0: return set_text(model.id, "id");
        case 1: return set_text(model.name, "name");
        case 2: return set_text(model.description, "description");
        case 3: return set_text(model.cover, "cover");
        case 4: {
            auto number = read_u64(value, "size_bytes");
            if (!number) return number.error();
            model.size_bytes = *number;
            return {};
        }
        case 5: {
            if (value.kind != Raw::Kind::Array) return parse_fault("scales: expected a list");
            model.scales.clear();
            for (const auto& element : value.elements) {
                // One element of the wrong kind fails the whole list, and with it the model.
                auto number = read_u64(element, "scales");
                if (!number) return number.error();
                model.scales.push_back(*number);
            }
            return {};
        }
        case 6: {
            // The size is checked first because both elements are then read by index.
            if (value.kind != Raw::Kind::Array || value.elements.size() != 2) {
                return parse_fault("tile: expected two integers");
            }
            auto width = read_u64(value.elements[0], "tile");
            if (!width) return width.error();
            auto height = read_u64(value.elements[1], "tile");
            if (!height) return height.error();
            model.tile = {*width, *height};
            return {};
        }
        case 7: {
            if (value.kind != Raw::Kind::Object) return parse_fault("files: expected a map");
            model.files.clear();
            for (const auto& [key, member] : value.members) {
                // The entry is read before it is stored, so a faulty one fails the model even when
                // a later entry has the same key.
                auto file = read_file_ref(member);
                if (!file) return file.error();
                model.files.insert_or_assign(key, std::move(*file));  // a repeated key: the later wins
            }
            return {};
        }
        case 8: return set_bool(model.featured, "featured");
        case 9: {
            // null and an absent key both mean no badge, which fits the null that
            // serialize_catalog_model writes.
            if (value.kind == Raw::Kind::Null) {
                model.badge.reset();
                return {};
            }
            auto text = read_text(value, "badge");
            if (!text) return text.error();
            model.badge = std::move(*text);
            return {};
        }
        case 10: return set_bool(model.recommended, "recommended");
        case 11: return set_text(model.arch, "arch");
        case 12:
            // Any value but null is kept as free-form JSON with its object keys sorted, so its
            // shape is not checked here.
            if (value.kind == Raw::Kind::Null) model.params.reset();
            else model.params = to_json(value);
            return {};
        default: return set_bool(model.installed, "installed");
    }
}

Result<CatalogModel> read_model(const Raw& raw) {
    static const std::vector<std::string_view> keys{"id",     "name",     "description", "cover", "size_bytes",
                                                    "scales", "tile",     "files",       "featured", "badge",
                                                    "recommended", "arch", "params",     "installed"};
    CatalogModel model;
    // No field is required: {} and [] both read as a model, and absent fields keep what
    // CatalogModel starts with. Whether the id can be used is left to is_valid_model_id, which
    // fetch_catalog and load_catalog call afterwards.
    auto ok = read_record(raw, "model", keys, 0, 0,
                          [&](std::size_t index, const Raw& value) { return read_model_field(model, index, value); });
    if (!ok) return ok.error();
    return model;
}

}  // namespace

// Compares with plain ASCII ranges, so the answer does not depend on the locale: "x4-fast" passes,
// while "X4", "a/b", "a.b" and an empty id fail.
bool is_valid_model_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Sets no limit on length or value, so code that turns a key into a number still has to check its
// range. "4" and "04" both pass and are different keys; "-4" and an empty key fail.
bool is_valid_scale_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Checks the form of the document but not its ids or scale keys, which lets a caller choose
// between refusing the whole manifest and dropping single models.
Result<Manifest> deserialize_manifest(std::string_view text) {
    // The parser would skip a byte-order mark without a word, so it has to be looked for
    // beforehand.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return parse_fault("byte-order mark before the document");
    }
    RawBuilder builder;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                 /*strict=*/true);
    } catch (const std::exception& e) {
        return parse_fault(e.what());
    }
    // A stopped parse is reported by the return value, not by an exception, so it needs this test
    // besides the catch above; the builder's root may be incomplete at this point.
    if (!parsed) return parse_fault(builder.fault.empty() ? "unreadable JSON" : builder.fault);

    static const std::vector<std::string_view> keys{"version", "models"};
    Manifest manifest;
    // Both members are required, and the array form must hold exactly these two values, version
    // first.
    auto ok = read_record(builder.root, "manifest", keys, 2, 2, [&](std::size_t index, const Raw& value) -> Status {
        if (index == 0) {
            auto number = read_u64(value, "version");
            if (!number) return number.error();
            // read_u64 gives 64 bits while the version has 32: 4294967295 passes, and 4294967296
            // is refused where the cast would turn it into 0.
            if (*number > std::numeric_limits<std::uint32_t>::max()) return parse_fault("version: out of range");
            manifest.version = static_cast<std::uint32_t>(*number);
            return {};
        }
        if (value.kind != Raw::Kind::Array) return parse_fault("models: expected a list");
        manifest.models.clear();
        for (const auto& element : value.elements) {
            auto model = read_model(element);
            // The first faulty model fails the whole manifest, so a caller gets either the
            // complete list or an error.
            if (!model) return model.error();
            manifest.models.push_back(std::move(*model));
        }
        return {};
    });
    if (!ok) return ok.error();
    return manifest;
}

// Json keeps insertion order, so the order of these assignments is the order in the output. The
// names must match the keys in read_file_ref, or a stored catalogue could not be read back.
Json serialize_file_ref(const FileRef& file) {
    Json out = Json::object();
    out["url"] = file.url;
    out["sha256"] = file.sha256;
    out["bytes"] = file.bytes;
    return out;
}

// Writes the fourteen names that read_model knows, in the same order. A field added here must be
// added there too, or it is silently skipped when the text is read again.
Json serialize_catalog_model(const CatalogModel& model) {
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    out["description"] = model.description;
    out["cover"] = model.cover;
    out["size_bytes"] = model.size_bytes;
    // Set to an array before the loop, so that a model without scales gets [] and not null, which
    // the reader would refuse.
    out["scales"] = Json::array();
    for (auto scale : model.scales) out["scales"].push_back(scale);
    out["tile"] = Json::array({model.tile.first, model.tile.second});
    // Set to an object for the same reason: without files the output is {}, which reads back as an
    // empty map.
    out["files"] = Json::object();
    for (const auto& [key, file] : model.files) out["files"][key] = serialize_file_ref(file);
    out["featured"] = model.featured;
    // Both branches are wrapped in Json because the two sides of ?: need a common type. An absent
    // badge is written as null, so the member is there in either case.
    out["badge"] = model.badge ? Json(*model.badge) : Json(nullptr);
    out["recommended"] = model.recommended;
    out["arch"] = model.arch;
    out["params"] = model.params ? *model.params : Json(nullptr);
    out["installed"] = model.installed;
    return out;
}

// The layout used for models.json. It goes through the same model writer as the catalogue result,
// so the installed flags are stored as well; load_catalog refreshes them after reading.
std::string serialize_manifest_pretty(const Manifest& manifest) {
    Json out = Json::object();
    out["version"] = manifest.version;
    out["models"] = Json::array();
    for (const auto& model : manifest.models) out["models"].push_back(serialize_catalog_model(model));
    return to_pretty_json(out);
}

// Unlike the manifest it carries no version, but has fetch_error: null after a successful fetch,
// otherwise the reason why the stored list is being shown.
std::string serialize_catalog_result(const CatalogResult& result) {
    Json out = Json::object();
    out["models"] = Json::array();
    for (const auto& model : result.models) out["models"].push_back(serialize_catalog_model(model));
    out["fetch_error"] = result.fetch_error ? Json(*result.fetch_error) : Json(nullptr);
    return to_compact_json(out);
}

// Gives the object itself, while serialize_model_progress gives its compact text. error is written
// as null when there is none, so the five members are present in both cases.
Json model_progress_json(const ModelProgress& progress) {
    Json out = Json::object();
    out["id"] = progress.id;
    out["received"] = progress.received;
    out["total"] = progress.total;
    out["done"] = progress.done;
    out["error"] = progress.error ? Json(*progress.error) : Json(nullptr);
    return out;
}

std::string serialize_model_progress(const ModelProgress& progress) {
    return to_compact_json(model_progress_json(progress));
}

}  // namespace qrv::catalog
