/*
 * Holds the tests that each format's check applies to what it reads: the shapes of numbers and
 * names, the parsing of matrix sides and element types, and the line numbers that refusals name.
 * MatrixFields collects one matrix as a check meets it: set takes rows, cols and dt once each,
 * beginData marks the data field, addValue counts each data value, and incompleteness, called once
 * the matrix has closed, compares that count with rows times cols times channels.
 * TextCheck::quoted reads one quoted string and refuses through the same first-refusal record as
 * every other step.
 */
#include "MatrixText.h"

#include <algorithm>
#include <cstring>

namespace matrixtext {

namespace {

// Bounds of what a matrix may state; OpenCV writes numbers of at most 24
// characters.
constexpr long long kMaxMatrixSide = 1 << 20;
constexpr int kMaxChannels = 4;
constexpr size_t kMaxNumberLength = 64;

constexpr const char* kSize = "a matrix size that is no whole number up to 1048576";
constexpr const char* kElementType = "an unknown element type";
constexpr const char* kTwice = "a matrix field given twice";
constexpr const char* kNotNumber = "a value in a matrix's data that is no number";
constexpr const char* kOctal = "a whole number with a leading zero, which OpenCV reads as octal";

// Keeps the bound spelled out in kSize in step with the constant; changing one without the other
// stops the build.
static_assert(kMaxMatrixSide == 1048576, "kSize names the bound");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Counts the run of digits from i; 0 when i is at or past the end, so callers may probe any
// position.
size_t digitsAt(std::string_view s, size_t i)
{
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n]))
        ++n;
    return n;
}

// Folds only ASCII letters to lower case by setting bit 0x20, so `lower` must already be lower
// case: ".INF" matches ".inf", and other characters compare as they stand.
bool equalsIgnoringCase(std::string_view s, std::string_view lower)
{
    if (s.size() != lower.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((isLetter(s[i]) ? static_cast<char>(s[i] | 0x20) : s[i]) != lower[i])
            return false;
    return true;
}

// A whole number with a leading zero, which OpenCV's readers take for octal.
bool readsAsOctal(std::string_view s)
{
    // Skips one sign, then needs at least two characters that are all digits and begin with '0':
    // "007" and "-01" count, while "0", "0.5" and "0e1" do not.
    const size_t first = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    return s.size() > first + 1 && s[first] == '0' && digitsAt(s, first) == s.size() - first;
}

// A decimal number as OpenCV writes one: a sign, digits with a fraction or a
// fraction alone, an exponent; or .Inf or .Nan.
bool isPlainNumber(std::string_view s)
{
    if (s.empty() || s.size() > kMaxNumberLength)
        return false;
    // Trace of "-.5e3": the sign is skipped, whole is 0 and fraction is 1, a point was seen, 'e'
    // takes the exponent "3", and i reaches the end, so it passes.
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (equalsIgnoringCase(s.substr(i), ".inf") || equalsIgnoringCase(s.substr(i), ".nan"))
        return true;
    const size_t whole = digitsAt(s, i);
    i += whole;
    size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        fraction = digitsAt(s, ++i);
        i += fraction;
    }
    // A lone point or sign, as in "." or "-.", has no digits at all.
    if (whole + fraction == 0)
        return false;
    // Without a point they take only a lower-case 'e' for an exponent.
    const bool point = s.find('.') != std::string_view::npos;
    // "5E3" fails: without a point the 'E' is not taken, so i stops short of the end.
    if (i < s.size() && (s[i] == 'e' || (s[i] == 'E' && point))) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t exponent = digitsAt(s, i);
        if (exponent == 0)
            return false;
        i += exponent;
    }
    // Trailing text such as "1.5f" fails; "012" has the right shape but is refused as octal.
    return i == s.size() && !readsAsOctal(s);
}

// A matrix side: decimal digits, no sign, no leading zero, in bounds.
bool parseSide(std::string_view s, long long& side)
{
    // At most 7 digits keeps stoll far from overflow before the bound is tested; "0" passes as a
    // side, while "01" and "+3" do not.
    if (s.empty() || s.size() > 7 || digitsAt(s, 0) != s.size() || (s[0] == '0' && s.size() > 1))
        return false;
    side = std::stoll(std::string(s));
    return side <= kMaxMatrixSide;
}

// An element type as OpenCV writes it ("d", "3d", with or without double
// quotes): a channel count and one depth code.
bool parseElementType(std::string_view s, int& channels)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    channels = 1;
    // A channel prefix is read only from a two-character type whose first character is 1 to 4:
    // "3d" gives 3 channels, and "5d" stays two characters long and fails below.
    if (s.size() == 2 && s[0] >= '1' && s[0] <= '0' + kMaxChannels) {
        channels = s[0] - '0';
        s.remove_prefix(1);
    }
    return s.size() == 1 && std::strchr("ucwsifdh", s[0]);
}

} // namespace

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isPrintable(char c)
{
    // Compares as unsigned, so UTF-8 bytes from 0x80 up pass and only bytes below 0x20 fail.
    return static_cast<unsigned char>(c) >= 0x20;
}

