/*
 * Builds the dotted places that errors name and performs the reader's basic type checks. Fail
 * keeps only the first message it is given, and each check returns false at once while an error is
 * held, so a chain of reads stops at its first mistake.
 */
#include "SimJson.h"

namespace readersim {

std::string Member(const std::string& Where, const std::string& Key) {
    return Where.empty() ? Key : Where + "." + Key;
}

std::string Element(const std::string& Where, size_t Index) {
    return Where + "[" + std::to_string(Index) + "]";
}

bool TJsonReader::Fail(const std::string& Where, const std::string& What) {
    // A later failure still returns false but leaves the earlier message in place.
    if (error_.empty())
        error_ = Where + ": " + What;
    return false;
}

bool TJsonReader::Keys(const json& Value, const std::string& Where,
                       std::initializer_list<const char*> Known) {
    if (!Ok())
        return false;
    if (!Value.is_object())
        return Fail(Where, "expected an object");
    // The first key not in Known, in the object's own order, is the one reported.
    for (auto it = Value.begin(); it != Value.end(); ++it) {
        bool found = false;
        for (const char* key : Known)
            found = found || it.key() == key;
        if (!found)
            return Fail(Where, "unknown key \"" + it.key() + "\"");
    }
    return true;
}

bool TJsonReader::Bool(const json& Value, const std::string& Where, bool& Out) {
    if (!Ok())
        return false;
    if (!Value.is_boolean())
        return Fail(Where, "expected true or false");
    // Out is written only after the type check passes, so on failure it keeps its old value.
    Out = Value.get<bool>();
    return true;
}

bool TJsonReader::String(const json& Value, const std::string& Where, std::string& Out) {
    if (!Ok())
        return false;
    if (!Value.is_string())
        return Fail(Where, "expected a string");
    Out = Value.get<std::string>();
    return true;
}

} // namespace readersim
