#pragma once
// Reading the simulator's JSON files (scenarios, saved device states) into
// its types. The first mistake is kept with the place it was found at
// ("readers[1].update.name", "transit.to"); every read after it does nothing
// and fails, so that a file shows one clear error whatever its readers do
// next.
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace readersim {

using json = nlohmann::json;

// "readers[1]" + "name" → "readers[1].name"; at the top level just "name".
std::string Member(const std::string& Where, const std::string& Key);
// "readers" + 1 → "readers[1]".
std::string Element(const std::string& Where, size_t Index);

class TJsonReader {
public:
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    bool Fail(const std::string& Where, const std::string& What);

    // Every key of an object is one of Known.
    bool Keys(const json& Value, const std::string& Where,
              std::initializer_list<const char*> Known);
    bool Bool(const json& Value, const std::string& Where, bool& Out);
    bool String(const json& Value, const std::string& Where, std::string& Out);

private:
    std::string error_;
};

// The fields of one object, each read by a member of the reader (bool
// (TReader::*)(const json&, const std::string& Where, T&)) or by a callable
// taking the value and its place.
template <class TReader> class TJsonFields {
public:
    // How a required field that is missing is reported: at the object
    // ("readers[0]: needs \"name\"") or at the field ("mode: missing").
    enum class TMissing { AtObject, AtField };

    TJsonFields(TReader& Reader, const json& Object, std::string Where,
                TMissing Missing = TMissing::AtObject)
        : r_(Reader), object_(Object), where_(std::move(Where)), missing_(Missing) {}

    bool Has(const char* Key) const { return object_.is_object() && object_.contains(Key); }
    std::string Place(const char* Key) const { return Member(where_, Key); }

    // Read when present; left as it is when not.
    template <class TRead, class T> bool Optional(const char* Key, TRead Read, T& Out) {
        const json* v = Find(Key);
        return r_.Ok() && (!v || (r_.*Read)(*v, Place(Key), Out));
    }
    template <class TRead, class T>
    bool Optional(const char* Key, TRead Read, std::optional<T>& Out) {
        const json* v = Find(Key);
        if (!r_.Ok())
            return false;
        if (!v)
            return true;
        T read{};
        if (!(r_.*Read)(*v, Place(Key), read))
            return false;
        Out = std::move(read);
        return true;
    }
    template <class TRead> bool Optional(const char* Key, TRead&& Read) {
        const json* v = Find(Key);
        return r_.Ok() && (!v || Read(*v, Place(Key)));
    }

    // Read, or the error that it is missing.
    template <class TRead, class T> bool Required(const char* Key, TRead Read, T& Out) {
        const json* v = Find(Key);
        return Present(Key, v) && (r_.*Read)(*v, Place(Key), Out);
    }
    template <class TRead> bool Required(const char* Key, TRead&& Read) {
        const json* v = Find(Key);
        return Present(Key, v) && Read(*v, Place(Key));
    }

    // Optional, and null empties Out: "none" or "never".
    template <class TRead, class T>
    bool Nullable(const char* Key, TRead Read, std::optional<T>& Out) {
        const json* v = Find(Key);
        return r_.Ok() && (!v || ReadNullable(*v, Key, Read, Out));
    }
    // Required, and null empties Out.
    template <class TRead, class T>
    bool RequiredNullable(const char* Key, TRead Read, std::optional<T>& Out) {
        const json* v = Find(Key);
        return Present(Key, v) && ReadNullable(*v, Key, Read, Out);
    }

private:
    const json* Find(const char* Key) const {
        if (!object_.is_object())
            return nullptr;
        const auto it = object_.find(Key);
        return it == object_.end() ? nullptr : &*it;
    }
    bool Present(const char* Key, const json* Value) {
        if (!r_.Ok())
            return false;
        if (Value)
            return true;
        return missing_ == TMissing::AtObject
                   ? r_.Fail(where_, std::string("needs \"") + Key + "\"")
                   : r_.Fail(Place(Key), "missing");
    }
    template <class TRead, class T>
    bool ReadNullable(const json& Value, const char* Key, TRead Read, std::optional<T>& Out) {
        if (Value.is_null()) {
            Out.reset();
            return true;
        }
        T read{};
        if (!(r_.*Read)(Value, Place(Key), read))
            return false;
        Out = std::move(read);
        return true;
    }

    TReader& r_;
    const json& object_;
    std::string where_;
    TMissing missing_;
};

} // namespace readersim
