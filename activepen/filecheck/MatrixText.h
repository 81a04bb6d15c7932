#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

// The pieces the checks of a lens file's text are made of (see
// MatrixFileCheck): a cursor through the text, the fields of one matrix as
// they are met, and the base of the check of each format, which keeps the
// first thing refused in the text and where.
namespace matrixtext {

constexpr size_t kMaxNameLength = 255;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// White space between the pieces of XML and JSON.
constexpr std::string_view kWhiteSpace = " \t\r\n";
// How a JSON string marks base64 data.
constexpr std::string_view kBase64Mark = "$base64$";

// What a refusal names; the line it was found at follows.
constexpr const char* kNesting = "nesting deeper than a matrix";
constexpr const char* kBase64 = "base64 data";
constexpr const char* kCutShort = "text cut short";
constexpr const char* kUnexpected = "unexpected text";
constexpr const char* kNotMatrix = "a map that is no matrix";
constexpr const char* kFirstNotMatrix = "a first object that is no matrix";
constexpr const char* kNothing = "no object";
constexpr const char* kDataNoList = "a matrix's data that is no flat list";

bool isLetter(char c);
// Any byte OpenCV's readers take as text: no control character (UTF-8
// letters pass).
bool isPrintable(char c);
// An XML element name as OpenCV's writer makes one.
bool isName(std::string_view s);
// Whether OpenCV's readers take what begins here for a number.
bool startsNumber(std::string_view s);
// What is refused in a value that OpenCV's readers take for a number;
// nothing when it is a plain number.
const char* numberRefusal(std::string_view s);
// What a refusal names, with the line of the text it was found at.
std::string atLine(std::string_view text, size_t at, const std::string& what);

// The fields of one matrix as they are met: each once, and as many values as
// the sizes and the element type call for. Each step gives what it refused,
// or nothing.
class MatrixFields
{
public:
    explicit MatrixFields(size_t start) : start_(start) {}

    // Where the matrix begins in the text.
    size_t start() const { return start_; }

    static bool knows(std::string_view field)
    {
        return field == "rows" || field == "cols" || field == "dt" || field == "data";
    }

    const char* set(std::string_view field, std::string_view value);
    const char* beginData();
    const char* addValue(std::string_view value);
    // Empty when every field was given and the data fills the sizes exactly.
    std::string incompleteness() const;

private:
    size_t start_;
    bool hasRows_ = false;
    bool hasCols_ = false;
    bool hasType_ = false;
    bool hasData_ = false;
    long long rows_ = 0;
    long long cols_ = 0;
    int channels_ = 1;
    long long values_ = 0;
};

// Reads through a text one piece at a time.
class Cursor
{
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    char next() { return atEnd() ? '\0' : text_[pos_++]; }
    size_t position() const { return pos_; }
    void rewind(size_t position) { pos_ = position; }
    bool startsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }
    // Whether the text ends here or within what could have been s.
    bool endsWithin(std::string_view s) const
    {
        const std::string_view rest = text_.substr(std::min(pos_, text_.size()));
        return rest.size() < s.size() && s.substr(0, rest.size()) == rest;
    }

    bool take(std::string_view s)
    {
        if (!startsWith(s))
            return false;
        pos_ += s.size();
        return true;
    }
    // Skips characters of the set; how many it skipped.
    size_t skip(std::string_view set)
    {
        const size_t start = pos_;
        while (!atEnd() && set.find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        return pos_ - start;
    }
    // Moves past the next s; false, at the end, when there is none.
    bool skipPast(std::string_view s)
    {
        const size_t found = text_.find(s, pos_);
        pos_ = found == std::string_view::npos ? text_.size() : found + s.size();
        return found != std::string_view::npos;
    }
    // The text from `start` to here.
    std::string_view since(size_t start) const { return text_.substr(start, pos_ - start); }
    // The characters up to the next one of the set or the end.
    std::string_view until(std::string_view set)
    {
        const size_t start = pos_;
        while (!atEnd() && set.find(text_[pos_]) == std::string_view::npos)
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// A top-level object: a matrix, or a plain value.
enum class Kind { Matrix, Plain };

// The check of one format: a cursor through the text and the first thing
// refused in it. Each step returns false once something was refused.
class TextCheck
{
public:
    std::string refusal() const { return what_.empty() ? what_ : atLine(text_, at_, what_); }

protected:
    explicit TextCheck(std::string_view text) : in(text), text_(text) {}

    bool refuseAt(size_t at, std::string what)
    {
        if (what_.empty()) {
            what_ = std::move(what);
            at_ = at;
        }
        return false;
    }
    bool refuse(std::string what) { return refuseAt(in.position(), std::move(what)); }
    // Refuses what was met here; a text that ended here was cut short.
    bool refuseHere(const char* what) { return refuse(in.atEnd() ? kCutShort : what); }
    // Takes s, which must come here.
    bool expect(std::string_view s) { return in.take(s) || refuse(in.endsWithin(s) ? kCutShort : kUnexpected); }

    // Counts a value, which starts at `start`, into a matrix's data when the
    // values are one.
    bool countIn(MatrixFields* data, size_t start, std::string_view value)
    {
        const char* refused = data ? data->addValue(value) : nullptr;
        return !refused || refuseAt(start, refused);
    }

    // Counts a top-level object, which starts at `start`: the first must be
    // a matrix.
    bool countObject(size_t start, Kind kind)
    {
        return objects_++ > 0 || kind == Kind::Matrix || refuseAt(start, kFirstNotMatrix);
    }
    // Refuses a text that ended without an object.
    bool heldObjects() { return objects_ > 0 || refuse(kNothing); }

    // "[ value, value, ... ]", with what `space` skips between the pieces and
    // `value` taking one value; a matrix's data when `data` is given.
    template <typename Space, typename Value>
    bool bracketList(MatrixFields* data, Space space, Value value)
    {
        in.take("[");
        if (!space())
            return false;
        if (in.take("]"))
            return true;
        for (;;) {
            if (in.peek() == '[' || in.peek() == '{')
                return refuse(kNesting);
            const size_t start = in.position();
            std::string_view text;
            if (!value(text) || !countIn(data, start, text) || !space())
                return false;
            if (in.take("]"))
                return true;
            if (!in.take(",") || !space())
                return refuseHere(kUnexpected);
        }
    }

    bool complete(const MatrixFields& fields)
    {
        const std::string missing = fields.incompleteness();
        return missing.empty() || refuseAt(fields.start(), missing);
    }

    // A string on one line in double quotes with the backslash escapes both
    // YAML and JSON readers know, or in single quotes with the quote doubled;
    // base64 data begins with a mark.
    bool quoted();

    Cursor in;

private:
    std::string_view text_;
    std::string what_;
    size_t at_ = 0;
    int objects_ = 0;
};

// What the check of one format refuses in a text; empty when it passes.
template <typename Check>
std::string refusalOf(std::string_view text)
{
    Check check(text);
    check.document();
    return check.refusal();
}

} // namespace matrixtext
