/*
 * Compares the keys canonical_caseless_key gives for pairs of names and checks that they match
 * exactly where the table says so. The pairs cover letter case, composed and decomposed forms, the
 * order of combining marks and full case folding, where one letter can become two or three, next
 * to pairs that must stay apart.
 */
#include "unicode_caseless.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using restarter_core::canonical_caseless_key;

// Pairs of names that macOS's file systems take for one name, and pairs they keep apart.
TEST(CanonicalCaselessKey, MatchesWhatDiffersInLetterCaseOrUnicodeFormOnly) {
    const struct {
        const char* what;
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"ASCII letter case", "Contents/MacOS", "contents/macos", true},
        {"precomposed and decomposed", "caf\u00e9", "cafe\u0301", true},
        {"decomposed, other case", "CAFE\u0301", "caf\u00e9", true},
        {"a canonical singleton (Angstrom sign)", "\u212b", "\u00e5", true},
        {"A with ring, decomposed", "A\u030a", "\u00e5", true},
        {"two marks in either order", "a\u0301\u0327", "a\u0327\u0301", true},
        {"a precomposed letter and a further mark", "\u1e09", "c\u0327\u0301", true},
        {"a Hangul syllable and its letters", "\ud55c", "\u1112\u1161\u11ab", true},
        {"a Hangul syllable without a final", "\ud558", "\u1112\u1161", true},
        {"full folding of sharp s", "stra\u00dfe", "STRASSE", true},
        {"the Kelvin sign", "\u212a", "k", true},
        {"Greek final sigma", "\u03c2", "\u03a3", true},
        {"capital sharp s", "\u1e9e", "ss", true},
        {"a ligature that folds in full", "\ufb03", "FFI", true},
        {"Cherokee, folded to its capitals", "\uab70", "\u13a0", true},
        {"a letter outside the BMP", "\U00010400", "\U00010428", true},
        {"plain and accented", "e", "\u00e9", false},
        {"two marks that do not commute", "a\u0301\u0300", "a\u0300\u0301", false},
        {"sharp s and one s", "\u00df", "s", false},
        {"a compatibility form (not canonical)", "\u00bd", "1\u20442", false},
        {"Latin A and Greek Alpha", "A", "\u0391", false},
        {"two stray bytes", "\xff", "\xfe", false},
        {"a stray byte and the letter it would start", "\xc3", "\u00c3", false},
        {"a dotless i and an i", "\u0131", "i", false},
    };
    // The text of a key is not checked, just whether two keys are equal. A sharp s folds to ss, so
    // it matches the capital sharp s's partner ss but not a single s. Bytes that are not valid
    // UTF-8 must still give different keys.
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_caseless_key(c.a) == canonical_caseless_key(c.b), c.same) << c.what;
    }
}

} // namespace
