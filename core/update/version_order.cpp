// The order of version texts, and the rule that an update artefact must be newer than the
// running program.
#include "update/update.hpp"

#include "json_text.hpp"

#include <algorithm>

namespace restarter_core {

namespace {

// Spelled out by hand, so the result depends neither on the locale nor on whether char is signed.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

VersionNumber::VersionNumber(long long value) : negative_(value < 0) {
    // Through unsigned arithmetic, so that the smallest long long has a magnitude too.
    unsigned long long magnitude = negative_ ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    digits_ = std::to_string(magnitude);
    negative_ = negative_ && magnitude != 0;
}

// Strips outer white space, one sign and leading zeros, and keeps the rest as text, so a piece of
// any length fits without overflow: " -007 " becomes the digits "7" with the negative flag set. An
// empty piece, or one with any other character such as "3-beta", gives a default-constructed
// number instead of an error.
VersionNumber VersionNumber::from_piece(std::string_view piece) {
    while (!piece.empty() && is_ascii_space(piece.front())) {
        piece.remove_prefix(1);
    }
    while (!piece.empty() && is_ascii_space(piece.back())) {
        piece.remove_suffix(1);
    }
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_digit)) {
        return {};
    }
    // The comparison ranks by digit count first, so "010" must shrink to "10". The last digit
    // stays, which leaves "000" as "0".
    while (piece.size() > 1 && piece.front() == '0') {
        piece.remove_prefix(1);
    }
    VersionNumber number;
    number.digits_ = std::string(piece);
    // Zero carries no sign, otherwise "-0" would rank below "0".
    number.negative_ = negative && number.digits_ != "0";
    return number;
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
    if (negative_ != other.negative_) {
        return negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Same sign: compare magnitudes (more digits is larger), then flip for negatives.
    std::strong_ordering magnitude = digits_.size() <=> other.digits_.size();
    if (magnitude == std::strong_ordering::equal) {
        // With equal lengths and no leading zeros, character order is numeric order.
        const int compared = digits_.compare(other.digits_);
        magnitude = compared <=> 0;
    }
    // Comparing 0 with an ordering reverses it: -12 has more digits than -3, so its magnitude is
    // greater and the result is less.
    return negative_ ? 0 <=> magnitude : magnitude;
}

std::string VersionNumber::to_string() const {
    return negative_ ? "-" + digits_ : digits_;
}

// Cuts the text at each dot, so "1.10" gives 1 and 10, and "1..2" has an empty middle piece. The
// result holds at least one number, even for empty text.
VersionSequence _version_tuple(const nlohmann::ordered_json& version_string) {
    if (!version_string.is_string() && !version_string.is_number()) {
        return {VersionNumber(0)};
    }
    // A number by its decimal form: 2 gives "2", 1.5 gives "1.5".
    const std::string text = json_message_text(version_string);
    VersionSequence sequence;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        sequence.push_back(VersionNumber::from_piece(
            std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start)));
        if (dot == std::string::npos) {
            return sequence;
        }
        start = dot + 1;
    }
}

// The comparison is strict: a version equal to the running one is not newer.
bool is_newer_than_running(const nlohmann::ordered_json& version) {
    return _version_tuple(version) > _version_tuple(nlohmann::ordered_json(APP_VERSION));
}

// Returns only for a newer version; an absent one is refused as well, with `missing` as the
// reason.
void require_newer_than_running(const std::optional<std::string>& artefact_version,
                                std::string_view refusal, std::string_view missing) {
    if (!artefact_version) {
        throw Error(std::string(refusal) + ": " + std::string(missing));
    }
    if (!is_newer_than_running(nlohmann::ordered_json(*artefact_version))) {
        throw Error(std::string(refusal) + ": it is version " + *artefact_version +
                    ", which is not newer than the running version " + APP_VERSION + ".");
    }
}

} // namespace restarter_core