bool isName(std::string_view s)
{
    // At most kMaxNameLength characters, starting with a letter or '_'; hyphens and digits are
    // allowed only after the first character.
    if (s.empty() || s.size() > kMaxNameLength || !(isLetter(s[0]) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(isLetter(c) || isDigit(c) || c == '_' || c == '-'))
            return false;
    return true;
}

bool startsNumber(std::string_view s)
{
    const char c = s.empty() ? '\0' : s[0];
    const char d = s.size() > 1 ? s[1] : '\0';
    // "-5", "+.5", ".5" and ".Inf" start a number; "-x" and a lone "." do not.
    return isDigit(c) || ((c == '-' || c == '+') && (isDigit(d) || d == '.')) ||
           (c == '.' && (isDigit(d) || isLetter(d)));
}

const char* numberRefusal(std::string_view s)
{
    // Octal is tested first, so a leading-zero whole number gets its own message rather than
    // kUnexpected.
    if (readsAsOctal(s))
        return kOctal;
    return isPlainNumber(s) ? nullptr : kUnexpected;
}

std::string atLine(std::string_view text, size_t at, const std::string& what)
{
    const size_t end = std::min(at, text.size());
    const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(end), '\n');
    return what + " at line " + std::to_string(line);
}

const char* MatrixFields::set(std::string_view field, std::string_view value)
{
    // rows and cols share one path, picking the flag and the target by the field's name; a
    // repeated field is refused before its value is parsed.
    if (field == "rows" || field == "cols") {
        bool& given = field == "rows" ? hasRows_ : hasCols_;
        if (given)
            return kTwice;
        given = true;
        return parseSide(value, field == "rows" ? rows_ : cols_) ? nullptr : kSize;
    }
    if (field == "dt") {
        if (hasType_)
            return kTwice;
        hasType_ = true;
        return parseElementType(value, channels_) ? nullptr : kElementType;
    }
    // Any other field, data included, is refused here; data goes through beginData.
    return kNotMatrix;
}

const char* MatrixFields::beginData()
{
    if (hasData_)
        return kTwice;
    hasData_ = true;
    return nullptr;
}

const char* MatrixFields::addValue(std::string_view value)
{
    // Counted before the test, so values_ holds every value met.
    ++values_;
    if (readsAsOctal(value))
        return kOctal;
    return isPlainNumber(value) ? nullptr : kNotNumber;
}

std::string MatrixFields::incompleteness() const
{
    // No field at all means the map was never a matrix, rather than an incomplete one.
    if (!hasRows_ && !hasCols_ && !hasType_ && !hasData_)
        return kNotMatrix;
    std::string missing;
    const std::pair<bool, const char*> fields[] = {
        {hasRows_, "rows"}, {hasCols_, "cols"}, {hasType_, "dt"}, {hasData_, "data"}};
    // Missing fields are named in a fixed order: with only rows given, "a matrix without cols, dt,
    // data".
    for (const auto& [given, name] : fields)
        if (!given)
            missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        return "a matrix without " + missing;
    // Three rows, three cols and "d" want 9 values; sides of at most 2^20 and at most 4 channels
    // keep the product within 2^42.
    const long long wanted = rows_ * cols_ * channels_;
    if (values_ != wanted)
        return "sizes calling for " + std::to_string(wanted) + " values where the data holds " +
               std::to_string(values_);
    return {};
}

bool TextCheck::quoted()
{
    // Consumes the opening quote, which the caller has seen at the cursor; the base64 mark counts
    // only directly after it.
    const char quote = in.next();
    if (in.startsWith(kBase64Mark))
        return refuse(kBase64);
    for (;;) {
        if (in.atEnd())
            return refuse(kCutShort);
        const size_t at = in.position();
        const char c = in.next();
        if (!isPrintable(c))
            return refuseAt(at, kUnexpected);
        // A single quote followed by another is an escaped quote, as in 'it''s'; the second one is
        // consumed below.
        if (c == quote && !(quote == '\'' && in.peek() == '\''))
            return true;
        if (c == quote)
            in.next();
        if (c == '\\' && quote == '"') {
            if (in.atEnd())
                return refuse(kCutShort);
            if (!std::strchr("\\\"'nrtbf", in.next()))
                return refuseAt(at, kUnexpected);
        }
    }
}

} // namespace matrixtext
