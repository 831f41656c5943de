// Property: comparing the sequences of version values is a total preorder over arbitrary texts
// and JSON numbers: never both a < b and b < a, transitive on every triple, and "neither is
// less" exactly when the sequences hold the same numbers.

#include "fuzz_check.hpp"
#include "json_text.hpp"
#include "update/update.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace restarter_core;

namespace {

// A version value as a manifest may carry it: a string, or the JSON value the text spells
// (a number, mostly), when it is one.
VersionSequence next_version(FuzzedDataProvider& input) {
    const bool as_json = input.ConsumeBool();
    const std::string text = input.ConsumeRandomLengthString(64);
    if (as_json) {
        try {
            return _version_tuple(parse_json_document(text));
        } catch (const Error&) {
        }
    }
    return _version_tuple(nlohmann::ordered_json(text));
}

// Equal pieces, written out: the sequences' own equality must agree with this.
bool same_numbers(const VersionSequence& a, const VersionSequence& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].to_string() != b[i].to_string()) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const VersionSequence v[3] = {next_version(input), next_version(input), next_version(input)};
    for (const auto& a : v) {
        FUZZ_CHECK(!(a < a));
        for (const auto& b : v) {
            FUZZ_CHECK(!(a < b && b < a));
            FUZZ_CHECK((!(a < b) && !(b < a)) == same_numbers(a, b));
            FUZZ_CHECK((a == b) == same_numbers(a, b));
            for (const auto& c : v) {
                if (a <= b && b <= c) {
                    FUZZ_CHECK(a <= c);
                }
                if (a < b && b < c) {
                    FUZZ_CHECK(a < c);
                }
            }
        }
    }
    return 0;
}
